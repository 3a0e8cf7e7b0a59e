#!/usr/bin/env bash
# One message per port choice: in tensiograf-demo, where LPT2 is held by
# another program, typing "LPT2" over the port box's text shows exactly one
# "Porta paralela não disponível" message; closing it, pressing Enter in the
# box and leaving the box show none, since none of them changes the text.
# A turn of the mouse wheel over the box and Down on the closed box choose
# the port they show as typing does: LPT1 is claimed again without a word,
# LPT2 gives its one message, and the port LED follows.
# Usage: port.sh TENSIOGRAF-DEMO  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
exe=$1

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
start_main_window "$exe"

# at_most_one SECONDS WHAT: never more than one message box in that time.
at_most_one() {
  local deadline n
  deadline=$(deadline_in "$1")
  while before "$deadline"; do
    n=$(count_windows "Tensiograf")
    [ "$n" -le 1 ] || fail "$2: $n port messages open at once"
    sleep 0.1
  done
}

# Into the box's text, all of it selected, then the name typed key by key:
# "L", "LP" and "LPT" leave LPT1 held, "LPT2" cannot be claimed.
focus "$win"
click_at $((cx + 272 + 50)) $((cy + 400 + 10))
keys ctrl+a
type_text LPT2
box=$(find_window "Tensiograf") || fail "typing LPT2 showed no port message"
at_most_one 2 "typing LPT2"
focus "$box"
keys Return
window_gone "$box" || fail "the port message did not close"
no_window "Tensiograf" 2 || fail "a second port message followed the first"

# Enter in the box and leaving it change nothing.
focus "$win"
click_at $((cx + 272 + 50)) $((cy + 400 + 10))
keys Return
no_window "Tensiograf" 2 || fail "Enter in the port box showed a port message"
keys Tab
no_window "Tensiograf" 2 || fail "leaving the port box showed a port message"

# led_is STATE WHAT: the port LED is lit (maroon) or dark (silver).
led_is() {
  local want=128,0,0
  [ "$1" = dark ] && want=192,192,192
  local deadline got
  deadline=$(deadline_in 10)
  while :; do
    screenshot "$E2E_TMP/led.png"
    got=$(pixel "$E2E_TMP/led.png" $((cx + 448 + 8)) $((cy + 320 + 8)))
    [ "$got" = "$want" ] && return 0
    before "$deadline" || fail "$2: the port LED is $got, expected $1 ($want)"
    sleep 0.2
  done
}

# one_message WHAT: exactly one port message comes; it is closed with Enter.
one_message() {
  local box
  box=$(find_window "Tensiograf" 10) || fail "$1 showed no port message"
  at_most_one 2 "$1"
  focus "$box"
  keys Return
  no_window "Tensiograf" 2 || fail "a second port message followed $1"
}

led_is dark "after typing LPT2"
box_x=$((cx + 272 + 50)) box_y=$((cy + 400 + 10))
# wheel UP|DOWN: one notch of the wheel over the box.
wheel() {
  pointer_to "$box_x" "$box_y"
  xdotool click "$([ "$1" = UP ] && echo 4 || echo 5)"
}
# Up to LPT1, claimed without a word; down to LPT2, one message.
wheel UP
no_window "Tensiograf" 2 || fail "the wheel up to LPT1 showed a port message"
led_is lit "the wheel up to LPT1"
wheel DOWN
one_message "the wheel down to LPT2"
led_is dark "the wheel down to LPT2"
wheel UP
no_window "Tensiograf" 2 || fail "the wheel up to LPT1 showed a port message"
led_is lit "the wheel up to LPT1 again"
# Down on the closed box, which has the keyboard.
focus "$win"
click_at "$box_x" "$box_y"
sleep 0.3
keys Down
one_message "Down to LPT2"
led_is dark "Down to LPT2"
alive
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
grep -qx "ComboParalela_Text=LPT2" "$XDG_CONFIG_HOME/tensiograf/tensio.log" ||
  fail "the port last chosen was not saved: $(cat "$XDG_CONFIG_HOME/tensiograf/tensio.log")"
echo "ok"
