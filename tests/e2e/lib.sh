# End-to-end helpers: a private Xvfb display, the program under test, window
# lookup by title, keys and clicks through XTEST, and screenshots read pixel
# by pixel. Source it from a test script; everything started is stopped on exit.

set -euo pipefail

E2E_TMP=$(mktemp -d)
E2E_PIDS=()

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$E2E_TMP/app.err" ]; then
    echo "--- the program's standard error (last lines):" >&2
    tail -n 60 "$E2E_TMP/app.err" >&2
  fi
  if [ -n "${DISPLAY:-}" ]; then
    local shot="${E2E_ARTIFACTS:-/tmp}/e2e-failure-$(basename "$0" .sh)-$$.png"
    import -window root "$shot" 2>/dev/null && echo "screenshot: $shot" >&2 || true
  fi
  exit 1
}

# Starts Xvfb on a free display and exports DISPLAY.
start_xvfb() {
  local fifo="$E2E_TMP/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 2>"$E2E_TMP/xvfb.log" &
  E2E_PIDS+=($!)
  local num
  read -r -t 20 num <"$fifo" || fail "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")"
  export DISPLAY=":$num"
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
}

# start_program EXE [ARGS...]: starts it in the background; sets APP_PID.
start_program() {
  "$@" >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" &
  APP_PID=$!
  E2E_PIDS+=("$APP_PID")
}

# wait_exit SECONDS: waits for the program to end; sets APP_STATUS.
wait_exit() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$APP_PID" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end within $1 s"
    sleep 0.1
  done
  set +e
  wait "$APP_PID"
  APP_STATUS=$?
  set -e
}

# find_window TITLE [SECONDS]: prints the id of the visible window whose
# title is exactly TITLE, waiting for it to appear.
find_window() {
  local title=$1 seconds=${2:-20}
  local deadline=$((SECONDS + seconds)) ids
  while [ "$SECONDS" -lt "$deadline" ]; do
    ids=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null || true)
    if [ -n "$ids" ]; then
      echo "$ids" | head -n 1
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# no_window TITLE SECONDS: succeeds when no such window shows up for that long.
no_window() {
  ! find_window "$1" "$2" >/dev/null
}

# geometry WID: sets WX WY WW WH (the window's client area on the screen).
geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  WX=$X WY=$Y WW=$WIDTH WH=$HEIGHT
}

focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.2
}

keys() {
  xdotool key --delay 80 "$@"
}

click_at() {
  xdotool mousemove --sync "$1" "$2" click 1
}

# screenshot FILE: the whole screen as PNG.
screenshot() {
  import -window root "$1"
}

# pixel FILE X Y: prints the pixel's colour as "r,g,b".
pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info:
}

# region_hash FILE X Y W H: a checksum of a rectangle's pixels.
region_hash() {
  convert "$1" -crop "$4x$5+$2+$3" +repage rgb:- | md5sum | cut -d' ' -f1
}

# expect_pixel FILE X Y R,G,B WHAT
expect_pixel() {
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$5: pixel ($2,$3) is $got, expected $4"
}
