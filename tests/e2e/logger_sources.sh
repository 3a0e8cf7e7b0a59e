#!/usr/bin/env bash
# The logger on other sources, for real and with no display: --list-ports
# names libsigrok's demo device; A1 of the demo device recorded under pt_BR
# gives the sine's values with a point, in volts, with no byte; a serial line
# (a pseudo-terminal a board prints on) is recorded with label=A1, and when
# the board goes away the logger says so once and runs on to its end, with
# status 0; a source that cannot be opened and a malformed name leave no file
# and end with status 2.
# Usage: logger_sources.sh TENSIOGRAF-DEMO PTY_FEED
source "$(dirname "$0")/lib.sh"
demo=$1 feed=$2

unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$E2E_TMP/config"
work="$E2E_TMP/work"
mkdir -p "$work"
cd "$work"
HEADER='time,seconds,reading,volts,range,gain,value,unit,qualifiers'
TIME='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}(:[0-9]{2})?,[0-9]+\.[0-9]{3}'

# --- What the scan finds
"$demo" --list-ports >ports.txt 2>"$E2E_TMP/app.err" || fail "--list-ports: $(cat "$E2E_TMP/app.err")"
grep -qP '^demo:channel=A1\tDemo device, canal A1 \(libsigrok\)$' ports.txt || fail "--list-ports: $(cat ports.txt)"

# --- A1 of the demo device, under pt_BR: the file keeps its point
locale -a 2>/dev/null | grep -qi '^pt_BR\.utf-\?8$' || fail "pt_BR.UTF-8 is not generated here (scripts/lib.sh does it)"
status=0
LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$demo" --record seno.csv --port demo:channel=A1 --range 50 --gain 2 \
  --interval 1 --seconds 2 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
[ "$status" -eq 0 ] || fail "demo device: exit status $status"
[ ! -s "$E2E_TMP/app.err" ] || fail "demo device: $(cat "$E2E_TMP/app.err")"
[ "$(head -n 1 seno.csv)" = "$HEADER" ] || fail "header: $(head -n 1 seno.csv)"
bad=$(tail -n +2 seno.csv | grep -Ev "^$TIME,,-?[0-9]+\.[0-9]{2,4},50,2,-?[0-9]+\.[0-9]{4},V,DC$" | head -n 3 || true)
[ -z "$bad" ] || fail "demo device: malformed lines: $bad"
# The volts are the value as the field shows it: as many of its 4 decimals
# as fit 6 characters (-10.00 for -10.0000).
awk -F, 'NR > 1 { for (d = 4; d >= 0; d--) { s = sprintf("%.*f", d, $7); if (s ~ /^-0\.0+$/) s = substr(s, 2);
    if (length(s) <= 6) break }
    if (s != $4) { print "volts " $4 " for the value " $7; exit 1 } }' seno.csv >"$E2E_TMP/awk.out" ||
  fail "demo device: $(cat "$E2E_TMP/awk.out")"
# Every value is one of the sine's 20 samples, and they go round it.
awk -F, 'BEGIN { for (k = 0; k < 20; k++) { v = sprintf("%.4f", 10 * sin(2 * 3.14159265358979 * k / 20));
    if (v == "-0.0000") v = "0.0000"; sine[v] = 1 } }
  NR > 1 { if (!($7 in sine)) { print "not on the sine: " $0; exit 1 } seen[$7] = 1; n++ }
  END { c = 0; for (v in seen) c++; if (c < 11) { print "only " c " values in " n " lines"; exit 1 } }' seno.csv \
  >"$E2E_TMP/awk.out" || fail "demo device: $(cat "$E2E_TMP/awk.out")"
lines=$(($(wc -l <seno.csv) - 1))
[ "$lines" -ge 50 ] || fail "demo device: $lines lines in 2 s at 10 ms"
echo "demo device: $lines lines on the sine"

# --- A board on a serial line, unplugged half-way
coproc FEED { exec "$feed" "A0:0.50 A1:3.27" 20; }
E2E_PIDS+=("$FEED_PID")
read -r -t 20 pty <&"${FEED[0]}" || fail "pty_feed gave no device"
start_program "$demo" --record serial.csv --port "$pty:label=A1" --seconds 600
deadline=$((SECONDS + E2E_LONG))
while [ "$(cat serial.csv 2>/dev/null | wc -l)" -lt 20 ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the serial line's recording does not grow: $(cat "$E2E_TMP/app.err")"
  alive
  sleep 0.05
done
kill "$FEED_PID"
wait_for "$E2E_LONG" "no message when the board went away" grep -qF "$pty" "$E2E_TMP/app.err"
# The lines taken before the loss reach the file within moments; after it
# none is taken, so the file stops growing while the logger runs on (a line
# every 10 ms would never leave it still for half a second).
still() {
  local a
  a=$(wc -l <serial.csv)
  sleep 0.5
  [ "$(wc -l <serial.csv)" -eq "$a" ]
}
wait_for "$E2E_LONG" "lines were recorded after the board went away" still
alive
kill -TERM "$APP_PID"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "serial line: exit status $APP_STATUS"
[ "$(grep -cF "$pty" "$E2E_TMP/app.err")" -eq 1 ] || fail "not one message: $(cat "$E2E_TMP/app.err")"
bad=$(tail -n +2 serial.csv | grep -Ev "^$TIME,,3\.27,5,1,3\.27,V,$" | head -n 3 || true)
[ -z "$bad" ] || fail "serial line: malformed lines: $bad"
echo "serial line: $(($(wc -l <serial.csv) - 1)) lines, then: $(cat "$E2E_TMP/app.err")"

# --- Sources that cannot be opened, names that are not names: status 2, no file
# The terminal is never a source: refused before it is touched.
for port in /dev/tensiograf-no-such-port no-such-driver "/dev/null:baud=12" "Demo" /dev/tty /dev/console; do
  status=0
  "$demo" --record bad.csv --port "$port" --seconds 1 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
  [ "$status" -eq 2 ] || fail "--port $port: exit status $status"
  [ -s "$E2E_TMP/app.err" ] || fail "--port $port: no message"
  [ ! -e bad.csv ] || fail "--port $port: a file was left behind"
done
echo "ok"
