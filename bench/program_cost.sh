#!/usr/bin/env bash
# Whole-program cost of tensiograf-demo under Xvfb, display running at the
# shortest time base (Interval 1, a tick every 10 ms), side by side with two
# floors: bench/bare_strip_chart, the plainest Qt Widgets strip chart (a
# 473 x 200 picture scrolled one pixel every 10 ms and repainted at once), and
# the same chart with what the demo also changes on every tick done the plain
# way (bare_strip_chart --text): a QLineEdit of the voltage field's size, font
# and colours whose text changes as the demo's does, and a blinking LED, each
# marked with update().
#
# All three run on the same Xvfb, one after the other, in rounds whose order
# alternates (floors first, then demo first, ...), so a change in the
# machine's load touches them alike. Each runs SETTLE seconds before it is measured,
# past the start-up's first paints and Qt's lazily built caches. Per run:
#  - CPU: the program's share of one core over SECONDS of running, from the
#    time on CPU of all its threads (/proc/PID/task/*/schedstat, in ns); the
#    X server's share over the same time is shown beside it, since every
#    tick's picture goes through it;
#  - for the demo also the peak resident size (VmHWM) at the end, and the
#    start-up: the time from starting the program to its first painted
#    window. Xvfb keeps its screen in a file (-fbdir), which is polled
#    directly, so no X request competes with the program. The window counts
#    as painted once the scope's red baseline (a run of 473 red pixels on the
#    scope's row 198) is on the screen; the time its window was mapped is
#    shown too (xdotool).
# Prints every run, the medians, the ratios of the demo's CPU share to each
# floor's and of the X server's share (each the median of the rounds'
# ratios), and which targets are met.
#
# Usage: program_cost.sh TENSIOGRAF-DEMO [PAIRS] [SECONDS] [SETTLE]   (defaults 5, 20, 20)
# The bare chart is taken from bench/ beside the demo (BARE_STRIP_CHART to
# give another). With PERF_DIR set, the first pair is also recorded with
# `perf record -g` into PERF_DIR/{demo,bare,xvfb-demo,xvfb-bare}.data.
# With PUBLISH=1, each round also runs the demo publishing every reading to a
# mosquitto started here ("Arquivo", "Publicar medidas...", driven with the
# keyboard). The cost of publishing is the CPU of the publisher's own thread
# ("tg-publish"; the tick's hand-over is counted by the tick benchmarks), and,
# coarser, the median of the rounds' differences between the two demos; the
# broker's share is shown beside them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib.sh"

exe=${1:?usage: program_cost.sh TENSIOGRAF-DEMO [PAIRS] [SECONDS] [SETTLE]}
pairs=${2:-5}
seconds=${3:-20}
settle=${4:-20}
bare=${BARE_STRIP_CHART:-$(dirname "$exe")/bench/bare_strip_chart}
[ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 2; }
[ -x "$bare" ] || { echo "not an executable: $bare (set BARE_STRIP_CHART)" >&2; exit 2; }

source "$here/screen.sh"

publish=${PUBLISH:-0}
if [ "$publish" = 1 ]; then
  need_command mosquitto mosquitto
  need_command mosquitto_sub mosquitto-clients
  broker_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'user %s\nallow_anonymous true\nlistener %s 127.0.0.1\n' "$(id -un)" "$broker_port" >"$E2E_TMP/mosquitto.conf"
  mosquitto -c "$E2E_TMP/mosquitto.conf" >"$E2E_TMP/mosquitto.out" 2>&1 &
  broker_pid=$!
  E2E_PIDS+=("$broker_pid")
  wait_for 20 "mosquitto did not start: $(cat "$E2E_TMP/mosquitto.out")" \
    bash -c "exec 3<>/dev/tcp/127.0.0.1/$broker_port"
  broker_url="mqtt://127.0.0.1:$broker_port/bench/custo"
fi

# Nanoseconds on CPU of the threads of a process that are named NAME.
thread_ns() {
  local t total=0
  for t in /proc/"$1"/task/*; do
    [ "$(cat "$t/comm" 2>/dev/null)" = "$2" ] || continue
    total=$((total + $(awk '{ print $1 }' "$t/schedstat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Nanoseconds on CPU of every thread of a process.
cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'
}

# measure PID NAME: sleeps SECONDS and prints "program_pct xvfb_pct" for that time.
measure() {
  local pid=$1 name=$2 perf_pids=()
  if [ -n "${PERF_DIR:-}" ] && [ "$pair" -eq 1 ]; then
    mkdir -p "$PERF_DIR"
    perf record -q -g -o "$PERF_DIR/$name.data" -p "$pid" -- sleep "$seconds" >/dev/null 2>&1 &
    perf_pids+=($!)
    perf record -q -g -o "$PERF_DIR/xvfb-$name.data" -p "$xvfb_pid" -- sleep "$seconds" >/dev/null 2>&1 &
    perf_pids+=($!)
  fi
  local a0 x0 w0 a1 x1 w1
  a0=$(cpu_ns "$pid") x0=$(cpu_ns "$xvfb_pid") w0=$(date +%s%N)
  sleep "$seconds"
  a1=$(cpu_ns "$pid") x1=$(cpu_ns "$xvfb_pid") w1=$(date +%s%N)
  local p
  for p in "${perf_pids[@]}"; do wait "$p" || true; done
  awk -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v ns=$((w1 - w0)) \
    'BEGIN { printf "%.3f %.3f\n", 100 * a / ns, 100 * x / ns }'
}

# stop PID: ends the program and waits until its window is gone.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local deadline=$((SECONDS + 10))
  while LC_ALL=C grep -qaP "$red_run" "$fb"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the red baseline stays on the screen after the program ended"
    sleep 0.05
  done
}

# run_demo [--publish]: sets RESULT to "cpu_pct xvfb_pct hwm_kb map_ms paint_ms"
# (and, publishing, "broker_pct publisher_thread_pct" after them).
run_demo() {
  export XDG_CONFIG_HOME="$E2E_TMP/config-$pair" # fresh settings
  LC_ALL=C grep -qaP "$red_run" "$fb" && fail "red already on the screen before the start"
  ms() { echo $((($(date +%s%N) - t0) / 1000000)); }
  local t0 map_ms= paint_ms= deadline=$((SECONDS + 20))
  t0=$(date +%s%N)
  start_program "$exe"
  while [ -z "$paint_ms" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no painted window within 20 s"
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended: $(cat "$E2E_TMP/app.err")"
    if LC_ALL=C grep -qaP "$red_run" "$fb"; then
      paint_ms=$(ms)
    elif [ -z "$map_ms" ] && xdotool search --onlyvisible --name '^Tensiograf 2.0$' >/dev/null 2>&1; then
      map_ms=$(ms)
    fi
  done
  local win
  win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
  [ -n "$map_ms" ] || map_ms=$paint_ms # mapped and painted between two polls

  sleep 1 # let the start-up settle before measuring
  geometry "$win"
  local cy=$((WY + WH - 432)) # the client area's top, below the menu bar
  click_at $((WX + 505)) $((cy + 390)) # the on/off switch
  xdotool mousemove 1000 700 # the pointer off the window
  sleep 0.5
  local shot="$E2E_TMP/running.png"
  screenshot "$shot"
  expect_pixel "$shot" $((WX + 448 + 8)) $((cy + 248 + 8)) 0,255,0 "Led1 lit: the display runs"
  if [ "${1:-}" = --publish ]; then
    # "Arquivo", "Publicar medidas...": the address, "Publicar", "Fechar".
    menu_item "$win" a u
    local dialog
    dialog=$(find_window "Publicar medidas") || fail "the publishing dialog did not open"
    focus "$dialog"
    xdotool type --delay 10 "$broker_url"
    keys alt+p
    timeout "$E2E_LONG" mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t bench/custo/readings -C 1 >/dev/null ||
      fail "nothing was published: $(cat "$E2E_TMP/app.err")"
    keys alt+f
    window_gone "$dialog" || fail "the publishing dialog did not close"
    xdotool mousemove 1000 700
  fi
  sleep "$settle"

  local cost hwm b0 b1 p0 p1
  [ "${1:-}" != --publish ] || { b0=$(cpu_ns "$broker_pid"); p0=$(thread_ns "$APP_PID" tg-publish); }
  cost=$(measure "$APP_PID" demo)
  [ "${1:-}" != --publish ] || { b1=$(cpu_ns "$broker_pid"); p1=$(thread_ns "$APP_PID" tg-publish); }
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$APP_PID/status")
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended while running"
  screenshot "$shot"
  expect_pixel "$shot" $((WX + 448 + 8)) $((cy + 248 + 8)) 0,255,0 "Led1 still lit"
  stop "$APP_PID"
  RESULT="$cost $hwm $map_ms $paint_ms"
  [ "${1:-}" != --publish ] ||
    RESULT+=" $(awk -v b=$((b1 - b0)) -v p=$((p1 - p0)) -v s="$seconds" \
      'BEGIN { printf "%.3f %.4f", 100 * b / (s * 1e9), 100 * p / (s * 1e9) }')"
}

# run_bare [--text]: sets RESULT to "cpu_pct xvfb_pct".
run_bare() {
  local title="Bare strip chart"
  [ $# -eq 0 ] || title="Bare strip chart with text"
  start_program "$bare" "$@"
  find_window "$title" >/dev/null || fail "the $title did not appear"
  sleep 1.5 # as the demo's start-up
  sleep "$settle"
  local cost
  cost=$(measure "$APP_PID" bare)
  kill -0 "$APP_PID" 2>/dev/null || fail "the bare strip chart ended while running"
  stop "$APP_PID"
  RESULT=$cost
}

results="$E2E_TMP/results"
printf '%-5s %-6s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n' round first "demo %" "Xvfb %" "bare %" "Xvfb %" \
  "text %" "Xvfb %" "/bare" "/text" "demo MB"
for ((pair = 1; pair <= pairs; pair++)); do
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended: $(tail -n 5 "$E2E_TMP/xvfb.log")"
  p="0 0 0 0 0 0 0"
  if ((pair % 2)); then
    first=floors
    run_bare; b=$RESULT
    run_bare --text; t=$RESULT
    run_demo; d=$RESULT
    if [ "$publish" = 1 ]; then run_demo --publish; p=$RESULT; fi
  else
    first=demo
    if [ "$publish" = 1 ]; then run_demo --publish; p=$RESULT; fi
    run_demo; d=$RESULT
    run_bare --text; t=$RESULT
    run_bare; b=$RESULT
  fi
  read -r pcpu _ _ _ _ pbroker pthread <<<"$p"
  read -r dcpu dx hwm map paint <<<"$d"
  read -r bcpu bx <<<"$b"
  read -r tcpu tx <<<"$t"
  ratio=$(awk -v d="$dcpu" -v b="$bcpu" 'BEGIN { printf "%.3f", (b > 0 ? d / b : 0) }')
  xratio=$(awk -v d="$dx" -v b="$bx" 'BEGIN { printf "%.3f", (b > 0 ? d / b : 0) }')
  tratio=$(awk -v d="$dcpu" -v b="$tcpu" 'BEGIN { printf "%.3f", (b > 0 ? d / b : 0) }')
  txratio=$(awk -v d="$dx" -v b="$tx" 'BEGIN { printf "%.3f", (b > 0 ? d / b : 0) }')
  pdiff=$(awk -v p="$pcpu" -v d="$dcpu" 'BEGIN { printf "%.3f", p - d }')
  echo "$dcpu $dx $hwm $map $paint $bcpu $bx $ratio $xratio $tcpu $tx $tratio $txratio $pcpu $pdiff $pbroker $pthread" \
    >>"$results"
  printf '%-5s %-6s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8s %8s %8.1f\n' "$pair" "$first" "$dcpu" "$dx" "$bcpu" \
    "$bx" "$tcpu" "$tx" "$ratio" "$tratio" "$(awk -v k="$hwm" 'BEGIN { print k / 1024 }')"
  [ "$publish" != 1 ] || printf '      publishing: the demo %.2f %% (%+.2f), its publisher thread %.3f %%, the broker %.2f %%\n' \
    "$pcpu" "$pdiff" "$pthread" "$pbroker"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$1" "$results" | median; }
awk -v dcpu="$(col 1)" -v dx="$(col 2)" -v hwm="$(col 3)" -v map="$(col 4)" -v paint="$(col 5)" \
  -v bcpu="$(col 6)" -v bx="$(col 7)" -v ratio="$(col 8)" -v xratio="$(col 9)" \
  -v tcpu="$(col 10)" -v tx="$(col 11)" -v tratio="$(col 12)" -v txratio="$(col 13)" \
  -v n="$pairs" -v secs="$seconds" -v settle="$settle" 'BEGIN {
  ok = "met"; miss = "MISSED"
  printf "medians of %d rounds (each run measured %d s after %d s of running):\n", n, secs, settle
  printf "  demo  CPU %.2f %% of one core, X server %.2f %%\n", dcpu, dx
  printf "  bare  CPU %.2f %% of one core, X server %.2f %% (the chart alone)\n", bcpu, bx
  printf "  text  CPU %.2f %% of one core, X server %.2f %% (the chart, a changing QLineEdit and a blinking LED)\n", tcpu, tx
  printf "  ratio demo / text %.3f (median of the rounds; %s, target <= 1.00: no dearer than plain Qt showing the same)\n", tratio, tratio <= 1.00 ? ok : miss
  printf "  ratio demo / bare %.3f (median of the rounds; the chart alone shows less than the demo)\n", ratio
  printf "  X server ratio demo / text %.3f, demo / bare %.3f\n", txratio, xratio
  printf "  demo  peak resident %.1f MB (%s, target <= 60 MB)\n", hwm / 1024, hwm <= 60 * 1024 ? ok : miss
  printf "  demo  first painted window %d ms, mapped at %d ms (%s, target <= 400 ms)\n", paint, map, paint <= 400 ? ok : miss
}'
if [ "$publish" = 1 ]; then
  awk -v pcpu="$(col 14)" -v pdiff="$(col 15)" -v broker="$(col 16)" -v thread="$(col 17)" 'BEGIN {
    printf "  publishing (100 readings a second): its thread %.3f %% of one core (%s, target <= 0.20);\n", thread, thread <= 0.20 ? "met" : "MISSED"
    printf "    the demo publishing %.2f %%, %+.2f %% over the one that does not (median of the rounds,\n", pcpu, pdiff
    printf "    within the runs\x27 noise); the broker %.2f %%\n", broker
  }'
fi
