#!/bin/bash
# The series benchmark on a day's recording (8,640,000 lines at 10 ms,
# written with the recording's own formatter by make_day_recording, with a
# few gaps, a spike and a change of UTC offset):
#  - bench_series: indexing it into the store, the first overview, the
#    memory readings and pyramid take, statistics over spans, draw queries
#    for 1200 columns at every zoom;
#  - `tensiograf --stats` over the whole file, warm, with its peak memory,
#    beside pandas' read_csv (Debian's python3-pandas) on the same file
#    (stats_vs_pandas.py), and the ratio.
# Each figure is printed beside its goal; nothing is asserted.
#
#   bench/day_recording.sh [BUILD] [FILE]     (BUILD: build/, FILE: BUILD/bench/day.csv)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
file=${2:-$build/bench/day.csv}

if [ ! -s "$file" ]; then
  echo "== Making $file"
  "$build/bench/make_day_recording" "$file"
fi
echo "== $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== bench_series"
"$build/bench/bench_series" "$file"
echo "== tensiograf --stats beside pandas"
/usr/bin/python3 "$here/stats_vs_pandas.py" "$build/tensiograf" "$file"
