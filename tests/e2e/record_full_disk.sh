#!/usr/bin/env bash
# A recording from the window of tensiograf-demo onto a disk that fills up
# (a 16 KB tmpfs), in pt_BR: one message box (its text, naming the file and
# the reason, is checked by the window's unit tests), the display goes on
# while it is open, the indicator goes away, no second box follows, and the
# file holds whole lines only. Needs to mount a tmpfs (as root); skips where
# that is not allowed.
# Usage: record_full_disk.sh TENSIOGRAF-DEMO
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/record_lib.sh"
exe=$1

full="$E2E_TMP/full"
mkdir -p "$full"
if ! mount -t tmpfs -o size=16k,mode=0777 tmpfs "$full" 2>"$E2E_TMP/mount.err"; then
  echo "SKIP: cannot mount a tmpfs here: $(cat "$E2E_TMP/mount.err")"
  exit 77
fi
unmount() {
  if mountpoint -q "$full"; then umount "$full" || umount -l "$full"; fi
}
trap 'unmount; e2e_cleanup' EXIT

start_xvfb
export XDG_CONFIG_HOME="$E2E_TMP/config"
export XDG_RUNTIME_DIR="$E2E_TMP/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export LANG=pt_BR.UTF-8
locale -a | grep -qix 'pt_BR.utf8' || fail "the locale pt_BR.UTF-8 is not generated here"
start_main_window "$exe"

file="$full/medidas.csv"
record_from_menu "$win" "$file"
[ -f "$file" ] || fail "no file after the dialog: $(cat "$E2E_TMP/app.err")"
click_at $((WX + 480 + 25)) $((cy + 360 + 30)) # the on/off switch: about 50 bytes a line, 100 lines a second

box=$(find_window "Tensiograf" 30) || fail "no message when the disk filled up"
[ "$(xdotool search --onlyvisible --name '^Tensiograf$' | wc -l)" -eq 1 ] || fail "more than one message box"

# The display goes on behind the box.
shot1="$E2E_TMP/open1.png" shot2="$E2E_TMP/open2.png"
screenshot "$shot1"
sleep 0.7
screenshot "$shot2"
[ "$(region_hash "$shot1" $((WX + 48)) $((cy + 8)) 473 200)" != \
  "$(region_hash "$shot2" $((WX + 48)) $((cy + 8)) 473 200)" ] || fail "the display stopped"
red_in_menu_bar "$shot2" "$win" && fail "the indicator still shows"

focus "$box"
keys Return
no_window "Tensiograf" 2 || fail "a second message box followed"
lines=$(check_recording "$file")
[ "$lines" -ge 100 ] || fail "only $lines lines on a 16 KB disk"
echo "$lines whole lines, $(stat -c %s "$file") bytes"

focus "$win"
keys alt+a
sleep 0.3
keys s
wait_exit 10
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
[ ! -s "$E2E_TMP/app.err" ] || fail "standard error: $(cat "$E2E_TMP/app.err")"
echo "ok"
