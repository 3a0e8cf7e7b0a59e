#!/usr/bin/env bash
# Exact pixels where users are: the main window runs a few hundred display
# ticks on a real desktop, and what the screen then shows of it is compared,
# pixel for pixel, with what Qt paints of the window itself (paint_check).
# Usage: exact.sh PAINT_CHECK SCALE [--translucent] [--inactive] [--cover] [--second-screen]
#   SCALE  the device pixel ratio (QT_SCALE_FACTOR), e.g. 1, 1.5 or 2; with
#          --second-screen, that of the second of two screens (the first is
#          at 1), to which the window moves half-way
source "$(dirname "$0")/lib.sh"
exe=$1 scale=$2
shift 2

# Room for the window at twice its size.
export E2E_SCREEN=1600x1200x24
if [[ " $* " == *" --second-screen "* ]]; then
  export E2E_SCREEN=2624x1200x24 E2E_MONITORS="left=1024x768+0+0 right=1600x1200+1024+0"
  export QT_SCREEN_SCALE_FACTORS="left=1;right=$scale"
else
  export QT_SCALE_FACTOR="$scale"
fi
start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
dir="$E2E_TMP/check"
mkdir -p "$dir"
start_program "$exe" "$dir" "$@"

# shoot NAME READY: once the program says READY, a screenshot and where the
# window (and the covering window) lie on it, in NAME.
shoot() {
  # A sanitized build on a busy machine ticks slowly.
  wait_for 300 "the program did not get to $2" sh -c "test -f '$dir/$2' || ! kill -0 $APP_PID"
  [ -f "$dir/$2" ] || { wait_exit 5; fail "the check ended early with $APP_STATUS: $(cat "$dir/result" 2>/dev/null)"; }
  win=$(find_window "Tensiograf 2.0") || fail "the main window is not shown"
  geometry "$win"
  local cover="" info
  if [ -n "$cover_wanted" ]; then
    info=$(xwininfo -name Cobertura) || fail "the covering window is not shown"
    cover="$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
    cover+=" $(sed -n 's/^ *Width: *//p' <<<"$info") $(sed -n 's/^ *Height: *//p' <<<"$info")"
  fi
  # The window once it holds still: a compositor may still be fading it in.
  local deadline last="" now
  deadline=$(deadline_in 60)
  while :; do
    screenshot "$E2E_TMP/$1.png"
    now=$(region_hash "$E2E_TMP/$1.png" "$WX" "$WY" "$WW" "$WH")
    [ "$now" = "$last" ] && break
    before "$deadline" || fail "the window did not hold still for $1"
    last=$now
    sleep 0.2
  done
  echo "$E2E_TMP/$1.png $WX $WY $cover" >"$dir/$1.tmp"
  mv "$dir/$1.tmp" "$dir/$1"
}
cover_wanted=""
[[ " $* " == *" --cover "* ]] && cover_wanted=1
shoot shot0 ready0
shoot shot ready
wait_exit 120
if [ "$APP_STATUS" -ne 0 ]; then
  keep="${E2E_ARTIFACTS:-/tmp}/exact-$$"
  mkdir -p "$keep"
  cp "$dir"/*.png "$E2E_TMP"/shot*.png "$keep/" 2>/dev/null || true
  fail "$(cat "$dir/result" 2>/dev/null) (window at $WX,$WY on the screen; pictures in $keep)"
fi
cat "$dir/result"
echo "ok"
