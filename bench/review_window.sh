#!/usr/bin/env bash
# The review window on a day's recording (8,640,000 lines, written by
# make_day_recording): `tensiograf --review FILE` started on a private Xvfb,
# ROUNDS times, with the file in the page cache. Per run:
#  - the time from the start to the first overview on the screen, the
#    preview drawn while the file is read (its darker green points), and to
#    the whole day indexed and on the screen (a long run of the trace's
#    green). Xvfb keeps its screen in a file (-fbdir), which is polled
#    directly, so no X request competes with the program;
#  - the program's anonymous memory (RssAnon: its heap and the like, not the
#    file's pages), sampled every 20 ms until a second after that, at its
#    peak and at the end, and per reading.
# Then bench_review: the view's paint at every zoom, the figures between
# the cursors and the session's history's memory. Prints each figure beside
# its goal; nothing is asserted.
#
#   bench/review_window.sh [BUILD] [FILE] [ROUNDS]   (BUILD: build/, FILE: BUILD/bench/day.csv, ROUNDS: 5)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
file=${2:-$build/bench/day.csv}
rounds=${3:-5}

if [ ! -s "$file" ]; then
  echo "== Making $file"
  "$build/bench/make_day_recording" "$file"
fi
source "$here/../tests/e2e/lib.sh"
source "$here/screen.sh"
cat "$file" >/dev/null # in the page cache, as a file just written or opened before is
readings=$(($(wc -l <"$file") - 1))
echo "== $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $readings readings in $file"

results="$E2E_TMP/results"
printf '%-5s %12s %12s %10s %10s %10s\n' run "overview ms" "indexed ms" "peak MB" "end MB" "B/reading"
for ((run = 1; run <= rounds; run++)); do
  export XDG_CONFIG_HOME="$E2E_TMP/config-$run"
  t0=$(date +%s%N)
  start_program "$build/tensiograf" --review "$file"
  # The preview's points (500 of them), then 300 pixels of the trace's
  # green in a row.
  out=$(/usr/bin/python3 "$here/screen_wait.py" "$fb" "$APP_PID" 60 1 0,150,0:count:500 0,255,0:run:300) ||
    fail "the day was not on the screen within 60 s: $(cat "$E2E_TMP/app.err")"
  read -r previewed detected peak end <<<"$out"
  first=$(((previewed - t0) / 1000000))
  shown=$(((detected - t0) / 1000000))
  kill "$APP_PID"
  wait "$APP_PID" 2>/dev/null || true
  while xdotool search --onlyvisible --name '^Revisão' >/dev/null 2>&1; do sleep 0.05; done
  per=$(awk -v k="$end" -v n="$readings" 'BEGIN { printf "%.2f", k * 1024 / n }')
  echo "$shown $peak $end $per $first" >>"$results"
  printf '%-5s %12d %12d %10.1f %10.1f %10s\n' "$run" "$first" "$shown" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$end" 'BEGIN { print k / 1024 }')" "$per"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$1" "$results" | median; }
awk -v shown="$(col 1)" -v peak="$(col 2)" -v end="$(col 3)" -v per="$(col 4)" -v first="$(col 5)" 'BEGIN {
  printf "medians: the first overview (the preview) on the screen %d ms (goal <= 1000 ms)%s\n",
    first, first <= 1000 ? "" : "  ** over the goal **"
  printf "         everything indexed and on the screen %d ms (goal <= 2000 ms)%s\n",
    shown, shown <= 2000 ? "" : "  ** over the goal **"
  printf "         the whole program at its peak %.1f MB RssAnon (goal <= 180 MB)%s, %.1f MB after (%.2f bytes a reading)\n",
    peak / 1024, peak <= 180 * 1024 ? "" : "  ** over the goal **", end / 1024, per
}'
echo "== bench_review"
"$build/bench/bench_review" "$file"
