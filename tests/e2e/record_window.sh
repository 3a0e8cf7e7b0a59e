#!/usr/bin/env bash
# Recording from the window of tensiograf-demo under a real X server: the
# menu's "Gravar medidas..." asks for a file and starts recording, the red
# indicator shows in the menu bar while the title stays "Tensiograf 2.0",
# the running display adds a line per tick, and both ways of ending the
# program, Alt+A, S and SIGTERM (log-out), leave the file whole with status
# 0 and the settings file with its twelve keys. The recording's folder
# deleted while it runs ends the recording with one message box, the
# indicator goes, and the display goes on.
# Usage: record_window.sh TENSIOGRAF-DEMO
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/record_lib.sh"
exe=$1

start_xvfb
export XDG_CONFIG_HOME="$E2E_TMP/config"
files="$E2E_TMP/files"
mkdir -p "$files"

red_shown() { red_in_menu_bar "$E2E_TMP/shot.png" "$win"; }
red_gone() { ! red_in_menu_bar "$E2E_TMP/shot.png" "$win"; }

for ending in menu sigterm deleted; do
  start_main_window "$exe"
  screenshot "$E2E_TMP/before.png"
  red_in_menu_bar "$E2E_TMP/before.png" "$win" && fail "the indicator shows before recording"

  folder="$files/$ending"
  mkdir -p "$folder"
  file="$folder/medidas.csv"
  record_from_menu "$win" "$file"
  [ -f "$file" ] || fail "no file after the dialog: $(cat "$E2E_TMP/app.err")"
  wait_shot "$E2E_LONG" red_shown || fail "no red indicator while recording"
  find_window "Tensiograf 2.0" 1 >/dev/null || fail "the window's title changed"
  geometry "$win"
  [ "$((WY + WH - 432))" -eq "$cy" ] || fail "the client area moved"

  click_at $((WX + 480 + 25)) $((cy + 360 + 30)) # the on/off switch
  wait_recording "$file" 50
  lines=$(check_recording "$file")

  case "$ending" in
  menu) close_by_menu "$win" ;;
  sigterm) kill -TERM "$APP_PID" ;;
  deleted)
    rm -rf "$folder"
    box=$(find_window "Tensiograf") || fail "no message when the folder was deleted"
    [ "$(count_windows "Tensiograf")" -eq 1 ] || fail "more than one message box"
    wait_shot "$E2E_LONG" red_gone || fail "the indicator still shows"
    # The display goes on behind the box.
    scope() { region_hash "$E2E_TMP/shot.png" $((WX + 48)) $((cy + 8)) 473 200; }
    screenshot "$E2E_TMP/shot.png"
    first=$(scope)
    moved() { [ "$(scope)" != "$first" ]; }
    wait_shot "$E2E_LONG" moved || fail "the display stopped"
    focus "$box"
    keys Return
    window_gone "$box" || fail "the message box did not close"
    no_window "Tensiograf" 2 || fail "a second message box followed"
    close_by_menu "$win"
    ;;
  esac
  wait_exit "$E2E_LONG"
  [ "$APP_STATUS" -eq 0 ] || fail "$ending: exit status $APP_STATUS"
  if [ "$ending" != deleted ]; then
    lines=$(check_recording "$file")
  fi
  keys=$(grep -c '=' "$XDG_CONFIG_HOME/tensiograf/tensio.log")
  [ "$keys" -eq 12 ] || fail "tensio.log has $keys keys"
  echo "$ending: $lines whole lines"
done
echo "ok"
