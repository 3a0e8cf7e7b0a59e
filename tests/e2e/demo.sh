#!/usr/bin/env bash
# tensiograf-demo under a real X server: it claims the simulated LPT1 at
# start (LedComm lit, no port message), and switching the display on shows a
# moving trace and a changing voltage text.
# Usage: demo.sh TENSIOGRAF-DEMO  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
exe=$1

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
start_main_window "$exe"

shot="$E2E_TMP/start.png"
screenshot "$shot"
expect_pixel "$shot" $((WX + 448 + 8)) $((cy + 320 + 8)) 128,0,0 "LedComm lit"
expect_pixel "$shot" $((WX + 448 + 8)) $((cy + 248 + 8)) 192,192,192 "Led1 dark while stopped"

click_at $((WX + 480 + 25)) $((cy + 360 + 30)) # the on/off switch
sleep 1.5
alive
screenshot "$E2E_TMP/run1.png"
sleep 0.7
screenshot "$E2E_TMP/run2.png"
expect_pixel "$E2E_TMP/run2.png" $((WX + 448 + 8)) $((cy + 248 + 8)) 0,255,0 "Led1 lit while running"

scope1=$(region_hash "$E2E_TMP/run1.png" $((WX + 48)) $((cy + 8)) 473 200)
scope2=$(region_hash "$E2E_TMP/run2.png" $((WX + 48)) $((cy + 8)) 473 200)
[ "$scope1" != "$scope2" ] || fail "the trace does not move"
text1=$(region_hash "$E2E_TMP/run1.png" $((WX + 232)) $((cy + 208)) 65 28)
text2=$(region_hash "$E2E_TMP/run2.png" $((WX + 232)) $((cy + 208)) 65 28)
text0=$(region_hash "$shot" $((WX + 232)) $((cy + 208)) 65 28)
[ "$text1" != "$text0" ] || fail "the voltage text did not change from 0V"
[ "$text1" != "$text2" ] || fail "the voltage text does not follow the reading"

# The newest columns hold the trace in lime.
lime=$(convert "$E2E_TMP/run2.png" -crop "6x200+$((WX + 48 + 466))+$((cy + 8))" txt:- | grep -ci '#00FF00' || true)
[ "$lime" -gt 0 ] || fail "no trace in the newest columns"

alive
close_by_menu "$win"
wait_exit 10
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "ok"
