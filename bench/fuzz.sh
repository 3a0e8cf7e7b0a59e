#!/usr/bin/env bash
# Fuzzes each parser of outside input for a set time, one harness after the
# other, and prints per harness the executions, executions per second, the
# edges covered (cov) and the findings (inputs that crashed, hung, leaked or
# gave a wrong result, left in BUILD/findings/). The corpus each run grows is
# kept in BUILD/bench-corpus/NAME/, so later runs go on from it.
#
#   bench/fuzz.sh [SECONDS] [HARNESS...]   (SECONDS per harness, default 60; all harnesses by default)
#   RUNS=10000000 bench/fuzz.sh 3600 fuzz_ini   (stops at RUNS executions, or at SECONDS)
#   BUILD=dir: the fuzz tree (default build-fuzz/, built here when missing)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
seconds=${1:-60}
shift || true
build=${BUILD:-$top/build-fuzz}

CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTENSIOGRAF_FUZZ=ON -DTENSIOGRAF_SIGROK=OFF >/dev/null
cmake --build "$build" --target fuzz >/dev/null

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && harnesses+=("$(basename "$f")")
  done
fi
mkdir -p "$build/findings"
echo "== $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds} s a harness${RUNS:+, at most $RUNS runs}"
printf '%-22s %12s %10s %8s %9s\n' harness executions exec/s cov findings
for h in "${harnesses[@]}"; do
  name=${h#fuzz_}
  corpus=$build/bench-corpus/$name
  mkdir -p "$corpus"
  inputs=("$corpus")
  for d in "$top/fuzz/corpus/$name" "$top/fuzz/regressions/$name"; do
    [ -d "$d" ] && inputs+=("$d")
  done
  dict=()
  [ -f "$top/fuzz/$name.dict" ] && dict=(-dict="$top/fuzz/$name.dict")
  log=$build/bench-corpus/$name.log
  before=$(find "$build/findings" -name "$name-*" | wc -l)
  # -jobs=1 -workers=1: one process, the figures are its own.
  "$build/fuzz/$h" -rss_limit_mb=2048 -timeout=5 -max_total_time="$seconds" ${RUNS:+-runs=$RUNS} \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="$build/findings/$name-" "${inputs[@]}" \
    >"$log" 2>&1 || true
  after=$(find "$build/findings" -name "$name-*" | wc -l)
  runs=$(grep -a 'stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -1)
  rate=$(grep -a 'stat::average_exec_per_sec' "$log" | awk '{print $2}' | tail -1)
  cov=$(grep -aoE 'cov: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  printf '%-22s %12s %10s %8s %9s\n' "$h" "${runs:-?}" "${rate:-?}" "${cov:-?}" "$((after - before))"
done
