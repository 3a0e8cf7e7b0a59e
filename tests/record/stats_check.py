#!/usr/bin/env python3
"""tensiograf --stats against a computation of its own over the same CSV.

Writes recordings as the recorder writes them (a change of UTC offset
midway, gaps, overloads and invalid readings, values of every number of
decimals, lines that are no readings, quoted fields), computes each span's
statistics with Python's csv module and exact sums (fractions), runs `tensiograf --stats`
over the same spans in the C locale and in the users' languages (pt_BR,
de_DE), and compares every printed number with Python's to the last digit:
the printed text must read back as exactly Python's double.

    stats_check.py TENSIOGRAF
"""

import csv
import datetime
from fractions import Fraction
import math
import os
import random
import re
import subprocess
import sys
import tempfile

LANGUAGES = ["C.UTF-8", "pt_BR.UTF-8", "de_DE.UTF-8"]
HEADER = ["time", "seconds", "reading", "volts", "range", "gain", "value", "unit"]

TIME = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2}")
SECONDS = re.compile(r"(\d+)\.(\d{3})")
VALUE = re.compile(r"-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?|inf|-inf|nan")


def fail(message):
    print("FALHOU: " + message, file=sys.stderr)
    sys.exit(1)


def time_text(utc_ms, offset_minutes):
    zone = datetime.timezone(datetime.timedelta(minutes=offset_minutes))
    t = datetime.datetime.fromtimestamp(utc_ms / 1000, tz=zone)
    return t.isoformat(timespec="milliseconds")


def value_text(v, decimals):
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    text = "%.*f" % (decimals, v)
    return text[1:] if re.fullmatch(r"-0\.?0*", text) else text


def make_recording(path, rng, qualifiers, unit):
    """A recording of a few thousand readings; returns nothing, the file is the data."""
    header = HEADER + (["qualifiers"] if qualifiers else [])
    lines = [",".join(header)]
    start = 1771729200000  # 2026-02-22 00:00 -02:00 ... the offset becomes -03:00 halfway
    elapsed = 0
    level = 1.0
    n = 6000
    for i in range(n):
        if rng.random() < 0.002:
            elapsed += rng.choice([500, 2000, 60000])  # a source lost for a while
        offset = -120 if i < n // 2 else -180
        event = rng.random()
        level += rng.gauss(0, 0.2)
        decimals = rng.choice([0, 1, 2, 3, 4, 6, 9])
        scale = rng.choice([1, 1, 1, 1e-6, 1e3, 1e6])
        v = level * scale
        if event < 0.003:
            v = float("inf")
        elif event < 0.005:
            v = float("-inf")
        elif event < 0.008:
            v = float("nan")
        fields = [time_text(start + elapsed, offset), "%d.%03d" % (elapsed // 1000, elapsed % 1000), "", "",
                  "5", "1", value_text(v, decimals), unit]
        if qualifiers:
            fields.append(rng.choice(["", "AC RMS", "\"HOLD, AC\"", "DC"]))
        lines.append(",".join(fields))
        if rng.random() < 0.004:
            lines.append(rng.choice(["linha que não é leitura", "1,2,3", ",".join(fields[:-1]),
                                     ",".join(fields[:6] + ["+1.5"] + fields[7:])]))
        elapsed += 10
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(lines) + "\n")


def readings(path):
    """The readings as Python reads the file: (seconds in ms, UTC ms, value, unit), and the lines skipped."""
    out = []
    skipped = 0
    with open(path, encoding="utf-8", newline="") as f:
        rows = csv.reader(f)
        header = next(rows)
        value, unit = header.index("value"), header.index("unit")
        for row in rows:
            if (len(row) != len(header) or not TIME.fullmatch(row[0]) or not SECONDS.fullmatch(row[1])
                    or not VALUE.fullmatch(row[value])):
                skipped += 1
                continue
            s = SECONDS.fullmatch(row[1])
            utc = datetime.datetime.fromisoformat(row[0]).timestamp() * 1000
            out.append((int(s.group(1)) * 1000 + int(s.group(2)), round(utc), float(row[value]), row[unit]))
    return out, skipped


def iso_ms(text):
    return round(datetime.datetime.fromisoformat(text).timestamp() * 1000)


def exact_mean(values):
    """The exact sum over the count, rounded once (math.fsum(values) / count rounds twice)."""
    return float(sum(map(Fraction, values), Fraction(0)) / len(values))


def expected(data, skipped, start, end):
    """The statistics of the readings whose time (selected by start and end) lies in the span."""
    span = [r for r in data if start(r) and end(r)]
    numbers = [r[2] for r in span if math.isfinite(r[2])]
    e = {"count": len(numbers), "skipped": skipped,
         "overloads": sum(1 for r in span if math.isinf(r[2])),
         "invalid": sum(1 for r in span if math.isnan(r[2]))}
    if numbers:
        e["min"], e["max"] = min(numbers), max(numbers)
        e["mean"] = exact_mean(numbers)
        e["rms"] = math.sqrt(exact_mean([v * v for v in numbers]))
    if span:
        e["first"] = "%d.%03d" % divmod(span[0][0], 1000)
        e["last"] = "%d.%03d" % divmod(span[-1][0], 1000)
        e["unit"] = span[0][3]
    return e


def run(program, path, args, language):
    env = dict(os.environ, LC_ALL=language, LANG=language)
    done = subprocess.run([program, "--stats", path] + args, env=env, capture_output=True, timeout=120)
    if done.returncode != 0:
        fail("%s %s em %s: saiu com %d: %s" % (path, args, language, done.returncode, done.stderr.decode()))
    printed = {}
    for line in done.stdout.decode("utf-8").splitlines():
        name, _, value = line.partition("=")
        printed[name] = value
    return printed


def compare(printed, want, where):
    names = ["count", "min", "max", "mean", "rms", "first", "last", "skipped", "overloads", "invalid", "unit"]
    if list(printed) != names:
        fail("%s: linhas %s" % (where, list(printed)))
    for name in ["count", "skipped", "overloads", "invalid"]:
        if printed[name] != str(want[name]):
            fail("%s: %s=%s, Python: %s" % (where, name, printed[name], want[name]))
    for name in ["min", "max", "mean", "rms"]:
        if name not in want:
            if printed[name] != "":
                fail("%s: %s=%s sem números no trecho" % (where, name, printed[name]))
            continue
        text = printed[name]
        if "," in text or float(text) != want[name]:
            fail("%s: %s=%s, Python: %r" % (where, name, text, want[name]))
        # No more digits than it takes to read back the same double.
        if len(text.lstrip("-").replace(".", "").lstrip("0").split("e")[0]) > len(repr(want[name])):
            fail("%s: %s=%s tem dígitos demais (%r)" % (where, name, text, want[name]))
    for name in ["first", "last", "unit"]:
        if printed[name] != want.get(name, ""):
            fail("%s: %s=%s, Python: %s" % (where, name, printed[name], want.get(name, "")))


def main():
    if len(sys.argv) != 2:
        fail("uso: stats_check.py TENSIOGRAF")
    program = sys.argv[1]
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
    for language in LANGUAGES:
        if language.lower().replace("utf-8", "utf8") not in have:
            fail("o idioma %s não está gerado aqui (scripts/test o gera)" % language)
    rng = random.Random(20260502)
    with tempfile.TemporaryDirectory() as folder:
        for qualifiers, unit in [(False, "V"), (True, "°C"), (False, "\"a,\"\"b\"\"\"")]:
            path = os.path.join(folder, "medidas-%s.csv" % ("9" if qualifiers else "8"))
            make_recording(path, rng, qualifiers, unit)
            data, skipped = readings(path)
            first_ms, last_ms = data[0][0], data[-1][0]
            middle = data[len(data) // 2]
            spans = [
                ([], lambda r: True, lambda r: True),
                (["--from", "12.5", "--to", "20.005"], lambda r: r[0] >= 12500, lambda r: r[0] <= 20005),
                (["--from", "%d.%03d" % divmod(middle[0], 1000)], lambda r: r[0] >= middle[0], lambda r: True),
                (["--to", "0"], lambda r: True, lambda r: r[0] <= 0),
                (["--from", "30.0004", "--to", "30.0004"], lambda r: r[0] >= 30001, lambda r: r[0] <= 30000),
            ]
            # Times of day, on both sides of the change of offset, in the
            # offset the file had there or in another.
            for a, b in [(len(data) // 3, len(data) * 2 // 3), (10, 20)]:
                ta, tb = data[a][1], data[b][1]
                spans.append((["--from", time_text(ta, -120), "--to", time_text(tb, -180)],
                              lambda r, ta=ta: r[1] >= ta, lambda r, tb=tb: r[1] <= tb))
                spans.append((["--from", time_text(ta, 0).replace("+00:00", "Z")],
                              lambda r, ta=ta: r[1] >= ta, lambda r: True))
            for args, start, end in spans:
                want = expected(data, skipped, start, end)
                outputs = []
                for language in LANGUAGES:
                    where = "%s %s (%s)" % (os.path.basename(path), " ".join(args), language)
                    printed = run(program, path, args, language)
                    compare(printed, want, where)
                    outputs.append(printed)
                if any(o != outputs[0] for o in outputs):
                    fail("%s %s: a saída muda com o idioma" % (path, args))
            print("%s: %d leituras, %d linhas ignoradas, %d trechos conferidos (%d..%d ms)"
                  % (os.path.basename(path), len(data), skipped, len(spans), first_ms, last_ms))
    print("ok")


if __name__ == "__main__":
    main()
