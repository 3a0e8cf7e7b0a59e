#!/usr/bin/env bash
# One message per port choice: in tensiograf-demo, where LPT2 is held by
# another program, typing "LPT2" over the port box's text shows exactly one
# "Porta paralela não disponível" message; closing it, pressing Enter in the
# box and leaving the box show none, since none of them changes the text.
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

alive
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
grep -qx "ComboParalela_Text=LPT2" "$XDG_CONFIG_HOME/tensiograf/tensio.log" ||
  fail "the typed port was not saved: $(cat "$XDG_CONFIG_HOME/tensiograf/tensio.log")"
echo "ok"
