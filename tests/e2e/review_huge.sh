#!/usr/bin/env bash
# A review of a 20 GB sparse file, in the users' language:
#  - with a header and nothing after it, "Cancelar" (Esc) at once, then
#    closing the window: the program ends within seconds, never after a
#    read of the whole file;
#  - SIGTERM while such a file is read ends it as promptly;
#  - without a header it is refused with the reason, just as promptly.
# Usage: review_huge.sh TENSIOGRAF
source "$(dirname "$0")/lib.sh"
exe=$1

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
work="$E2E_TMP/work"
mkdir -p "$work"
# Long enough for a read of 20 GB to show, short enough for none to end in.
prompt=10

printf 'time,seconds,reading,volts,range,gain,value,unit,qualifiers\n' >"$work/enorme.csv"
truncate -s 20G "$work/enorme.csv"
truncate -s 20G "$work/sem-cabecalho.csv"

start_program "$exe" --review "$work/enorme.csv"
win=$(find_window "Revisão — enorme.csv") || fail "no review window"
focus "$win"
keys Escape
keys ctrl+w
wait_exit "$prompt"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS after Cancelar and closing"

start_program "$exe" --review "$work/enorme.csv"
find_window "Revisão — enorme.csv" >/dev/null || fail "no review window"
kill -TERM "$APP_PID"
wait_exit "$prompt"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS after SIGTERM"

start_program "$exe" --review "$work/sem-cabecalho.csv"
box=$(find_window "Tensiograf" "$prompt") || fail "no refusal of a file without a header"
focus "$box"
keys Return
window_gone "$box" || fail "the message did not close"
alone=$(find_window "Revisão") || fail "no review window after the message"
focus "$alone"
keys ctrl+w
wait_exit "$prompt"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "ok"
