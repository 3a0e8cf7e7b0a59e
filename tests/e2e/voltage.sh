#!/usr/bin/env bash
# The voltage and threshold texts in the user's language: tensiograf-demo with
# the display running shows its voltage readout in the fixed form (two
# decimals) with the locale's own decimal separator, and the threshold readout
# one step up reads 0.3 V the same way. Both are read from the edit boxes
# themselves, selected and copied as a user would, through the X clipboard.
# Usage: voltage.sh TENSIOGRAF-DEMO  (E2E_LANG, e.g. pt_BR.UTF-8; X desktops)
source "$(dirname "$0")/lib.sh"
exe=$1

start_desktop
can_place_windows || fail "this test reads the X clipboard and needs an X desktop"
export XDG_CONFIG_HOME="$E2E_TMP/config"
# The separator the C library's locale data gives this language.
sep=$(LC_ALL=$E2E_LANG locale decimal_point)
case "$E2E_LANG" in
pt_BR* | de_DE* | fr_FR*) [ "$sep" = "," ] || fail "$E2E_LANG gives the separator '$sep'" ;;
esac

start_main_window "$exe"

display_hash() {
  screenshot "$E2E_TMP/shot.png"
  region_hash "$E2E_TMP/shot.png" $((cx + 232)) $((cy + 208)) 65 28
}
start_text=$(display_hash)

# The display on, at its fastest time base (10 ms): a new text every tick.
click_at $((cx + 480 + 25)) $((cy + 360 + 30))
# wait_change TEXT WHAT: until the voltage text shows something else.
wait_change() {
  local deadline
  deadline=$(deadline_in "$E2E_LONG")
  while [ "$(display_hash)" = "$1" ]; do
    alive
    before "$deadline" || fail "$2"
    sleep 0.2
  done
}
wait_change "$start_text" "the voltage text never changed from 0V"
wait_change "$(display_hash)" "the voltage text changed once and then no more"
alive

# One step up of the threshold: 1 % to 6 % of 5 V.
click_at $((cx + 8 + 56 + 10)) $((cy + 312 + 32 + 6))
got=$(read_field $((cx + 8 + 16 + 20)) $((cy + 312 + 33 + 12))) || fail "could not copy the threshold text"
[ "$got" = "0${sep}3V" ] || fail "threshold text '$got', expected '0${sep}3V'"

# The slowest time base (30, by the keyboard on the track bar's handle) gives
# a copy time to happen between two ticks; a tick that clears the selection
# first leaves the clipboard alone, and the copy is tried again.
click_at $((cx + 265 + 7)) $((cy + 265 + 20))
keys End
text="" tries=0
while [ -z "$text" ]; do
  alive
  tries=$((tries + 1))
  [ "$tries" -le 10 ] || fail "could not copy the voltage text while the display runs"
  text=$(read_field $((cx + 232 + 32)) $((cy + 208 + 14)) 1) || text=""
done
re="^[0-9]{1,3}[${sep}][0-9]{2}V\$"
[[ "$text" =~ $re ]] || fail "voltage text '$text' is not in the form 1${sep}23V"
alive

close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "ok ($E2E_LANG: voltage $text after $tries copies, threshold $got)"
