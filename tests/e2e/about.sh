#!/usr/bin/env bash
# The About box opens modally from the menu "Sobre" over its tiled
# wallpaper, closes with "&OK", and opens again as the same box.
# Usage: about.sh TENSIOGRAF-DEMO TILE.BMP  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
exe=$1 tile=$2

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
start_main_window "$exe"

open_about() {
  menu_item "$win" j Return
  find_window "Sobre o Tensiograf" || fail "the About box did not open"
}

# Places no control covers show the 64 x 48 tile, repeated from the corner.
WALLPAPER="5,5 60,40 300,100 250,150 340,225 10,110 200,60"
wallpaper_shown() {
  local xy x y
  geometry "$about"
  [ "${WW}x${WH}" = "358x241" ] || return 1
  for xy in $WALLPAPER; do
    x=${xy%,*} y=${xy#*,}
    [ "$(pixel "$E2E_TMP/shot.png" $((WX + x)) $((WY + y)))" = "$(pixel "$tile" $((x % 64)) $((y % 48)))" ] || return 1
  done
}

about=$(open_about)
expect_title "$about" "Sobre o Tensiograf"
# Painted once it is laid out; the checks below say what differs if it never is.
wait_shot "$E2E_LONG" wallpaper_shown || true
geometry "$about"
[ "${WW}x${WH}" = "358x241" ] || fail "About client area ${WW}x${WH}"
for xy in $WALLPAPER; do
  x=${xy%,*} y=${xy#*,}
  expect_pixel "$E2E_TMP/shot.png" $((WX + x)) $((WY + y)) "$(pixel "$tile" $((x % 64)) $((y % 48)))" \
    "wallpaper at $x,$y"
done

focus "$about"
keys Return
window_gone "$about" || fail "OK did not close the box"

about2=$(open_about)
focus "$about2"
keys Return
window_gone "$about2" || fail "OK did not close the box the second time"
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "ok"
