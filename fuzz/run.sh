#!/usr/bin/env bash
# Builds the fuzz harnesses (clang, in their own tree) and runs each over
# its seed corpus and kept findings, then fuzzes each for a short time, two
# at a time. Any crash, hang, leak or wrong result fails the run; its input
# is left in BUILD/findings/ to be kept in fuzz/regressions/NAME/ once fixed.
#
#   fuzz/run.sh [SECONDS] [BUILD]     (SECONDS per harness, default 10; BUILD: build-fuzz/)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
seconds=${1:-10}
build=${2:-$top/build-fuzz}

CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTENSIOGRAF_FUZZ=ON -DTENSIOGRAF_SIGROK=OFF >/dev/null
cmake --build "$build" --target fuzz

harnesses=()
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] && harnesses+=("$(basename "$f")")
done
findings=$build/findings
rm -rf "$findings" "$build/fuzz-work"
mkdir -p "$findings"
options=(-rss_limit_mb=2048 -timeout=5 -print_final_stats=0)

run() {
  local h=$1 name=${1#fuzz_} work=$build/fuzz-work/${1#fuzz_} dict=() inputs=()
  mkdir -p "$work"
  for d in "$here/corpus/$name" "$here/regressions/$name"; do
    [ -d "$d" ] && inputs+=("$d")
  done
  [ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
  local log=$work.log
  {
    # The seeds and every input that ever broke it, once each.
    "$build/fuzz/$h" "${options[@]}" -runs=0 -artifact_prefix="$findings/$name-" "${inputs[@]}" &&
      # Then new inputs, from a scratch copy so the repository's corpus stays as it is.
      "$build/fuzz/$h" "${options[@]}" "${dict[@]}" -max_total_time="$seconds" \
        -artifact_prefix="$findings/$name-" "$work" "${inputs[@]}"
  } >"$log" 2>&1 && { echo "-- $h: $(grep -a 'DONE' "$log" | tail -1 | sed 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*//')"; return 0; }
  echo "-- $h: FOUND (log in $log)" >&2
  grep -aE 'ERROR|check failed|runtime error|SUMMARY' "$log" | head -5 >&2
  return 1
}

status=0
pids=()
for h in "${harnesses[@]}"; do
  run "$h" &
  pids+=($!)
  # Two at a time: the machine's cores.
  if [ ${#pids[@]} -ge 2 ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do
  wait "$p" || status=1
done
[ "$status" -eq 0 ] || echo "Inputs that broke a harness: $findings" >&2
exit "$status"
