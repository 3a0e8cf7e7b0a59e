#!/usr/bin/env python3
"""`tensiograf --stats` over a whole recording beside pandas' read_csv.

Both warm (the file read once before), each the median of a few runs:
tensiograf's wall time, and its peak anonymous memory (RssAnon, sampled in a
run of its own), and
pandas reading the same file and computing the same statistics of its value
column; then the ratio of the two times.

    stats_vs_pandas.py TENSIOGRAF FILE [RUNS]
"""

import math
import statistics
import subprocess
import sys
import time


def rss_anon_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_stats(program, path):
    """The wall time of one run, undisturbed."""
    start = time.perf_counter()
    done = subprocess.run([program, "--stats", path], capture_output=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("tensiograf --stats: %s" % done.stderr.decode())
    return elapsed, done.stdout.decode()


def peak_memory(program, path):
    """The peak RssAnon of one more run, sampled every 10 ms (a run of its
    own: on two cores the sampling would slow the timed runs)."""
    p = subprocess.Popen([program, "--stats", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while p.poll() is None:
        peak = max(peak, rss_anon_kb(p.pid))
        time.sleep(0.01)
    return peak


def run_pandas(path):
    import pandas as pd

    start = time.perf_counter()
    frame = pd.read_csv(path)
    read = time.perf_counter() - start
    v = frame["value"].astype(float)
    finite = v[v.abs() != math.inf].dropna()
    result = {"count": len(finite), "min": finite.min(), "max": finite.max(), "mean": finite.mean(),
              "rms": math.sqrt((finite * finite).mean())}
    return read, time.perf_counter() - start, result


def main():
    program, path = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass
    ours = [run_stats(program, path) for _ in range(runs)]
    times = [t for t, _ in ours]
    peak = peak_memory(program, path)
    print(ours[0][1].rstrip())
    t = statistics.median(times)
    print("%-48s %10.3f s   (goal <= 1 s)%s" % ("tensiograf --stats, whole file (median)", t,
                                               "" if t <= 1.0 else "  ** over the goal **"))
    print("%-48s %10.1f MB  (goal <= 180 MB)" % ("tensiograf --stats, peak RssAnon", peak / 1024))
    theirs = [run_pandas(path) for _ in range(max(1, runs // 2))]
    read = statistics.median(r for r, _, _ in theirs)
    whole = statistics.median(w for _, w, _ in theirs)
    print("pandas: " + " ".join("%s=%r" % kv for kv in theirs[0][2].items()))
    print("%-48s %10.3f s" % ("pandas read_csv (median)", read))
    print("%-48s %10.3f s" % ("pandas read_csv and the statistics (median)", whole))
    print("%-48s %10.1f x" % ("pandas / tensiograf --stats", whole / t))


if __name__ == "__main__":
    main()
