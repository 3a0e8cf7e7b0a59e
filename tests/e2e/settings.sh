#!/usr/bin/env bash
# Settings survive a restart: the first close writes the twelve keys in
# order; a seeded file is restored into the controls and written back; a
# settings folder that cannot be written shows the error box on closing and
# again when the window is destroyed, and the program still ends.
# The window's place is restored and written back where the program can
# place its window (X, with or without a window manager): the same client
# area, so a frame never makes it creep from one start to the next.
# Usage: settings.sh TENSIOGRAF TENSIOGRAF-DEMO  (desktop and language: see lib.sh)
source "$(dirname "$0")/lib.sh"
real=$1 demo=$2

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
ini="$XDG_CONFIG_HOME/tensiograf/tensio.log"

# -- First start with no file, then close.
start_program "$real"
box=$(find_window "Tensiograf") || fail "the port message did not appear"
focus "$box"
keys Return
window_gone "$box" || fail "the port message did not close"
win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
[ -f "$ini" ] || fail "no settings file"
screen=$(xdpyinfo | awk '/dimensions:/ { print $2 }')
keys_found=$(sed -n 's/=.*//p' "$ini" | tr '\n' ' ')
expected="Flags ShowCmd MinMaxPos($screen) MinMaxPos NormPos($screen) NormPos Visible ComboParalela_Text Tempo_Position lala_Value Radio5_Checked Radio50_Checked "
[ "$keys_found" = "$expected" ] || fail "keys: '$keys_found', expected '$expected'"
[ "$(head -n 1 "$ini" | tr -d '\r')" = "[TMainScope]" ] || fail "section header: $(head -n 1 "$ini")"
for kv in ShowCmd=1 Visible=0 ComboParalela_Text=LPT1 Tempo_Position=1 lala_Value=1 Radio5_Checked=True Radio50_Checked=False; do
  grep -qx "$kv" "$ini" || fail "missing $kv in: $(cat "$ini")"
done

# -- A seeded file: the values are restored into the controls and written back.
cat >"$ini" <<INI
[TMainScope]
ComboParalela_Text=LPT4
Tempo_Position=45
lala_Value=palavra
Radio5_Checked=True
Radio50_Checked=true
NormPos=100,80,679,560
; a comment that must survive
INI
start_program "$demo"
box=$(find_window "Tensiograf") || fail "LPT4 did not bring the port message"
focus "$box"
keys Return
window_gone "$box" || fail "the port message did not close"
win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
# Restored: the stored place and width (the place where the program can put
# its window).
restored() {
  geometry "$win"
  [ "$WW" -eq 579 ] && { ! can_place_windows || [ "$WX,$WY" = "100,80" ]; }
}
wait_for "$E2E_LONG" "the window was not restored" restored || true
geometry "$win"
if can_place_windows; then
  [ "$WX,$WY" = "100,80" ] || fail "window at $WX,$WY, expected the stored 100,80"
fi
[ "$WW" -eq 579 ] || fail "window width $WW, expected the stored 579"
close_by_menu "$win"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
expected=(ComboParalela_Text=LPT4 Tempo_Position=30 lala_Value=1 Radio5_Checked=False Radio50_Checked=True
  "; a comment that must survive")
if can_place_windows; then
  expected+=("NormPos=100,80,679,560" "NormPos($screen)=100,80,679,560")
fi
for kv in "${expected[@]}"; do
  grep -qxF "$kv" "$ini" || fail "missing '$kv' in: $(cat "$ini")"
done

# -- A folder that cannot be written.
rm -rf "$XDG_CONFIG_HOME/tensiograf"
mkdir -p "$XDG_CONFIG_HOME/tensiograf"
chmod 0555 "$XDG_CONFIG_HOME/tensiograf"
start_program "$demo"
win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
close_by_menu "$win"
for n in 1 2; do
  box=$(find_window "Tensiograf") || fail "error box $n did not appear"
  focus "$box"
  keys Return
  window_gone "$box" || fail "error box $n did not close"
done
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
[ ! -e "$ini" ] || fail "a file was written"
echo "ok"
