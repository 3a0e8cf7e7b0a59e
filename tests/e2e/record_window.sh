#!/usr/bin/env bash
# Recording from the window of tensiograf-demo under a real X server: the
# menu's "Gravar medidas..." asks for a file and starts recording, the red
# indicator shows in the menu bar while the title stays "Tensiograf 2.0",
# the running display adds a line per tick, and both ways of ending the
# program, Alt+A, S and SIGTERM (log-out), leave the file whole with status
# 0 and the settings file with its twelve keys.
# Usage: record_window.sh TENSIOGRAF-DEMO
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/record_lib.sh"
exe=$1

start_xvfb
export XDG_CONFIG_HOME="$E2E_TMP/config"
files="$E2E_TMP/files"
mkdir -p "$files"

for ending in menu sigterm; do
  start_main_window "$exe"
  screenshot "$E2E_TMP/before.png"
  red_in_menu_bar "$E2E_TMP/before.png" "$win" && fail "the indicator shows before recording"

  file="$files/medidas-$ending.csv"
  record_from_menu "$win" "$file"
  [ -f "$file" ] || fail "no file after the dialog: $(cat "$E2E_TMP/app.err")"
  sleep 0.3
  screenshot "$E2E_TMP/recording.png"
  red_in_menu_bar "$E2E_TMP/recording.png" "$win" || fail "no red indicator while recording"
  find_window "Tensiograf 2.0" 1 >/dev/null || fail "the window's title changed"
  geometry "$win"
  [ "$((WY + WH - 432))" -eq "$cy" ] || fail "the client area moved"

  click_at $((WX + 480 + 25)) $((cy + 360 + 30)) # the on/off switch
  sleep 1.5
  lines=$(check_recording "$file")
  [ "$lines" -ge 50 ] || fail "$lines lines after 1.5 s of display at 10 ms"

  if [ "$ending" = menu ]; then
    focus "$win"
    keys alt+a
    sleep 0.3
    keys s
  else
    kill -TERM "$APP_PID"
  fi
  wait_exit 10
  [ "$APP_STATUS" -eq 0 ] || fail "$ending: exit status $APP_STATUS"
  lines=$(check_recording "$file")
  keys=$(grep -c '=' "$XDG_CONFIG_HOME/tensiograf/tensio.log")
  [ "$keys" -eq 12 ] || fail "tensio.log has $keys keys"
  echo "$ending: $lines whole lines"
done
echo "ok"
