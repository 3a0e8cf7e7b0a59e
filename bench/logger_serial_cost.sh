#!/usr/bin/env bash
# What the logger costs recording and publishing a fast serial device: a
# board on a pseudo-terminal (tests/e2e's pty_feed) printing one reading a
# millisecond, then one every 10 ms for comparison, each recorded into a file
# and published to a mosquitto started here, for SECONDS. Prints, per rate,
# the readings recorded per second and the logger's CPU as a share of one
# core (all its threads, from /proc/PID/stat), and whether 1000 a second stays
# within 3 %.
#
# Usage: logger_serial_cost.sh BUILD_DIR [SECONDS]   (default 20)
set -euo pipefail

build=${1:?usage: logger_serial_cost.sh BUILD_DIR [SECONDS]}
seconds=${2:-20}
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
    # CPU from the moment the logger runs to its end (utime + stime of all
    # threads, as the kernel counts them for the process).
    cpu=0
    start=$(date +%s.%N)
    while kill -0 "$logger" 2>/dev/null; do
        if read -r -a stat <"/proc/$logger/stat" 2>/dev/null; then
            cpu=$((stat[13] + stat[14]))
        fi
        sleep 0.2
    done
    end=$(date +%s.%N)
    wait "$logger" || { echo "the logger failed: $(cat "$work/err$period")" >&2; status=1; }
    kill "$feedpid" 2>/dev/null || true
    lines=$(($(wc -l <"$csv") - 1))
    python3 - "$period" "$lines" "$cpu" "$ticks" "$start" "$end" <<'PY'
import sys
period, lines, cpu, ticks, start, end = sys.argv[1:]
wall = float(end) - float(start)
share = 100.0 * int(cpu) / int(ticks) / wall
print(f"every {period} ms: {int(lines) / wall:.0f} readings/s recorded and published, "
      f"logger CPU {share:.2f} % of one core over {wall:.1f} s")
if period == "1":
    print("target (1000/s within 3 % of one core):", "met" if share <= 3.0 else "NOT met")
PY
done
exit "$status"
