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
scope_hash() { region_hash "$1" $((WX + 48)) $((cy + 8)) 473 200; }
text_hash() { region_hash "$1" $((WX + 232)) $((cy + 208)) 65 28; }
text0=$(text_hash "$shot")
# Running: Led1 lit and the voltage text off 0V.
running() {
  [ "$(pixel "$E2E_TMP/shot.png" $((WX + 448 + 8)) $((cy + 248 + 8)))" = 0,255,0 ] &&
    [ "$(text_hash "$E2E_TMP/shot.png")" != "$text0" ]
}
wait_shot "$E2E_LONG" running || fail "the display did not start: Led1 $(pixel "$E2E_TMP/shot.png" \
  $((WX + 448 + 8)) $((cy + 248 + 8))), the voltage text still 0V"
cp "$E2E_TMP/shot.png" "$E2E_TMP/run1.png"
scope1=$(scope_hash "$E2E_TMP/run1.png") text1=$(text_hash "$E2E_TMP/run1.png")
# Later: the trace moved on and the text follows the reading.
moved_on() {
  [ "$(scope_hash "$E2E_TMP/shot.png")" != "$scope1" ] && [ "$(text_hash "$E2E_TMP/shot.png")" != "$text1" ] &&
    [ "$(pixel "$E2E_TMP/shot.png" $((WX + 448 + 8)) $((cy + 248 + 8)))" = 0,255,0 ]
}
wait_shot "$E2E_LONG" moved_on || fail "the trace or the voltage text stopped"
cp "$E2E_TMP/shot.png" "$E2E_TMP/run2.png"

# The newest columns hold the trace in lime.
lime=$(convert "$E2E_TMP/run2.png" -crop "6x200+$((WX + 48 + 466))+$((cy + 8))" txt:- | grep -ci '#00FF00' || true)
[ "$lime" -gt 0 ] || fail "no trace in the newest columns"

alive
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "ok"
