#!/usr/bin/python3
"""The figures the review window copied, checked against a computation of
their own over the recording's CSV (csv and math.fsum).

  review_check.py RECORDING.csv FIGURES.txt SEPARATOR THRESHOLD DIRECTION

FIGURES.txt is what "Copiar as medidas" put on the clipboard: one
"name<TAB>value" a line, numbers with the user's SEPARATOR. The cursors'
readings are found by their labels (the time column); everything else is
computed over the lines from one to the other, both included: the count,
the lowest, highest, mean and RMS of the values (the exact sum of the
values, or of their squares, over the count, rounded once), the time and value at each cursor,
their differences (Δt between the two lines' own times), and the crossings of THRESHOLD (a number with a point)
counted as the level alarm counts them, DIRECTION "subida" or "descida".
Prints what differs and exits 1, or prints a summary."""
import csv
import datetime
from fractions import Fraction
import math
import re
import sys


def number(text, sep):
    """A number as the window shows it, without its unit."""
    word = text.split()[0]
    return float(word.replace(sep, "."))


def main():
    path, figures, sep, threshold, direction = sys.argv[1:6]
    threshold = float(threshold)
    rows = {}
    with open(figures, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if "\t" in line:
                name, value = line.split("\t", 1)
                rows[name] = value
    with open(path, newline="", encoding="utf-8") as f:
        lines = list(csv.DictReader(f))
    times = [r["time"] for r in lines]
    errors = []

    def index_of(label):
        # "2026-05-02 14:03:07,125 -03:00" is the line "2026-05-02T14:03:07.125-03:00".
        m = re.fullmatch(r"(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d)" + re.escape(sep) + r"(\d{3}) ([+-]\d\d:\d\d(?::\d\d)?)", label)
        if not m:
            errors.append(f"not a time: {label!r}")
            return None
        iso = f"{m.group(1)}T{m.group(2)}.{m.group(3)}{m.group(4)}"
        if iso not in times:
            errors.append(f"no line at {iso}")
            return None
        return times.index(iso)

    a, b = index_of(rows.get("Hora em A", "")), index_of(rows.get("Hora em B", ""))
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    first, last = min(a, b), max(a, b)
    span = [float(r["value"]) for r in lines[first:last + 1]]
    n = len(span)
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)

    def utc_ms(text):
        return (datetime.datetime.fromisoformat(text.replace("Z", "+00:00")) - epoch) // datetime.timedelta(milliseconds=1)

    def expect(name, ok, got):
        if not ok:
            errors.append(f"{name}: the window says {got!r}")

    expect("Leituras", rows.get("Leituras") == str(n), rows.get("Leituras"))
    expect("Mínimo", number(rows["Mínimo"], sep) == min(span), rows["Mínimo"])
    expect("Máximo", number(rows["Máximo"], sep) == max(span), rows["Máximo"])
    # The exact sum over the count, rounded once.
    def mean(values):
        return float(sum(map(Fraction, values), Fraction(0)) / len(values))

    expect("Média", number(rows["Média"], sep) == mean(span), rows["Média"])
    expect("RMS", number(rows["RMS"], sep) == math.sqrt(mean([v * v for v in span])), rows["RMS"])
    expect("Valor em A", number(rows["Valor em A"], sep) == float(lines[a]["value"]), rows["Valor em A"])
    expect("Valor em B", number(rows["Valor em B"], sep) == float(lines[b]["value"]), rows["Valor em B"])
    dt = utc_ms(times[b]) - utc_ms(times[a])
    want_dt = f"{'-' if dt < 0 else ''}{abs(dt) // 1000}{sep}{abs(dt) % 1000:03d} s"
    expect("Δt", rows.get("Δt") == want_dt, rows.get("Δt"))
    expect("Δv", abs(number(rows["Δv"], sep) - (float(lines[b]["value"]) - float(lines[a]["value"]))) < 1e-9,
           rows["Δv"])

    # The level alarm's rule: one latch, raised by a value strictly beyond
    # the threshold, re-armed only by one strictly on the other side.
    count, latch = 0, False
    for v in span:
        beyond = v > threshold if direction == "subida" else v < threshold
        back = v < threshold if direction == "subida" else v > threshold
        if not latch and beyond:
            count += 1
            latch = True
        if back:
            latch = False
    crossings = rows.get("Cruzamentos", "")
    expect("Cruzamentos", crossings.startswith(f"{count} (limiar ") and crossings.endswith(f", {direction})"),
           crossings)
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    print(f"{n} readings from line {first + 2} to {last + 2}: min {min(span)}, max {max(span)}, "
          f"mean {mean(span)!r}, {count} crossings")
    return 0


sys.exit(main())
