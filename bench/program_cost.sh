#!/usr/bin/env bash
# Whole-program cost of tensiograf-demo under Xvfb, display running at the
# shortest time base (Interval 1, a tick every 10 ms):
#  - CPU: the program's share of one core over 20 s of running, from utime +
#    stime in /proc/PID/stat (the X server's share is shown beside it: every
#    tick's picture goes through it);
#  - memory: the peak resident size, VmHWM in /proc/PID/status, at the end;
#  - start-up: the time from starting the program to its first painted
#    window. Xvfb keeps its screen in a file (-fbdir), which is polled
#    directly, so no X request competes with the program. The window counts
#    as painted once the scope's red baseline (a run of 473 red pixels on the
#    scope's row 198) is on the screen; the time its window was mapped is
#    shown too (xdotool).
# Several runs, each on a fresh Xvfb with fresh settings; prints every run and
# the medians, and which targets are met (2 % of one core, 60 MB, 400 ms).
#
# Usage: program_cost.sh TENSIOGRAF-DEMO [RUNS] [SECONDS]   (defaults 5 and 20)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
e2e="$here/../tests/e2e"

# ---- One run: prints "cpu_pct hwm_kb map_ms paint_ms xvfb_cpu_pct".
if [ "${1:-}" = "--run" ]; then
  exe=$2 seconds=$3
  source "$e2e/lib.sh"

  # As start_xvfb, with the screen kept in a file and no pointer drawn into
  # it (it starts in the middle of the screen, on the scope's baseline).
  fifo="$E2E_TMP/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$E2E_TMP" -nocursor -nolisten tcp 3>"$fifo" 2>"$E2E_TMP/xvfb.log" &
  xvfb_pid=$!
  E2E_PIDS+=("$xvfb_pid")
  read -r -t 20 num <"$fifo" || fail "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")"
  export DISPLAY=":$num"
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  export XDG_CONFIG_HOME="$E2E_TMP/config"
  fb="$E2E_TMP/Xvfb_screen0"
  [ -f "$fb" ] || fail "Xvfb keeps no screen file"

  # 24-bit depth is stored as 32-bit pixels, blue, green, red, pad, so the
  # baseline is a run of 00 00 ff xx; nothing else in the window is that long
  # a red line.
  red_run='(?:\x00\x00\xff[^\n]){473}'
  LC_ALL=C grep -qaP "$red_run" "$fb" && fail "red already on the screen before the start"

  ms() { echo $((($(date +%s%N) - t0) / 1000000)); }
  t0=$(date +%s%N)
  start_program "$exe"
  map_ms=
  paint_ms=
  deadline=$((SECONDS + 20))
  while [ -z "$paint_ms" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no painted window within 20 s"
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended: $(cat "$E2E_TMP/app.err")"
    if LC_ALL=C grep -qaP "$red_run" "$fb"; then
      paint_ms=$(ms)
    elif [ -z "$map_ms" ] && xdotool search --onlyvisible --name '^Tensiograf 2.0$' >/dev/null 2>&1; then
      map_ms=$(ms)
    fi
  done
  win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
  [ -n "$map_ms" ] || map_ms=$paint_ms # mapped and painted between two polls

  sleep 1 # let the start-up settle before measuring
  geometry "$win"
  cy=$((WY + WH - 432)) # the client area's top, below the menu bar
  click_at $((WX + 505)) $((cy + 390)) # the on/off switch
  sleep 0.5
  shot="$E2E_TMP/running.png"
  screenshot "$shot"
  expect_pixel "$shot" $((WX + 448 + 8)) $((cy + 248 + 8)) 0,255,0 "Led1 lit: the display runs"

  cputicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
  hz=$(getconf CLK_TCK)
  a0=$(cputicks "$APP_PID") x0=$(cputicks "$xvfb_pid") w0=$(date +%s%N)
  sleep "$seconds"
  a1=$(cputicks "$APP_PID") x1=$(cputicks "$xvfb_pid") w1=$(date +%s%N)
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$APP_PID/status")
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended while running"
  screenshot "$shot"
  expect_pixel "$shot" $((WX + 448 + 8)) $((cy + 248 + 8)) 0,255,0 "Led1 still lit"

  awk -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v hz="$hz" -v ns=$((w1 - w0)) \
    -v hwm="$hwm" -v map="$map_ms" -v paint="$paint_ms" \
    'BEGIN { s = ns / 1e9; printf "%.2f %d %d %d %.2f\n", 100 * a / hz / s, hwm, map, paint, 100 * x / hz / s }'
  exit 0
fi

# ---- Several runs and their medians.
exe=${1:?usage: program_cost.sh TENSIOGRAF-DEMO [RUNS] [SECONDS]}
runs=${2:-5}
seconds=${3:-20}
[ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 2; }
results=$(mktemp)
trap 'rm -f "$results"' EXIT

printf '%-5s %10s %10s %10s %10s %10s\n' run "cpu %" "peak MB" "map ms" "paint ms" "Xvfb cpu %"
for ((i = 1; i <= runs; i++)); do
  line=$(bash "$0" --run "$exe" "$seconds") || { echo "run $i failed" >&2; exit 1; }
  echo "$line" >>"$results"
  read -r cpu hwm map paint xcpu <<<"$line"
  printf '%-5s %10s %10.1f %10s %10s %10s\n' "$i" "$cpu" "$(awk -v k="$hwm" 'BEGIN { print k / 1024 }')" \
    "$map" "$paint" "$xcpu"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cpu=$(cut -d' ' -f1 "$results" | median)
hwm=$(cut -d' ' -f2 "$results" | median)
map=$(cut -d' ' -f3 "$results" | median)
paint=$(cut -d' ' -f4 "$results" | median)
xcpu=$(cut -d' ' -f5 "$results" | median)
awk -v cpu="$cpu" -v hwm="$hwm" -v map="$map" -v paint="$paint" -v xcpu="$xcpu" -v n="$runs" 'BEGIN {
  ok = "met"; miss = "MISSED"
  printf "median of %d runs: CPU %.2f %% of one core (%s, target <= 2 %%), X server %.2f %%\n", n, cpu, cpu <= 2 ? ok : miss, xcpu
  printf "                   peak resident %.1f MB (%s, target <= 60 MB)\n", hwm / 1024, hwm <= 60 * 1024 ? ok : miss
  printf "                   first painted window %d ms, mapped at %d ms (%s, target <= 400 ms)\n", paint, map, paint <= 400 ? ok : miss
}'
