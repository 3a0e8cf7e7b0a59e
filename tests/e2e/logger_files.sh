#!/usr/bin/env bash
# The logger and the places it writes to, with no display: a file or folder
# deleted while it records ends it with status 1 and one message; a second
# logger on the same file is refused with status 2 and leaves the file
# whole; an existing file is replaced only with --force; a FIFO nobody reads,
# or whose reader stops reading, never keeps --seconds or the first signal
# from ending it; a reader that closes the pipe gives status 0 however early;
# a closed standard output is refused, not written into something else; a
# file name keeps its bytes in any language; --record never takes an option
# for its file, and one dash before a long name is one clear error.
# Usage: logger_files.sh TENSIOGRAF-DEMO
source "$(dirname "$0")/lib.sh"
demo=$1

unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$E2E_TMP/config"
export LANG=C.UTF-8 LC_ALL=
work="$E2E_TMP/work"
mkdir -p "$work"
cd "$work"

HEADER='time,seconds,reading,volts,range,gain,value,unit,qualifiers'
LINE='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}(:[0-9]{2})?,[0-9]+\.[0-9]{3},[0-9]{1,3},([0-9]+\.[0-9]{2}),(5|50),[0-9]+,\2,V,$'
# Every wait here is for a sanitized build on a busy machine.
LONG=60

# whole_csv FILE: a header and whole, well-formed lines, no NUL byte;
# prints their number.
whole_csv() {
  local file=$1 bad
  [ -s "$file" ] || fail "$file is empty or missing"
  [ "$(head -n 1 "$file")" = "$HEADER" ] || fail "$file: header is '$(head -n 1 "$file" | cat -v)'"
  [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || fail "$file does not end with a whole line"
  [ "$(tr -d '\000' <"$file" | wc -c)" -eq "$(wc -c <"$file")" ] || fail "$file has NUL bytes"
  bad=$(tail -n +2 "$file" | grep -Ev "$LINE" | head -n 3 || true)
  [ -z "$bad" ] || fail "$file has malformed lines: $bad"
  echo $(($(wc -l <"$file") - 1))
}

# lines_in FILE: its line count, 0 when it is not there.
lines_in() {
  if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# wait_lines FILE N WHAT: waits for the file to hold N lines while the
# logger runs.
wait_lines() {
  local deadline
  deadline=$(deadline_in "$LONG")
  while [ "$(lines_in "$1")" -lt "$2" ]; do
    before "$deadline" || fail "$3: $1 does not grow"
    kill -0 "$APP_PID" 2>/dev/null || fail "$3: the logger ended by itself: $(cat "$E2E_TMP/app.err")"
    sleep 0.05
  done
}

# one_message WHAT PATTERN: standard error holds exactly one line, and it
# matches PATTERN (fixed text).
one_message() {
  [ "$(wc -l <"$E2E_TMP/app.err")" -eq 1 ] || fail "$1: not one message: $(cat "$E2E_TMP/app.err")"
  grep -qF -- "$2" "$E2E_TMP/app.err" || fail "$1: the message does not say '$2': $(cat "$E2E_TMP/app.err")"
}

# --- The file or its folder deleted, or the file emptied (`: > file`), while
# recording: status 1 within about a second (the deadline is for slow
# machines), one message naming the file, and no hole of NUL bytes left by
# writing on at the old offset.
for what in file folder emptied; do
  mkdir -p gone
  out="gone/x.csv"
  start_program "$demo" --record "$out"
  wait_lines "$out" 20 "the $what"
  case $what in
  file) rm -f "$out" ;;
  folder) rm -rf gone ;;
  emptied) : >"$out" ;;
  esac
  wait_exit "$LONG"
  [ "$APP_STATUS" -eq 1 ] || fail "the $what: exit status $APP_STATUS"
  one_message "the $what" "\"$out\""
  case $what in
  emptied) said='esvaziado' ;;
  *) said='apagado' ;;
  esac
  grep -qF "$said" "$E2E_TMP/app.err" || fail "the $what: $(cat "$E2E_TMP/app.err")"
  if [ -f "$out" ] && [ "$(tr -d '\000' <"$out" | wc -c)" -ne "$(wc -c <"$out")" ]; then
    fail "the $what: NUL bytes written into the file"
  fi
  rm -rf gone
  echo "the $what: status 1, $(cat "$E2E_TMP/app.err")"
done

# --- Two loggers on one file: the second is refused with status 2 and the
# first's file stays whole, from its first line on.
start_program "$demo" --record shared.csv
first_pid=$APP_PID
wait_lines shared.csv 30 "the first logger"
head -n 2 shared.csv >"$E2E_TMP/first-lines"
for force in "" --force; do
  status=0
  "$demo" --record shared.csv $force --seconds 1 >"$E2E_TMP/second.out" 2>"$E2E_TMP/second.err" || status=$?
  [ "$status" -eq 2 ] || fail "a second logger ${force:-without --force}: exit status $status"
  grep -qF 'outra gravação' "$E2E_TMP/second.err" || fail "the second logger: $(cat "$E2E_TMP/second.err")"
done
kill -0 "$first_pid" 2>/dev/null || fail "the first logger ended"
kill -TERM "$first_pid"
wait_exit "$LONG"
[ "$APP_STATUS" -eq 0 ] || fail "the first logger: exit status $APP_STATUS: $(cat "$E2E_TMP/app.err")"
lines=$(whole_csv shared.csv)
cmp -s <(head -n 2 shared.csv) "$E2E_TMP/first-lines" || fail "the first lines were lost"
echo "two loggers: the second refused, the first kept $lines whole lines"

# --- An existing file is replaced only with --force.
printf 'dados de antes\n' >kept.csv
status=0
"$demo" --record kept.csv --seconds 0.2 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
[ "$status" -eq 2 ] || fail "an existing file without --force: exit status $status"
one_message "an existing file" "--force"
[ "$(cat kept.csv)" = "dados de antes" ] || fail "the existing file was touched"
"$demo" --record kept.csv --force --seconds 0.2 2>"$E2E_TMP/app.err" || fail "--force: $(cat "$E2E_TMP/app.err")"
whole_csv kept.csv >/dev/null

# --- A FIFO nobody opens: --seconds and the first SIGTERM end the logger,
# with status 1 and why.
mkfifo fifo
status=0
timeout "$LONG" "$demo" --record fifo --seconds 0.5 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
[ "$status" -eq 1 ] || fail "a FIFO nobody reads, --seconds: exit status $status"
one_message "a FIFO nobody reads" "nenhum programa"
start_program "$demo" --record fifo
sleep_until=$(deadline_in 1)
while before "$sleep_until"; do
  kill -0 "$APP_PID" 2>/dev/null || fail "the logger on a FIFO ended by itself: $(cat "$E2E_TMP/app.err")"
  sleep 0.1
done
kill -TERM "$APP_PID"
wait_exit "$LONG"
[ "$APP_STATUS" -eq 1 ] || fail "a FIFO nobody reads, SIGTERM: exit status $APP_STATUS"
one_message "a FIFO nobody reads, SIGTERM" "nenhum programa"

# A FIFO whose reader comes later gets every line from the start.
start_program "$demo" --record fifo --seconds 1
sleep 0.3
timeout "$LONG" cat fifo >from-fifo.csv
wait_exit "$LONG"
[ "$APP_STATUS" -eq 0 ] || fail "a FIFO read late: exit status $APP_STATUS: $(cat "$E2E_TMP/app.err")"
lines=$(whole_csv from-fifo.csv)
[ "$lines" -ge 50 ] || fail "a FIFO read late: $lines lines in 1 s"

# A reader that stops reading: its pipe made as small as the system allows
# (F_SETPIPE_SZ), it fills at once. Once the writer thread waits in write(2)
# for room, --seconds and the first signal still end the logger, which says
# how many lines got through.
stalled_reader() {
  perl -e 'open(my $f, "<", $ARGV[0]) or die; fcntl($f, 1031, 4096); sleep 600' fifo &
  E2E_PIDS+=($!)
  STALLED=$!
}
writer_waits() {
  local t
  for t in /proc/"$APP_PID"/task/*; do
    case "$(cat "$t/wchan" 2>/dev/null)" in *pipe_write*) return 0 ;; esac
  done
  return 1
}
for ending in seconds signal; do
  stalled_reader
  if [ "$ending" = seconds ]; then
    start_program "$demo" --record fifo --seconds 5
    wait_for "$LONG" "the logger never waited for the stalled reader" writer_waits
  else
    start_program "$demo" --record fifo
    wait_for "$LONG" "the logger never waited for the stalled reader" writer_waits
    kill -TERM "$APP_PID"
  fi
  wait_exit "$LONG"
  [ "$APP_STATUS" -eq 1 ] || fail "a stalled reader ($ending): exit status $APP_STATUS: $(cat "$E2E_TMP/app.err")"
  one_message "a stalled reader ($ending)" "fifo"
  grep -qF 'Chegaram ao arquivo' "$E2E_TMP/app.err" || fail "a stalled reader: $(cat "$E2E_TMP/app.err")"
  kill "$STALLED" 2>/dev/null || true
  echo "a stalled reader ($ending): status 1: $(cat "$E2E_TMP/app.err")"
done
rm -f fifo

# --- A reader that closes the pipe: status 0, however early it goes.
for n in 1 2 3 4 5; do
  set +o pipefail
  timeout "$LONG" "$demo" --record - --seconds 20 2>"$E2E_TMP/app.err" | true
  status=${PIPESTATUS[0]}
  timeout "$LONG" "$demo" --record - --seconds 20 2>>"$E2E_TMP/app.err" | head -n 2 >/dev/null
  status2=${PIPESTATUS[0]}
  set -o pipefail
  [ "$status" -eq 0 ] || fail "| true (run $n): exit status $status: $(cat "$E2E_TMP/app.err")"
  [ "$status2" -eq 0 ] || fail "| head -n 2 (run $n): exit status $status2: $(cat "$E2E_TMP/app.err")"
  [ ! -s "$E2E_TMP/app.err" ] || fail "a closed pipe: $(cat "$E2E_TMP/app.err")"
done

# --- Standard output closed: refused, status 1; a file is still written.
status=0
"$demo" --record - --seconds 0.3 >&- 2>"$E2E_TMP/app.err" || status=$?
[ "$status" -eq 1 ] || fail "--record - with standard output closed: exit status $status"
one_message "standard output closed" "saída padrão"
"$demo" --record closed.csv --seconds 0.3 >&- 2>&- || fail "--record FILE with standard output and error closed"
whole_csv closed.csv >/dev/null

# --- A file name that is not valid UTF-8 keeps its bytes, in any language.
for lang in C.UTF-8 C pt_BR.ISO-8859-1; do
  name=$'a\xe7b.csv'
  rm -f -- "$name" a*b.csv
  LANG=$lang LC_ALL=$lang "$demo" --record "$name" --seconds 0.2 2>"$E2E_TMP/app.err" ||
    fail "$lang: a name that is not UTF-8: $(cat "$E2E_TMP/app.err")"
  [ -f "$name" ] || fail "$lang: the file was made as: $(ls | grep '^a.*b\.csv$' | od -c | head -n 2)"
  whole_csv "$name" >/dev/null
done

# --- --record never takes an option for its file; one dash is one error.
status=0
"$demo" --record --port LPT1 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
[ "$status" -eq 2 ] || fail "--record --port: exit status $status"
[ ! -e --port ] && [ ! -e ./--port ] || fail "--record --port made a file named --port"
grep -qF -- "'--record'" "$E2E_TMP/app.err" || fail "--record --port: $(cat "$E2E_TMP/app.err")"
status=0
"$demo" -record x.csv >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
[ "$status" -eq 2 ] || fail "-record: exit status $status"
[ "$(grep -c 'opç' "$E2E_TMP/app.err")" -eq 1 ] || fail "-record: not one error: $(cat "$E2E_TMP/app.err")"
grep -qF -- "--record" "$E2E_TMP/app.err" || fail "-record: $(cat "$E2E_TMP/app.err")"
[ ! -e x.csv ] || fail "-record made a file"

# --- A port stored in small letters, as --port takes it.
mkdir -p "$XDG_CONFIG_HOME/tensiograf"
printf '[TMainScope]\nComboParalela_Text=lpt1\n' >"$XDG_CONFIG_HOME/tensiograf/tensio.log"
"$demo" --record lower.csv --seconds 0.2 2>"$E2E_TMP/app.err" || fail "a stored lpt1: $(cat "$E2E_TMP/app.err")"
whole_csv lower.csv >/dev/null
rm -f "$XDG_CONFIG_HOME/tensiograf/tensio.log"

# --- A time zone whose offset has seconds keeps them.
TZ=XST-1:30:30 "$demo" --record zone.csv --seconds 0.1 2>"$E2E_TMP/app.err" || fail "TZ: $(cat "$E2E_TMP/app.err")"
whole_csv zone.csv >/dev/null
sed -n 2p zone.csv | grep -q '^[^,]*+01:30:30,' || fail "TZ=XST-1:30:30: $(sed -n 2p zone.csv)"
echo "ok"
