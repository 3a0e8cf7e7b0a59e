#!/usr/bin/python3
"""Waits until Xvfb's screen file (-fbdir) shows what it is asked for, and
samples a process's anonymous memory meanwhile.

  screen_wait.py SCREEN_FILE PID TIMEOUT_S AFTER_S WHAT...

Each WHAT is R,G,B:run:N (a row with N pixels of that colour in a row) or
R,G,B:count:N (N pixels of that colour anywhere). Prints the wall clock
(time.time_ns) at which each was first seen, in the order given, then the
highest RssAnon of PID (kB) until AFTER_S seconds after the last, and its
last. Exits 1 when they did not all come within TIMEOUT_S or the process
ended. Pixels are read aligned, four bytes each (blue, green, red, pad), so
no other colour passes for the one looked for."""
import sys
import time

import numpy as np


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return 0


def main():
    path, pid = sys.argv[1], int(sys.argv[2])
    timeout, after = float(sys.argv[3]), float(sys.argv[4])
    wants = []
    for w in sys.argv[5:]:
        rgb, kind, n = w.split(":")
        r, g, b = (int(v) for v in rgb.split(","))
        wants.append((np.uint32(b | (g << 8) | (r << 16)), kind, int(n)))
    header = np.fromfile(path, dtype=">u4", count=25)
    size, ncolors, line, width, height = int(header[0]), int(header[19]), int(header[12]), int(header[4]), int(header[5])
    offset = size + 12 * ncolors
    seen = [None] * len(wants)
    peak, last = 0, 0
    start = time.monotonic()
    done_at = None
    while True:
        kb = rss_kb(pid)
        if kb is None:
            print("the program ended", file=sys.stderr)
            return 1
        peak, last = max(peak, kb), kb
        if done_at is None:
            raw = np.memmap(path, dtype="<u4", mode="r", offset=offset, shape=(height, line // 4))
            pixels = raw[:, :width] & np.uint32(0xFFFFFF)
            for k, (colour, kind, n) in enumerate(wants):
                if seen[k] is not None:
                    continue
                hit = pixels == colour
                if kind == "count":
                    found = int(hit.sum()) >= n
                else:
                    c = np.cumsum(hit, axis=1, dtype=np.int32)
                    padded = np.pad(c, ((0, 0), (1, 0)))
                    found = c.shape[1] >= n and bool(((padded[:, n:] - padded[:, :-n]) >= n).any())
                if found:
                    seen[k] = time.time_ns()
            if all(s is not None for s in seen):
                done_at = time.monotonic()
            elif time.monotonic() - start > timeout:
                print("not on the screen in time: " + " ".join(sys.argv[5:]), file=sys.stderr)
                return 1
        elif time.monotonic() - done_at >= after:
            print(" ".join(str(s) for s in seen), peak, last)
            return 0
        time.sleep(0.02)


sys.exit(main())
