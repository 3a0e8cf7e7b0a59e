#!/usr/bin/env bash
# Soak run of tensiograf-demo in the comma languages: the display running at
# its shortest time base (a tick every 10 ms) for MINUTES, at the same time
# under pt_BR.UTF-8 and de_DE.UTF-8 (each on its own Xvfb). Every 30 s each
# copy must still be running, its trace moving, and its voltage readout, copied
# from the field itself, a comma text with two decimals ("4,18V"). Prints per
# language the readouts checked, a few of them, the resident memory at start
# and end and the program's CPU share; exits non-zero if any copy failed.
# A manual check, not a CTest test: it takes MINUTES.
#
# Usage: soak_locale.sh TENSIOGRAF-DEMO [MINUTES [LANG...]]
#        (defaults: 10 minutes, pt_BR.UTF-8 de_DE.UTF-8)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
e2e="$here/../tests/e2e"

# ---- One language: prints a summary line; fails (status 1) on any fault.
if [ "${1:-}" = "--run" ]; then
  exe=$2 minutes=$3
  export E2E_LANG=$4 E2E_DESKTOP=xvfb
  source "$e2e/lib.sh"
  start_desktop
  export XDG_CONFIG_HOME="$E2E_TMP/config"
  sep=$(LC_ALL=$E2E_LANG locale decimal_point)
  [ "$sep" = "," ] || fail "$E2E_LANG has the separator '$sep', not a comma"
  re="^[0-9]{1,3},[0-9]{2}V\$"

  start_program "$exe"
  win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
  sleep 0.5
  geometry "$win"
  cx=$WX cy=$((WY + WH - 432))
  rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$APP_PID/status"; }
  cputicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$APP_PID/stat"; }
  rss0=$(rss)
  click_at $((cx + 480 + 25)) $((cy + 360 + 30)) # the on/off switch
  sleep 1
  screenshot "$E2E_TMP/shot.png"
  expect_pixel "$E2E_TMP/shot.png" $((cx + 448 + 8)) $((cy + 248 + 8)) 0,255,0 "Led1 lit: the display runs"
  c0=$(cputicks) t0=$(now_ms)

  scope() {
    screenshot "$E2E_TMP/shot.png"
    region_hash "$E2E_TMP/shot.png" $((cx + 48)) $((cy + 8)) 473 200
  }
  end=$(deadline_in $((minutes * 60)))
  next=$(deadline_in 30)
  checks=0 samples=()
  while before "$end"; do
    while before "$next"; do sleep 1; done
    next=$((next + 30000))
    alive
    a=$(scope)
    sleep 0.5
    [ "$(scope)" != "$a" ] || fail "the trace stopped moving after $checks checks"
    text="" tries=0
    while [ -z "$text" ]; do
      tries=$((tries + 1))
      [ "$tries" -le 20 ] || fail "could not copy the voltage readout after $checks checks"
      text=$(read_field $((cx + 232 + 32)) $((cy + 208 + 14)) 1) || text=""
    done
    [[ "$text" =~ $re ]] || fail "voltage readout '$text' after $checks checks"
    checks=$((checks + 1))
    [ ${#samples[@]} -ge 6 ] || samples+=("$text")
  done
  alive
  c1=$(cputicks) t1=$(now_ms) rss1=$(rss)
  cpu=$(awk -v c=$((c1 - c0)) -v hz="$(getconf CLK_TCK)" -v ms=$((t1 - t0)) 'BEGIN { printf "%.1f", 100 * c / hz / (ms / 1000) }')
  close_by_menu "$win"
  wait_exit 10
  [ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS at the end"
  echo "$E2E_LANG: ok, $minutes min, $checks readouts checked (${samples[*]}), RSS ${rss0} -> ${rss1} kB, CPU ${cpu} % of a core"
  exit 0
fi

exe=$(realpath "${1:?usage: soak_locale.sh TENSIOGRAF-DEMO [MINUTES [LANG...]]}")
minutes=${2:-10}
shift $(($# < 2 ? $# : 2))
langs=("$@")
[ ${#langs[@]} -gt 0 ] || langs=(pt_BR.UTF-8 de_DE.UTF-8)

pids=()
logs=()
for lang in "${langs[@]}"; do
  log=$(mktemp)
  logs+=("$log")
  bash "$0" --run "$exe" "$minutes" "$lang" >"$log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[i]}"; then
    tail -n 1 "${logs[i]}"
  else
    status=1
    echo "${langs[i]}: FAILED" >&2
    cat "${logs[i]}" >&2
  fi
  rm -f "${logs[i]}"
done
exit "$status"
