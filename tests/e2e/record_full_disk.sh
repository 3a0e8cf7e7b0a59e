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

box=$(find_window "Tensiograf") || fail "no message when the disk filled up"
[ "$(count_windows "Tensiograf")" -eq 1 ] || fail "more than one message box"

# The display goes on behind the box, and the indicator has gone.
scope() { region_hash "$E2E_TMP/shot.png" $((WX + 48)) $((cy + 8)) 473 200; }
screenshot "$E2E_TMP/shot.png"
first=$(scope)
moved() { [ "$(scope)" != "$first" ]; }
wait_shot "$E2E_LONG" moved || fail "the display stopped"
red_gone() { ! red_in_menu_bar "$E2E_TMP/shot.png" "$win"; }
wait_shot "$E2E_LONG" red_gone || fail "the indicator still shows"

focus "$box"
keys Return
window_gone "$box" || fail "the message box did not close"
no_window "Tensiograf" 2 || fail "a second message box followed"
lines=$(check_recording "$file")
[ "$lines" -ge 100 ] || fail "only $lines lines on a 16 KB disk"
echo "$lines whole lines, $(stat -c %s "$file") bytes"

close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
[ ! -s "$E2E_TMP/app.err" ] || fail "standard error: $(cat "$E2E_TMP/app.err")"
echo "ok"
