#!/usr/bin/env bash
# tensiograf --review on a folder of recordings, as a logger that starts a
# file a day leaves them (in a folder by month, beside other files): the
# window alone shows them as one trace, titled by the first and the last,
# after one message that names the file that is no recording; its "Abrir
# gravação…" (Ctrl+O) takes several files at once from its dialog.
# Usage: review_files.sh TENSIOGRAF-DEMO
source "$(dirname "$0")/lib.sh"
exe=$1

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
work="$E2E_TMP/work"
mkdir -p "$work/2026/05"
for day in 02 03 04; do
  LANG=${E2E_LANG:-C.UTF-8} "$exe" --record "$work/2026/05/bench1-2026-05-$day.csv" --port LPT1 --interval 10 \
    --seconds 1 >"$E2E_TMP/logger.out" 2>&1 || fail "the logger: $(cat "$E2E_TMP/logger.out")"
done
echo "comprar papel" >"$work/2026/05/notas.txt"

start_program "$exe" --review "$work"
box=$(find_window "Tensiograf") || fail "no message for the file that is no recording"
focus "$box"
keys Return
window_gone "$box" || fail "the message did not close"
alone=$(find_window "Revisão — 3 arquivos: bench1-2026-05-02.csv … bench1-2026-05-04.csv") ||
  fail "the folder was not shown as one trace"
no_window "Tensiograf" 1 || fail "more than one message"

# Two of them chosen in the dialog, by names typed in its own way.
focus "$alone"
keys ctrl+o
dialog=$(find_window "Abrir gravação") || fail "the dialog did not open"
focus "$dialog"
keys ctrl+a
xdotool type --delay 20 "$work/2026/05/"
keys Return
keys ctrl+a
xdotool type --delay 20 '"bench1-2026-05-03.csv" "bench1-2026-05-02.csv"'
keys Return
window_gone "Abrir gravação" || fail "the dialog stayed open"
two=$(find_window "Revisão — 2 arquivos: bench1-2026-05-02.csv … bench1-2026-05-03.csv") ||
  fail "the two files chosen were not shown as one trace"
focus "$two"
keys ctrl+w
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "--review: exit status $APP_STATUS"
echo "ok"
