#!/usr/bin/env bash
# The logger as a system service: systemd-analyze accepts the template unit;
# the unit's own ExecStart line, run with the instance's settings file and
# the simulated port, tells a service manager's socket READY=1, pings the
# watchdog while it ticks, stops pinging while the process is stopped
# (SIGSTOP) and pings again once it goes on (SIGCONT), and tells STOPPING=1
# at its end; its messages carry the journal's priorities only when
# standard error is the journal's stream.
# Usage: logger_service.sh TENSIOGRAF-DEMO UNIT-FILE (the unit's source, with
# @BINDIR@ where the installation puts the program)
source "$(dirname "$0")/lib.sh"
demo=$1 unit=$2
here=$(cd "$(dirname "$0")" && pwd)

unset DISPLAY WAYLAND_DISPLAY NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID JOURNAL_STREAM
export XDG_CONFIG_HOME="$E2E_TMP/config"
export LANG=${E2E_LANG:-C.UTF-8} LC_ALL=
LONG=60
instance=bancada1
etc="$E2E_TMP/etc/tensiograf"
work="$E2E_TMP/state"
mkdir -p "$etc" "$work"

# The unit, as systemd reads it: no warning, no error. A container without
# a working systemd-analyze skips this part alone.
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed: the unit is not verified here"
else
  mkdir -p "$E2E_TMP/units"
  sed "s|@BINDIR@/tensiograf|$demo|" "$unit" >"$E2E_TMP/units/tensiograf-logger@.service"
  if verify=$(systemd-analyze verify --man=no "$E2E_TMP/units/tensiograf-logger@$instance.service" 2>&1); then
    [ -z "$verify" ] || fail "systemd-analyze verify warns about the unit: $verify"
  elif grep -qiE 'bus|permission|not booted|container' <<<"$verify"; then
    echo "systemd-analyze cannot run here ($verify): the unit is not verified"
  else
    fail "systemd-analyze verify refuses the unit: $verify"
  fi
fi

# The ExecStart line, with the instance's name, the built program and the
# test's settings folder: split at blanks as systemd does (it holds no quotes).
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$(grep -c '^ExecStart=' "$unit")" -eq 1 ] || fail "the unit has not exactly one ExecStart"
[[ "$exec_line" != *[\"\'\$]* ]] || fail "the ExecStart line quotes or expands: $exec_line"
exec_line=${exec_line//%i/$instance}
exec_line=${exec_line//@BINDIR@\/tensiograf/$demo}
exec_line=${exec_line//\/etc\/tensiograf/$etc}
read -r -a command <<<"$exec_line"
[ "${command[0]}" = "$demo" ] || fail "ExecStart does not start the installed tensiograf: $exec_line"

cat >"$etc/$instance.conf" <<'CONF'
# The simulated front end's LPT1, a file per day.
FILE=b1-%Y-%m-%d.csv
PORT=LPT1
INTERVAL=1
RANGE=5
GAIN=1
CONF

# The service manager's socket: the pings at most every 200 ms, a silence
# told after 1 s.
socket="$E2E_TMP/notify.sock"
notes="$E2E_TMP/notes"
python3 "$here/notify_listen.py" "$socket" "$notes" 1.0 &
E2E_PIDS+=($!)
wait_for 10 "the notification socket is ready" grep -qx LISTENING "$notes"

count() { grep -c "$1" "$notes" || true; }
at_least() { [ "$(count "$1")" -ge "$2" ]; }
# after LINE PATTERN: a message after the notes' line LINE.
after() { tail -n +$(($1 + 1)) "$notes" | grep -q "$2"; }

(cd "$work" && exec env NOTIFY_SOCKET="$socket" WATCHDOG_USEC=400000 "${command[@]}") \
  >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" &
pid=$!
E2E_PIDS+=($pid)
wait_for $LONG "READY=1" grep -q 'READY=1' "$notes"
grep 'READY=1' "$notes" | grep -q 'STATUS=Gravando em' || fail "READY=1 without the status: $(cat "$notes")"
wait_for $LONG "three watchdog pings" at_least '^WATCHDOG=1$' 3
running_quiet=$(count '^QUIET$')

# Stopped, the process pings no more, and the silence is told; once it goes
# on, the pings come back.
kill -STOP "$pid"
wait_for 10 "a silence while stopped" at_least '^QUIET$' $((running_quiet + 1))
silence=$(grep -n '^QUIET$' "$notes" | tail -n 1 | cut -d: -f1)
kill -CONT "$pid"
wait_for 10 "the pings coming back" after "$silence" '^WATCHDOG=1$'

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the logger ended with status $status"
grep -q 'STOPPING=1' "$notes" || fail "no STOPPING=1: $(cat "$notes")"
files=("$work"/b1-*.csv)
[ -f "${files[0]}" ] || fail "no day's file in the state folder: $(ls "$work")"
[ "$(head -n 1 "${files[0]}")" = 'time,seconds,reading,volts,range,gain,value,unit,qualifiers' ] ||
  fail "${files[0]} has no header"
[[ "$(basename "${files[0]}")" =~ ^b1-[0-9]{4}-[0-9]{2}-[0-9]{2}\.csv$ ]] || fail "the day's file is ${files[0]}"
[ ! -s "$E2E_TMP/app.err" ] || fail "the logger wrote to standard error"

# Messages: the priority prefix only for the journal's stream.
sed -i 's/^GAIN=1$/GAIN=11/' "$etc/$instance.conf"
stream=$(stat -c '%d:%i' "$E2E_TMP/app.err")
status=0
(cd "$work" && exec env JOURNAL_STREAM="$stream" "${command[@]}") >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" ||
  status=$?
[ "$status" -eq 2 ] || fail "a wrong setting ended with status $status"
head -n 1 "$E2E_TMP/app.err" | grep -q '^<3>.*--gain' || fail "no error priority for the journal: $(cat "$E2E_TMP/app.err")"
grep -v '^<[0-9]>' "$E2E_TMP/app.err" && fail "a line without its priority for the journal"
(cd "$work" && exec env JOURNAL_STREAM="1:2" "${command[@]}") >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || true
grep -q '^<' "$E2E_TMP/app.err" && fail "a priority on a standard error that is not the journal's: $(cat "$E2E_TMP/app.err")"
echo ok
