#!/usr/bin/env bash
# Other sources in the window, for real: tensiograf-demo watches A1 of
# libsigrok's demo device (a sine of 10 V, one period a second at 20 samples
# a second) kept as its port in tensio.log, on the 0-50 V range at gain 2:
# the trace rises to 40 % of the chart and lies on the bottom below zero, the
# alarm counts the sine's rising crossings of its line, and the voltage text
# is one of the sine's values with the user's separator. Then a serial line:
# a pseudo-terminal on which a board prints "A0:0.50 A1:3.27"; with label=A1
# the text is 3.27 V. When the board falls silent while still plugged in, the
# text becomes ---- (no number), the port LED goes dark and one message says
# so; when it prints again, everything resumes by itself. When the board goes
# away, one message comes (its words, which name the port, are checked by the
# window's own tests), the port LED goes dark, and the display runs on.
# Usage: sources.sh TENSIOGRAF-DEMO PTY_FEED  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
exe=$1 feed=$2

can_place_windows || fail "this test reads the X clipboard and needs an X desktop"
start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
settings="$XDG_CONFIG_HOME/tensiograf/tensio.log"
mkdir -p "$(dirname "$settings")"
# settings PORT: the window starts with that port, 0-50 V, gain 2, time base 1.
settings() {
  printf '[TMainScope]\nComboParalela_Text=%s\nTempo_Position=1\nlala_Value=2\nRadio5_Checked=False\nRadio50_Checked=True\n' \
    "$1" >"$settings"
}
# The separator of the language the program runs in.
sep=.
case "${E2E_LANG:-${LC_ALL:-${LC_NUMERIC:-${LANG:-C}}}}" in pt_* | de_* | fr_*) sep=, ;; esac

led_at() { pixel "$1" $((cx + 448 + 8)) $((cy + "$2" + 8)); }
switch_display() { click_at $((cx + 480 + 25)) $((cy + 360 + 30)); }

# ---- libsigrok's demo device
settings "demo:channel=A1:samplerate=20"
start_main_window "$exe"
# Ligar alarme, rising crossings of the line at 1 %.
click_at $((cx + 8 + 128 + 8)) $((cy + 312 + 80 + 8))
switch_display

expect_sine_with_alarm "the sine's trace or its alarm count"
# Nothing ever above 40 %.
for _ in 1 2 3 4 5; do
  screenshot "$E2E_TMP/shot.png"
  top=$(trace_top "$E2E_TMP/shot.png")
  [ "$top" -ge 120 ] || fail "the trace rose to row $top, above 40 % (row 120)"
  sleep 0.3
done

# Stopped, the text holds one of the sine's values: 10 sin(2 pi k / 20), with
# its 4 decimals where they fit.
switch_display
stopped() { [ "$(led_at "$E2E_TMP/shot.png" 248)" = 192,192,192 ]; }
wait_shot "$E2E_LONG" stopped || fail "the display did not stop"
text=$(read_field $((cx + 232 + 30)) $((cy + 208 + 14))) || fail "could not read the voltage text"
# Shown whole in the field: as many of the 4 decimals as 6 characters hold.
values=$(awk -v sep="$sep" 'BEGIN { for (k = 0; k < 20; k++) { x = 10 * sin(2 * 3.14159265358979 * k / 20);
  for (d = 4; d >= 0; d--) { v = sprintf("%.*f", d, x); if (v ~ /^-0\.0+$/) v = substr(v, 2); if (length(v) <= 6) break }
  sub(/\./, sep, v); print v "V" } }')
grep -qxF -- "$text" <<<"$values" || fail "the voltage text '$text' is none of the sine's: $(echo $values)"
echo "demo device: trace up to 40 %, ${#sine_counts[@]} alarm counts, text $text"
alive
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
grep -qx "ComboParalela_Text=demo:channel=A1:samplerate=20" "$settings" || fail "the port was not kept: $(cat "$settings")"

# ---- A board on a serial line, which is then unplugged
coproc FEED { exec "$feed" "A0:0.50 A1:3.27" 20; }
E2E_PIDS+=("$FEED_PID")
read -r -t 20 pty <&"${FEED[0]}" || fail "pty_feed gave no device"
settings "$pty:label=A1"
start_main_window "$exe"
switch_display
text_is() {
  local got
  got=$(read_field $((cx + 232 + 30)) $((cy + 208 + 14)) 5) && [ "$got" = "$1" ]
}
# The running display rewrites the text; a copy is tried until it holds it.
wait_for "$E2E_LONG" "the text of the serial line's A1 (3${sep}27V)" text_is "3${sep}27V"

# Silent but plugged in: after 2 s no number, a dark LED and one message.
kill -USR1 "$FEED_PID"
box=$(find_window "Tensiograf" 30) || fail "the board fell silent without a message"
[ "$(count_windows "Tensiograf")" -eq 1 ] || fail "$(count_windows "Tensiograf") messages at once"
screenshot "$E2E_TMP/silent.png"
expect_pixel "$E2E_TMP/silent.png" $((cx + 448 + 8)) $((cy + 320 + 8)) 192,192,192 "LedComm dark while silent"
focus "$box"
keys Return
window_gone "$box" || fail "the message did not close"
wait_for "$E2E_LONG" "no number while the board is silent (----)" text_is "----"
no_window "Tensiograf" 3 || fail "a second message followed the first"
# It prints again: the number and the LED come back by themselves.
kill -USR1 "$FEED_PID"
wait_for "$E2E_LONG" "the text after the board printed again (3${sep}27V)" text_is "3${sep}27V"
lit_again() {
  screenshot "$E2E_TMP/again.png"
  [ "$(pixel "$E2E_TMP/again.png" $((cx + 448 + 8)) $((cy + 320 + 8)))" = 128,0,0 ]
}
wait_for "$E2E_LONG" "LedComm lit again" lit_again
no_window "Tensiograf" 1 || fail "a message when readings came again"

kill "$FEED_PID"
box=$(find_window "Tensiograf" 30) || fail "the board went away without a message"
[ "$(count_windows "Tensiograf")" -eq 1 ] || fail "$(count_windows "Tensiograf") messages at once"
focus "$box"
keys Return
window_gone "$box" || fail "the message did not close"
no_window "Tensiograf" 3 || fail "a second message followed the first"
screenshot "$E2E_TMP/lost.png"
expect_pixel "$E2E_TMP/lost.png" $((cx + 448 + 8)) $((cy + 320 + 8)) 192,192,192 "LedComm dark after the loss"
# The display runs on: the time-base LED keeps blinking.
blinked() {
  screenshot "$E2E_TMP/blink.png"
  [ "$(led_at "$E2E_TMP/blink.png" 272)" != "$1" ]
}
first=$(led_at "$E2E_TMP/lost.png" 272)
wait_for "$E2E_LONG" "the display stopped after the loss" blinked "$first"
alive
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "ok"
