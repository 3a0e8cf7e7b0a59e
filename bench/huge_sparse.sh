#!/usr/bin/env bash
# tensiograf --stats on 20 GB sparse files (made with truncate, taking no
# room): without a header (refused), with a header and nothing after it,
# and with readings on both sides of the hole. Each read for what it holds
# should take well under 2 s; prints the times, asserts nothing.
#
#   bench/huge_sparse.sh [BUILD] [DIR]   (BUILD: build/, DIR: a temporary folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
dir=${2:-$(mktemp -d)}
header='time,seconds,reading,volts,range,gain,value,unit,qualifiers'
line() { printf '2026-05-02T14:03:07.%03d-03:00,0.%03d,,,5,1,2.5,V,\n' "$1" "$1"; }

run() {
  local what=$1 file=$2 start end
  start=${EPOCHREALTIME/[.,]/}
  "$build/tensiograf" --stats "$file" >/dev/null 2>&1 || true
  end=${EPOCHREALTIME/[.,]/}
  printf '%-40s %6d ms   (goal: under 2000 ms)\n' "$what" $(((end - start) / 1000))
}

rm -f "$dir/a.csv" "$dir/b.csv" "$dir/c.csv"
truncate -s 20G "$dir/a.csv"
printf '%s\n' "$header" >"$dir/b.csv"
truncate -s 20G "$dir/b.csv"
{ printf '%s\n' "$header"; line 10; line 20; } >"$dir/c.csv"
truncate -s 20G "$dir/c.csv"
{ printf '\n'; line 30; } >>"$dir/c.csv"
run "20 GB, no header" "$dir/a.csv"
run "20 GB, a header, then a hole" "$dir/b.csv"
run "20 GB, readings around a hole" "$dir/c.csv"
rm -f "$dir/a.csv" "$dir/b.csv" "$dir/c.csv"
