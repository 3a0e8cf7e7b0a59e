#!/usr/bin/env bash
# tensiograf on a real desktop: with no parallel port here the port message
# comes first, titled "Tensiograf"; then the main window, titled
# "Tensiograf 2.0", shows the scope's black picture with its red baseline and
# green grid, and Alt+A, S closes it with status 0. libmosquitto and OpenSSL
# are not loaded.
# Usage: startup.sh TENSIOGRAF  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
exe=$1

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
start_program "$exe"

box=$(find_window "Tensiograf") || fail "the port message box did not appear"
expect_title "$box" "Tensiograf"
focus "$box"
keys Return
window_gone "$box" || fail "the message box stayed open"

win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
expect_title "$win" "Tensiograf 2.0"
# The scope drawn: its baseline in red.
scope_drawn() {
  geometry "$win"
  menu=$((WH - 432))
  sx=$((WX + 48)) sy=$((WY + menu + 8))
  [ "$(pixel "$E2E_TMP/shot.png" $((sx + 100)) $((sy + 198)))" = 255,0,0 ]
}
wait_shot "$E2E_LONG" scope_drawn || true
geometry "$win"
menu=$((WH - 432))
[ "$menu" -gt 0 ] && [ "$menu" -lt 60 ] || fail "unexpected client area ${WW}x${WH}"
sx=$((WX + 48)) sy=$((WY + menu + 8))
shot="$E2E_TMP/shot.png"
# Main window settings: 473 x 200, baseline 1 % on row 198, grid every 10 px.
expect_pixel "$shot" $((sx + 100)) $((sy + 198)) 255,0,0 "baseline"
expect_pixel "$shot" $((sx + 3)) $((sy + 198)) 255,0,0 "baseline at the left"
expect_pixel "$shot" $((sx + 100)) $((sy + 188)) 0,128,0 "grid row above the baseline"
expect_pixel "$shot" $((sx + 100)) $((sy + 8)) 0,128,0 "top grid row"
expect_pixel "$shot" $((sx + 472)) $((sy + 50)) 0,128,0 "right grid column"
expect_pixel "$shot" $((sx + 462)) $((sy + 55)) 0,128,0 "grid column"
expect_pixel "$shot" $((sx + 100)) $((sy + 50)) 0,0,0 "background"
expect_pixel "$shot" $((sx + 100)) $((sy + 199)) 0,0,0 "below the baseline"

# libmosquitto and OpenSSL wait until publishing or a remote bench needs them.
! grep -E 'libmosquitto|libssl|libcrypto' "/proc/$APP_PID/maps" >/dev/null ||
  fail "the MQTT and TLS libraries were loaded at start-up"

close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
[ -f "$XDG_CONFIG_HOME/tensiograf/tensio.log" ] || fail "no settings file written on closing"
echo "ok"
