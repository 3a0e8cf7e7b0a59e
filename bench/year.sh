#!/bin/bash
# A year in a second: --stats and the review on a year of daily recordings
# at one reading a second (make_year_recordings: 365 files, about 31.5
# million readings, with a missing day, a spike, both changes of summer
# time and a clock set back), with indexes kept in a cache folder of the
# benchmark's own, so that the first opening indexes:
#  - the first `tensiograf --stats` over the folder (reading and indexing
#    every file), its MB/s;
#  - the same again (from the indexes), then over a month and an hour;
#  - bench_review on the folder: the time until the whole year is on the
#    screen and the memory of the program's own (RssAnon), then its paints
#    and figures;
#  - the day's file at 100 readings a second (make_day_recording), opened
#    again from its index;
#  - pandas' read_csv over the year's files, concatenated, beside the
#    first --stats, and the ratio.
# Figures are printed beside their goals; nothing is asserted.
#
#   bench/year.sh [BUILD] [FOLDER] [DAYS]   (FOLDER: BUILD/bench/year)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
folder=${2:-$build/bench/year}
days=${3:-365}

if [ ! -d "$folder" ] || [ -z "$(ls -A "$folder")" ]; then
  echo "== Making $folder"
  mkdir -p "$folder"
  "$build/bench/make_year_recordings" "$folder" "$days"
fi
# Files written a moment ago may change again within their time's
# granularity: their indexes are not trusted by size and time alone, so the
# benchmark's own files are dated a minute back, as a logger's of the days
# before are.
find "$folder" -type f -newermt '-1 minute' -exec touch -d '-1 minute' {} +
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
export XDG_CACHE_HOME=$cache
bytes=$(du -sb "$folder" | cut -f1)
files=$(find "$folder" -type f | wc -l)
echo "== $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $files files, $((bytes / 1048576)) MB"

now() { date +%s.%N; }
# timed WHAT GOAL COMMAND...: the wall time and peak memory of a command.
timed() {
  local what=$1 goal=$2 t0 t1
  shift 2
  t0=$(now)
  /usr/bin/time -f "%M" -o "$cache/peak" "$@" >"$cache/out"
  t1=$(now)
  elapsed=$(echo "$t1 - $t0" | bc -l)
  printf "%-44s %8.3f s, peak RSS %6.1f MB   (goal %s)\n" "$what" "$elapsed" \
    "$(echo "$(cat "$cache/peak") / 1024" | bc -l)" "$goal"
}

timed "--stats, the year, first (indexing)" "as fast per byte as a day's --stats" \
  "$build/tensiograf" --stats "$folder"
first=$elapsed
printf "%-44s %8.1f MB/s\n" "  read and indexed" "$(echo "$bytes / 1048576 / $first" | bc -l)"
timed "--stats, the year, again (indexes)" "<= 0.3 s" "$build/tensiograf" --stats "$folder"
cat "$cache/out" | head -3
timed "--stats, a month (May)" "<= 0.3 s" "$build/tensiograf" --stats "$folder" \
  --from 2026-05-01T00:00:00+02:00 --to 2026-05-31T23:59:59+02:00
timed "--stats, an hour (10 Jul, 14:00)" "<= 0.3 s" "$build/tensiograf" --stats "$folder" \
  --from 2026-07-10T14:00:00+02:00 --to 2026-07-10T15:00:00+02:00

echo "== bench_review on the year (from the indexes): goals 0.5 s, 150 MB"
"$build/bench/bench_review" "$folder" 20

day=$build/bench/day.csv
if [ ! -s "$day" ]; then
  echo "== Making $day"
  "$build/bench/make_day_recording" "$day"
fi
[ "$(find "$day" -newermt '-1 minute')" ] && touch -d '-1 minute' "$day"
echo "== the day's file at 100 readings a second: indexed, then opened again (goal 0.1 s)"
"$build/tensiograf" --stats "$day" >/dev/null
"$build/bench/bench_review" "$day" 5 | grep -E "readings|opened|RssAnon"

echo "== pandas' read_csv over the year's files, concatenated"
t0=$(now)
/usr/bin/python3 - "$folder" <<'PY'
import glob, os, sys
import pandas as pd
paths = sorted(glob.glob(os.path.join(sys.argv[1], "**", "*.csv"), recursive=True))
frame = pd.concat((pd.read_csv(p, usecols=["time", "seconds", "value", "unit"]) for p in paths),
                  ignore_index=True)
v = frame["value"]
print(f"pandas: count={v.count()} min={v.min()} max={v.max()} mean={v.mean()}")
PY
t1=$(now)
pandas=$(echo "$t1 - $t0" | bc -l)
printf "%-44s %8.3f s; the first --stats took %.3f s: pandas / tensiograf = %.1f\n" "pandas read_csv" \
  "$pandas" "$first" "$(echo "$pandas / $first" | bc -l)"
