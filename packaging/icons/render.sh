#!/usr/bin/env bash
# Renders tensiograf.svg into the PNG sizes of the hicolor icon theme, next
# to it under hicolor/. Run it after changing the picture and commit the
# results; the build only copies them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"
install_missing librsvg2-bin

for size in 16 22 24 32 48 64 128 256 512; do
  dir="$here/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$dir/tensiograf.png" "$here/tensiograf.svg"
done
