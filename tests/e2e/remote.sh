#!/usr/bin/env bash
# A remote bench in the window, for real: a logger records A1 of libsigrok's
# demo device (a sine of 10 V, one period a second) and publishes it to a
# mosquitto started here; tensiograf-demo, its port kept in tensio.log as
# mqtt://127.0.0.1:PORT/lab/remota, on the 0-50 V range at gain 2, draws the
# sine up to 40 % of the chart, its own alarm counts the rising crossings of
# its line, and the voltage text is one of the sine's values in the user's
# language. When the logger is killed (its Last Will says offline), one
# message comes, the port LED goes dark and the display runs on; started
# again, the logger's readings light the LED again with no word and no click.
# Usage: remote.sh TENSIOGRAF-DEMO  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
exe=$1

can_place_windows || fail "this test reads the X clipboard and needs an X desktop"
need_command mosquitto mosquitto
start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
settings="$XDG_CONFIG_HOME/tensiograf/tensio.log"
mkdir -p "$(dirname "$settings")"
sep=.
case "${E2E_LANG:-${LC_ALL:-${LC_NUMERIC:-${LANG:-C}}}}" in pt_* | de_* | fr_*) sep=, ;; esac

# ---- The broker, on a free port of its own
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$E2E_TMP/mosquitto.conf" <<EOF
user $(id -un)
allow_anonymous true
listener $port 127.0.0.1
log_dest file $E2E_TMP/mosquitto.log
EOF
mosquitto -c "$E2E_TMP/mosquitto.conf" >"$E2E_TMP/mosquitto.out" 2>&1 &
E2E_PIDS+=($!)
wait_for 20 "mosquitto did not start: $(cat "$E2E_TMP/mosquitto.out")" \
  bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"
url="mqtt://127.0.0.1:$port/lab/remota"

# ---- The remote bench: a logger publishing the demo device's sine
start_bench() {
  # Its own settings folder, its own language: nothing of the window's.
  XDG_CONFIG_HOME="$E2E_TMP/bench" LANG=C.UTF-8 "$exe" --record "$E2E_TMP/bench.csv" --force \
    --port demo:channel=A1:samplerate=20 --range 50 --publish "$url" >>"$E2E_TMP/bench.err" 2>&1 &
  BENCH_PID=$!
  E2E_PIDS+=("$BENCH_PID")
}
start_bench
wait_for "$E2E_LONG" "the bench records nothing: $(cat "$E2E_TMP/bench.err")" \
  sh -c "[ \$(wc -l <'$E2E_TMP/bench.csv') -gt 20 ]"

# ---- The window on it
printf '[TMainScope]\nComboParalela_Text=%s\nTempo_Position=1\nlala_Value=2\nRadio5_Checked=False\nRadio50_Checked=True\n' \
  "$url" >"$settings"
led_at() { pixel "$1" $((cx + 448 + 8)) $((cy + "$2" + 8)); }
switch_display() { click_at $((cx + 480 + 25)) $((cy + 360 + 30)); }
start_main_window "$exe"
# Ligar alarme, rising crossings of the line at 1 %.
click_at $((cx + 8 + 128 + 8)) $((cy + 312 + 80 + 8))
switch_display

expect_sine_with_alarm "the remote sine's trace or its alarm count"
[ "$(count_windows "Tensiograf")" -eq 0 ] || fail "a message while the bench publishes"

# Stopped, the text holds one of the sine's values, 10 sin(2 pi k / 20) with 4 decimals, as the field
# shows it: as many of its decimals as fit 6 characters (-5,878 for -5.8779).
switch_display
stopped() { [ "$(led_at "$E2E_TMP/shot.png" 248)" = 192,192,192 ]; }
wait_shot "$E2E_LONG" stopped || fail "the display did not stop"
text=$(read_field $((cx + 232 + 30)) $((cy + 208 + 14))) || fail "could not read the voltage text"
values=$(awk -v sep="$sep" 'BEGIN { for (k = 0; k < 20; k++) { x = 10 * sin(2 * 3.14159265358979 * k / 20);
  for (d = 4; d >= 0; d--) { v = sprintf("%.*f", d, x); if (v ~ /^-0\.0+$/) v = substr(v, 2); if (length(v) <= 6) break }
  sub(/\./, sep, v); print v "V" } }')
grep -qxF -- "$text" <<<"$values" || fail "the voltage text '$text' is none of the sine's: $(echo $values)"
echo "remote bench: trace up to 40 %, ${#sine_counts[@]} alarm counts, text $text"
switch_display

# ---- The bench killed: its Last Will says offline
kill -KILL "$BENCH_PID"
{ wait "$BENCH_PID"; } 2>/dev/null || true
box=$(find_window "Tensiograf" 30) || fail "the bench went away without a message"
[ "$(count_windows "Tensiograf")" -eq 1 ] || fail "$(count_windows "Tensiograf") messages at once"
screenshot "$E2E_TMP/lost.png"
expect_pixel "$E2E_TMP/lost.png" $((cx + 448 + 8)) $((cy + 320 + 8)) 192,192,192 "LedComm dark after the bench went"
focus "$box"
keys Return
window_gone "$box" || fail "the message did not close"
# The display runs on: the time-base LED keeps blinking.
blinked() {
  screenshot "$E2E_TMP/blink.png"
  [ "$(led_at "$E2E_TMP/blink.png" 272)" != "$1" ]
}
first=$(led_at "$E2E_TMP/lost.png" 272)
wait_for "$E2E_LONG" "the display stopped after the bench went" blinked "$first"
alive

# ---- The bench back: readings again, the LED lit, with no word and no click
start_bench
lit() { [ "$(led_at "$E2E_TMP/shot.png" 320)" = 128,0,0 ]; }
wait_shot "$E2E_LONG" lit || fail "the LED stayed dark with the bench back: $(cat "$E2E_TMP/bench.err")"
no_window "Tensiograf" 3 || fail "a message came when the bench came back"
alive
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
grep -qxF "ComboParalela_Text=$url" "$settings" || fail "the port was not kept: $(cat "$settings")"
echo "ok"
