#!/usr/bin/env bash
# Start-up of two builds of tensiograf-demo compared: the time from starting
# each to its first painted window, as program_cost.sh measures it (Xvfb keeps
# its screen in a file, polled directly, and the window counts as painted once
# the scope's red baseline is on it). The two run one after the other on the
# same Xvfb, in pairs whose order alternates, with fresh settings each time,
# so that a change in the machine's load touches both alike; a few unmeasured
# starts of each come first, so that neither pays for a cold disk cache.
# Prints every pair, then each build's median and the median of the pairs'
# differences (B - A).
#
# Usage: startup.sh DEMO-A DEMO-B [PAIRS]   (default 15)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib.sh"

a=${1:?usage: startup.sh DEMO-A DEMO-B [PAIRS]}
b=${2:?usage: startup.sh DEMO-A DEMO-B [PAIRS]}
pairs=${3:-15}
for exe in "$a" "$b"; do
  [ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 2; }
done

source "$here/screen.sh"

# first_paint EXE: prints the milliseconds from its start to its first
# painted window, then ends it and waits until its window is gone.
first_paint() {
  XDG_CONFIG_HOME=$(mktemp -d -p "$E2E_TMP")
  export XDG_CONFIG_HOME
  LC_ALL=C grep -qaP "$red_run" "$fb" && fail "red already on the screen before the start"
  local t0 paint_ms= deadline=$((SECONDS + 20))
  t0=$(date +%s%N)
  start_program "$1"
  until LC_ALL=C grep -qaP "$red_run" "$fb"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no painted window within 20 s"
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended: $(cat "$E2E_TMP/app.err")"
  done
  paint_ms=$((($(date +%s%N) - t0) / 1000000))
  # Past the start, as a user's session would be, before it is ended.
  sleep 0.5
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
  deadline=$((SECONDS + 10))
  while LC_ALL=C grep -qaP "$red_run" "$fb"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the window stays on the screen after the program ended"
    sleep 0.05
  done
  echo "$paint_ms"
}

for _ in 1 2; do
  first_paint "$a" >/dev/null
  first_paint "$b" >/dev/null
done

results="$E2E_TMP/results"
printf '%-5s %6s %6s\n' pair "A ms" "B ms"
for ((pair = 1; pair <= pairs; pair++)); do
  if ((pair % 2)); then
    ta=$(first_paint "$a")
    tb=$(first_paint "$b")
  else
    tb=$(first_paint "$b")
    ta=$(first_paint "$a")
  fi
  echo "$ta $tb $((tb - ta))" >>"$results"
  printf '%-5s %6s %6s\n' "$pair" "$ta" "$tb"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$1" "$results" | median; }
printf 'medians of %d pairs: A %s ms, B %s ms, B - A %s ms\n' "$pairs" "$(col 1)" "$(col 2)" "$(col 3)"
echo "A: $a"
echo "B: $b"
