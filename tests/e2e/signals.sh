#!/usr/bin/env bash
# The end of a session: SIGTERM (shutdown, log-out), SIGINT (Ctrl+C) and
# SIGHUP (the terminal went away) close the program as "Sair" does: status 0
# and the settings file written as on closing, with a change made just before
# in it; also while a modal box is open. A second signal that arrives while
# the first is still being handled ends the program at once, and the file is
# then either the old one or a complete new one.
# Usage: signals.sh TENSIOGRAF TENSIOGRAF-DEMO  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
real=$1 demo=$2

start_desktop
ini() { echo "$XDG_CONFIG_HOME/tensiograf/tensio.log"; }

# client_origin ID: sets CX CY, the client area's top left below the menu bar.
client_origin() {
  geometry "$1"
  CX=$WX CY=$((WY + WH - 432))
}

# expect_saved KEY=VALUE...: the settings file holds the twelve keys, as
# written on closing ("Visible" 0), and these values.
expect_saved() {
  local f kv
  f=$(ini)
  [ -f "$f" ] || fail "no settings file was written"
  [ "$(grep -c '=' "$f")" -eq 12 ] || fail "not the twelve keys: $(cat "$f")"
  for kv in Visible=0 "$@"; do
    grep -qxF "$kv" "$f" || fail "missing '$kv' in: $(cat "$f")"
  done
}

# -- Each signal after the time base was moved to 30 with the keyboard.
for sig in TERM INT HUP; do
  export XDG_CONFIG_HOME="$E2E_TMP/config-$sig"
  start_main_window "$demo"
  client_origin "$win"
  screenshot "$E2E_TMP/before.png"
  readout=$(region_hash "$E2E_TMP/before.png" $((CX + 328)) $((CY + 312)) 41 28)
  click_at $((CX + 265 + 7)) $((CY + 265 + 20)) # the track bar's handle
  keys End
  deadline=$(deadline_in "$E2E_LONG")
  while screenshot "$E2E_TMP/after.png" &&
    [ "$(region_hash "$E2E_TMP/after.png" $((CX + 328)) $((CY + 312)) 41 28)" = "$readout" ]; do
    before "$deadline" || fail "SIG$sig: the time base readout did not change"
    sleep 0.2
  done
  kill -s "$sig" "$APP_PID"
  wait_exit "$E2E_LONG"
  [ "$APP_STATUS" -eq 0 ] || fail "SIG$sig: exit status $APP_STATUS"
  expect_saved Tempo_Position=30
done

# -- SIGTERM while the port message is open, inside the window's first show.
export XDG_CONFIG_HOME="$E2E_TMP/config-message"
start_program "$real"
find_window "Tensiograf" >/dev/null || fail "the port message did not appear"
kill -s TERM "$APP_PID"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "SIGTERM with the port message open: exit status $APP_STATUS"
expect_saved ComboParalela_Text=LPT1
grep -qF "Porta paralela não disponível" "$E2E_TMP/app.err" ||
  fail "the port message's text is not on stderr: $(cat "$E2E_TMP/app.err")"

# ended_within_a_second WHAT: SIGTERM now; the program ends with status 0
# within a second.
ended_within_a_second() {
  local sent
  sent=$(now_ms)
  kill -s TERM "$APP_PID"
  wait_exit "$E2E_LONG"
  [ "$APP_STATUS" -eq 0 ] || fail "SIGTERM $1: exit status $APP_STATUS"
  [ $(($(now_ms) - sent)) -le 1000 ] || fail "SIGTERM $1: ended after $(($(now_ms) - sent)) ms"
}

# -- SIGTERM while the review window's message is open (not a recording):
# the message's text goes to standard error.
export XDG_CONFIG_HOME="$E2E_TMP/config-review"
printf 'date,temperature\n2026-05-02,21.5\n' >"$E2E_TMP/outro.csv"
start_program "$real" --review "$E2E_TMP/outro.csv"
find_window "Tensiograf" >/dev/null || fail "the review window's message did not appear"
ended_within_a_second "with the review window's message open"
grep -qF "não é uma gravação" "$E2E_TMP/app.err" || fail "the message's text is not on stderr: $(cat "$E2E_TMP/app.err")"

# -- SIGTERM while the review window's file dialog is open.
start_program "$real" --review "$E2E_TMP/outro.csv"
box=$(find_window "Tensiograf") || fail "the review window's message did not appear"
focus "$box"
keys Return
window_gone "$box" || fail "the message did not close"
focus "$(find_window "Revisão")"
keys ctrl+o
find_window "Abrir gravação" >/dev/null || fail "the file dialog did not open"
ended_within_a_second "with the review window's file dialog open"

# -- SIGTERM while the About box is open.
export XDG_CONFIG_HOME="$E2E_TMP/config-about"
start_program "$demo"
win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
menu_item "$win" j Return
find_window "Sobre o Tensiograf" >/dev/null || fail "the About box did not open"
kill -s TERM "$APP_PID"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "SIGTERM with the About box open: exit status $APP_STATUS"
expect_saved

# -- A second signal while the first is being handled. Stopped, the program
# gets both at once when it goes on, before its event loop can close it.
export XDG_CONFIG_HOME="$E2E_TMP/config-second"
mkdir -p "$XDG_CONFIG_HOME/tensiograf"
printf '[TMainScope]\nTempo_Position=7\n' >"$(ini)"
cp "$(ini)" "$E2E_TMP/old.log"
start_program "$demo"
find_window "Tensiograf 2.0" >/dev/null || fail "the main window did not appear"
kill -s STOP "$APP_PID"
kill -s TERM "$APP_PID"
kill -s HUP "$APP_PID"
kill -s CONT "$APP_PID"
wait_exit "$E2E_LONG"
case "$APP_STATUS" in
129 | 143) ;; # ended by SIGHUP or SIGTERM itself
*) fail "after two signals: exit status $APP_STATUS, expected the end by one of them" ;;
esac
if ! cmp -s "$(ini)" "$E2E_TMP/old.log"; then
  expect_saved
  [ "$(tail -n 1 "$(ini)")" = "Radio50_Checked=False" ] || fail "a cut settings file: $(cat "$(ini)")"
fi
echo "ok"
