#!/usr/bin/env bash
# What the logger costs recording and publishing a fast serial device: a
# board on a pseudo-terminal (tests/e2e's pty_feed) printing one reading a
# millisecond, then one every 10 ms for comparison, each recorded into a file
# and published to a mosquitto started here, for SECONDS. Prints, per rate,
# the readings recorded per second and the logger's CPU as a share of one
# core once started (all its threads, from /proc/PID/stat, after SETTLE
# seconds), and whether 1000 a second stays within 3 %.
#
# Usage: logger_serial_cost.sh BUILD_DIR [SECONDS] [SETTLE]   (defaults 20, 3)
set -euo pipefail

build=${1:?usage: logger_serial_cost.sh BUILD_DIR [SECONDS]}
seconds=${2:-20}
settle=${3:-3}
exe=$build/tensiograf
feed=$build/tests/e2e/pty_feed
for f in "$exe" "$feed"; do
    [ -x "$f" ] || { echo "not an executable: $f" >&2; exit 2; }
done
command -v mosquitto >/dev/null || { echo "mosquitto is not installed" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
    sleep 0.1
done

ticks=$(getconf CLK_TCK)
status=0
for period in 1 10; do
    "$feed" 1.25 "$period" >"$work/feed" &
    feedpid=$!
    pids+=($feedpid)
    for _ in $(seq 100); do [ -s "$work/feed" ] && break; sleep 0.05; done
    dev=$(head -n1 "$work/feed")
    csv="$work/rate$period.csv"
    "$exe" --record "$csv" --force --port "$dev" --publish "mqtt://127.0.0.1:$port/bench" \
        --seconds "$seconds" 2>"$work/err$period" &
    logger=$!
    # CPU while it runs, past its start-up (SETTLE seconds: loading, the
    # queues' first pages, the broker's connection; bench/startup.sh
    # measures that), to its last look before the end: utime + stime of
    # all threads, as the kernel counts them for the process.
    cpu=0 cpu0=
    launched=$(date +%s.%N)
    start=$launched end=$launched
    while kill -0 "$logger" 2>/dev/null; do
        if read -r -a stat <"/proc/$logger/stat" 2>/dev/null; then
            now=$(date +%s.%N)
            if [ -z "$cpu0" ] && python3 -c "import sys; sys.exit(0 if $now - $launched >= $settle else 1)"; then
                cpu0=$((stat[13] + stat[14])) start=$now
            fi
            cpu=$((stat[13] + stat[14])) end=$now
        fi
        sleep 0.2
    done
    cpu=$((cpu - ${cpu0:-0}))
    wait "$logger" || { echo "the logger failed: $(cat "$work/err$period")" >&2; status=1; }
    kill "$feedpid" 2>/dev/null || true
    lines=$(($(wc -l <"$csv") - 1))
    wall=$(python3 -c "print($end - $launched)")
    python3 - "$period" "$lines" "$cpu" "$ticks" "$start" "$end" "$wall" <<'PY'
import sys
period, lines, cpu, ticks, start, end, wall = sys.argv[1:]
measured = float(end) - float(start)
share = 100.0 * int(cpu) / int(ticks) / measured
print(f"every {period} ms: {int(lines) / float(wall):.0f} readings/s recorded and published, "
      f"logger CPU {share:.2f} % of one core over its last {measured:.1f} s")
if period == "1":
    print("target (1000/s within 3 % of one core):", "met" if share <= 3.0 else "NOT met")
PY
done
exit "$status"
