#!/usr/bin/env bash
# The logger, tensiograf --record, run for real with no display at all
# (DISPLAY and WAYLAND_DISPLAY unset): tensiograf-demo records about 300
# lines in 3 s at the shortest time base, one every 10 ms on average, with
# the display's volts for each reading, in the same format under pt_BR; a
# signal ends the file whole; standard output works; options left out come
# from tensio.log, which stays as it was; a port that cannot be claimed, a
# bad option and a file that cannot be written end with their messages and
# statuses and leave no file behind; a disk that fills up ends the file with
# whole lines (where tmpfs can be mounted).
# Usage: logger.sh TENSIOGRAF-DEMO TENSIOGRAF
source "$(dirname "$0")/lib.sh"
demo=$1 real=$2

unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$E2E_TMP/config"
export LANG=C.UTF-8 LC_ALL=
work="$E2E_TMP/work"
mkdir -p "$work"
cd "$work"

HEADER='time,seconds,reading,volts,range,gain,value,unit,qualifiers'
LINE='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}(:[0-9]{2})?,[0-9]+\.[0-9]{3},[0-9]{1,3},([0-9]+\.[0-9]{2}),(5|50),[0-9]+,\2,V,$'

# check_csv FILE RANGE GAIN: a header, whole well-formed lines, the volts of
# each reading as the display shows them on that range, the gain in force.
# Prints the number of lines.
check_csv() {
  local file=$1 range=$2 gain=$3
  [ -s "$file" ] || fail "$file is empty or missing"
  [ "$(head -n 1 "$file")" = "$HEADER" ] || fail "$file: header is '$(head -n 1 "$file")'"
  [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || fail "$file does not end with a whole line"
  ! grep -q $'\r' "$file" || fail "$file has CR line ends"
  local bad
  bad=$(tail -n +2 "$file" | grep -Ev "$LINE" | head -n 3 || true)
  [ -z "$bad" ] || fail "$file has malformed lines: $bad"
  # The display's volts: ((b x 5) x factor) / 255, 3 significant digits.
  awk -F, -v range="$range" -v gain="$gain" '
    NR == 1 { next }
    {
      factor = range == 5 ? 1.02 : 22.15
      v = $3 * 5 * factor / 255
      if ($5 != range) { print "range " $5 " on line " NR; exit 1 }
      if ($6 != gain) { print "gain " $6 " on line " NR; exit 1 }
      if (seen[$3] != "" && seen[$3] != $4) { print "reading " $3 " has volts " seen[$3] " and " $4; exit 1 }
      seen[$3] = $4
      tol = v < 10 ? 0.0051 : 0.051
      if ($4 - v > tol || v - $4 > tol) { print "reading " $3 ": volts " $4 ", expected about " v; exit 1 }
    }' "$file" >"$E2E_TMP/awk.out" || fail "$file: $(cat "$E2E_TMP/awk.out")"
  echo $(($(wc -l <"$file") - 1))
}

# mean_period_ms FILE: from the seconds column, first to last line.
mean_period_ms() {
  awk -F, 'NR == 2 { first = $2 } NR > 1 { last = $2; n++ } END { printf "%.4f", (last - first) * 1000 / (n - 1) }' "$1"
}

# The same readings give the same volts texts in both files.
same_volts() {
  local pairs1 pairs2 common
  pairs1=$(tail -n +2 "$1" | cut -d, -f3,4 | sort -u)
  pairs2=$(tail -n +2 "$2" | cut -d, -f3,4 | sort -u)
  common=$(comm -12 <(echo "$pairs1" | cut -d, -f1 | sort -u) <(echo "$pairs2" | cut -d, -f1 | sort -u) | wc -l)
  [ "$common" -gt 0 ] || fail "the two recordings share no reading"
  join -t, <(echo "$pairs1") <(echo "$pairs2") | awk -F, '$2 != $3 { print; bad = 1 } END { exit bad }' ||
    fail "the same reading got different volts in $1 and $2"
}

# --- 3 s at the shortest time base, in C and in the users' locales. The
# timer keeps a 10 ms grid, but a tick the machine could not run in time (a
# busy, shared machine; the sanitized build) is dropped, not made up, and
# each one adds 0.3 % to the mean. Here the time base is what counts: 10 %
# off still tells 10 ms from the next one, 20 ms; how regular the ticks are is
# measured by bench/bench_logger. A run is tried up to three times.
for lang in C.UTF-8 pt_BR.UTF-8 de_DE.UTF-8; do
  if [ "$lang" != C.UTF-8 ] && ! locale -a 2>/dev/null | grep -qi "^${lang%%.*}\.utf-\?8$"; then
    fail "the locale $lang is not generated here (scripts/lib.sh generates it)"
  fi
  out="run-$lang.csv"
  for attempt in 1 2 3; do
    rm -f "$out"
    status=0
    LANG=$lang LC_ALL=$lang "$demo" --record "$out" --interval 1 --seconds 3 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
    [ "$status" -eq 0 ] || fail "$lang: exit status $status: $(cat "$E2E_TMP/app.err")"
    [ ! -s "$E2E_TMP/app.out" ] || fail "$lang: something went to standard output"
    [ ! -s "$E2E_TMP/app.err" ] || fail "$lang: something went to standard error: $(cat "$E2E_TMP/app.err")"
    lines=$(check_csv "$out" 5 1)
    period=$(mean_period_ms "$out")
    echo "$lang: $lines lines, mean period $period ms"
    if [ "$lines" -ge 270 ] && [ "$lines" -le 305 ] &&
      awk -v p="$period" 'BEGIN { exit !(p >= 9.9 && p <= 11) }'; then
      break
    fi
    [ "$attempt" -lt 3 ] || fail "$lang: $lines lines in 3 s, mean period $period ms, three times off 10 ms by more than 10 %"
  done
done
same_volts run-C.UTF-8.csv run-pt_BR.UTF-8.csv
cmp -s <(head -n 1 run-C.UTF-8.csv) <(head -n 1 run-pt_BR.UTF-8.csv) || fail "the header differs under pt_BR"

# --- A signal ends the file whole, with status 0
for sig in TERM INT HUP; do
  out="signal-$sig.csv"
  start_program "$demo" --record "$out"
  deadline=$((SECONDS + E2E_LONG))
  while [ "$(cat "$out" 2>/dev/null | wc -l)" -lt 30 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "SIG$sig: the recording does not grow"
    kill -0 "$APP_PID" 2>/dev/null || fail "SIG$sig: the logger ended by itself"
    sleep 0.05
  done
  kill -s "$sig" "$APP_PID"
  wait_exit "$E2E_LONG"
  [ "$APP_STATUS" -eq 0 ] || fail "SIG$sig: exit status $APP_STATUS"
  lines=$(check_csv "$out" 5 1)
  echo "SIG$sig: $lines whole lines"
done

# --- Standard output, and a reader that has had enough
status=0
"$demo" --record - --seconds 0.5 >stdout.csv 2>"$E2E_TMP/app.err" || status=$?
[ "$status" -eq 0 ] || fail "--record -: exit status $status"
lines=$(check_csv stdout.csv 5 1)
[ "$lines" -ge 40 ] || fail "--record -: $lines lines in 0.5 s"
set +o pipefail
first=$(timeout 20 "$demo" --record - 2>"$E2E_TMP/app.err" | head -n 3)
set -o pipefail
[ "$(echo "$first" | head -n 1)" = "$HEADER" ] || fail "| head: '$first'"
[ ! -s "$E2E_TMP/app.err" ] || fail "| head: $(cat "$E2E_TMP/app.err")"

# --- Options left out come from tensio.log, which is only read
mkdir -p "$XDG_CONFIG_HOME/tensiograf"
settings="$XDG_CONFIG_HOME/tensiograf/tensio.log"
printf '[TMainScope]\r\nComboParalela_Text=LPT1\r\nTempo_Position=2\r\nlala_Value=4\r\nRadio5_Checked=False\r\nRadio50_Checked=True\r\n' >"$settings"
touch -d '2020-01-02 03:04:05' "$settings"
sum=$(md5sum <"$settings")
"$demo" --record stored.csv --seconds 1 2>"$E2E_TMP/app.err" || fail "with tensio.log: $(cat "$E2E_TMP/app.err")"
lines=$(check_csv stored.csv 50 4)
[ "$lines" -ge 40 ] && [ "$lines" -le 52 ] || fail "time base 2 from tensio.log: $lines lines in 1 s"
"$demo" --record given.csv --seconds 0.3 --range 5 --gain 2 --interval 1 2>"$E2E_TMP/app.err" ||
  fail "options over tensio.log: $(cat "$E2E_TMP/app.err")"
check_csv given.csv 5 2 >/dev/null
[ "$(md5sum <"$settings")" = "$sum" ] || fail "tensio.log was changed"
[ "$(stat -c %Y "$settings")" = "$(date -d '2020-01-02 03:04:05' +%s)" ] || fail "tensio.log was rewritten"
[ "$(ls -A "$XDG_CONFIG_HOME/tensiograf")" = tensio.log ] || fail "files beside tensio.log: $(ls -A "$XDG_CONFIG_HOME/tensiograf")"
rm -f "$settings"

# --- Ports that cannot be claimed: the message and the reason, status 2, no file
expect_no_port() {
  local what=$1
  shift
  local status=0
  "$@" --record noport.csv --seconds 1 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
  [ "$status" -eq 2 ] || fail "$what: exit status $status"
  grep -q 'Porta paralela não disponível, escolha outra\.' "$E2E_TMP/app.err" || fail "$what: no port message: $(cat "$E2E_TMP/app.err")"
  [ "$(wc -l <"$E2E_TMP/app.err")" -ge 2 ] || fail "$what: no reason given: $(cat "$E2E_TMP/app.err")"
  [ ! -e noport.csv ] || fail "$what: a file was left behind"
}
expect_no_port "demo LPT2 (held by another program)" "$demo" --port LPT2
expect_no_port "demo LPT3 (missing)" "$demo" --port LPT3
if [ -e /dev/parport0 ]; then
  echo "this machine has /dev/parport0: tensiograf's own port may be claimable, not checked"
else
  expect_no_port "tensiograf with no port" "$real"
  grep -q 'LPT1' "$E2E_TMP/app.err" || fail "the reason does not name LPT1: $(cat "$E2E_TMP/app.err")"
fi

# --- Bad options: the usage, status 2, no file
for args in "--record bad.csv --interval 0" "--record bad.csv --interval 31" "--record bad.csv --range 7" \
  "--record bad.csv --gain x" "--record bad.csv --seconds 2,5" "--bogus" "--record" "bad.csv" \
  "--port LPT1"; do
  status=0
  # shellcheck disable=SC2086
  "$demo" $args >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
  [ "$status" -eq 2 ] || fail "'$args': exit status $status"
  grep -q '^Uso:' "$E2E_TMP/app.err" || fail "'$args': no usage on standard error: $(cat "$E2E_TMP/app.err")"
  [ ! -s "$E2E_TMP/app.out" ] || fail "'$args': something went to standard output"
  [ ! -e bad.csv ] || fail "'$args': a file was left behind"
done

# --- --help and --version, for both programs
for exe in "$demo" "$real"; do
  name=$(basename "$exe")
  "$exe" --help >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || fail "$name --help failed"
  grep -q -- '--record ARQUIVO' "$E2E_TMP/app.out" || fail "$name --help: $(cat "$E2E_TMP/app.out")"
  [ "$("$exe" --version)" = "$name 2.0" ] || fail "$name --version: $("$exe" --version)"
done

# --- A file that cannot be written: why, status 1
for target in "$work/no-such-folder/x.csv" /dev/full; do
  status=0
  "$demo" --record "$target" --seconds 1 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
  [ "$status" -eq 1 ] || fail "$target: exit status $status"
  grep -qF "$target" "$E2E_TMP/app.err" || fail "$target: the message does not name it: $(cat "$E2E_TMP/app.err")"
done

# --- A disk that fills up: status 1, whole lines; also when the file is
# standard output, which is cut back to its last whole line too.
full="$E2E_TMP/full"
mkdir -p "$full"
if mount -t tmpfs -o size=16k tmpfs "$full" 2>/dev/null; then
  status=0
  "$demo" --record "$full/full.csv" --seconds 20 >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" || status=$?
  cp "$full/full.csv" full.csv || true
  rm -f "$full/full.csv"
  [ "$status" -eq 1 ] || fail "full disk: exit status $status"
  [ "$(wc -l <"$E2E_TMP/app.err")" -eq 1 ] || fail "full disk: not one message: $(cat "$E2E_TMP/app.err")"
  grep -qF "$full/full.csv" "$E2E_TMP/app.err" || fail "full disk: $(cat "$E2E_TMP/app.err")"
  lines=$(check_csv full.csv 5 1)
  echo "full disk: $lines whole lines, then: $(cat "$E2E_TMP/app.err")"

  status=0
  "$demo" --record - --seconds 20 >"$full/stdout.csv" 2>"$E2E_TMP/app.err" || status=$?
  cp "$full/stdout.csv" full-stdout.csv || true
  umount "$full"
  [ "$status" -eq 1 ] || fail "full disk, standard output: exit status $status"
  [ "$(wc -l <"$E2E_TMP/app.err")" -eq 1 ] || fail "full disk, standard output: $(cat "$E2E_TMP/app.err")"
  grep -qF "saída padrão" "$E2E_TMP/app.err" || fail "full disk, standard output: $(cat "$E2E_TMP/app.err")"
  lines=$(check_csv full-stdout.csv 5 1)
  echo "full disk, standard output: $lines whole lines"
else
  echo "tmpfs cannot be mounted here: the full-disk case was not run"
fi
echo "ok"
