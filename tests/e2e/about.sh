#!/usr/bin/env bash
# The About box opens modally from the menu "Sobre" over its tiled
# wallpaper, closes with "&OK", and opens again as the same box.
# Usage: about.sh TENSIOGRAF-DEMO TILE.BMP  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
exe=$1 tile=$2

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
start_program "$exe"
win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"

open_about() {
  focus "$win"
  keys alt+j
  sleep 0.3
  keys Return
  find_window "Sobre o Tensiograf" 10 || fail "the About box did not open"
}

about=$(open_about)
expect_title "$about" "Sobre o Tensiograf"
sleep 0.5
geometry "$about"
[ "${WW}x${WH}" = "358x241" ] || fail "About client area ${WW}x${WH}"
shot="$E2E_TMP/about.png"
screenshot "$shot"
# Places no control covers show the 64 x 48 tile, repeated from the corner.
for xy in 5,5 60,40 300,100 250,150 340,225 10,110 200,60; do
  x=${xy%,*} y=${xy#*,}
  want=$(pixel "$tile" $((x % 64)) $((y % 48)))
  expect_pixel "$shot" $((WX + x)) $((WY + y)) "$want" "wallpaper at $x,$y"
done

focus "$about"
keys Return
sleep 0.5
no_window "Sobre o Tensiograf" 1 || fail "OK did not close the box"

about2=$(open_about)
focus "$about2"
keys Return
no_window "Sobre o Tensiograf" 1 || fail "OK did not close the box the second time"
close_by_menu "$win"
wait_exit 10
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "ok"
