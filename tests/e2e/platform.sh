#!/usr/bin/env bash
# The display plug-in on a Wayland desktop that also runs XWayland, as the
# common ones do: with both displays there, the program opens as an X client
# of XWayland (where a window can be put back in its place); when the user
# chose Wayland with QT_QPA_PLATFORM, it opens as a Wayland client.
# Usage: platform.sh TENSIOGRAF-DEMO  (runs its own Weston with XWayland)
E2E_DESKTOP=weston E2E_XWAYLAND=1
source "$(dirname "$0")/lib.sh"
exe=$1

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
x_window() {
  DISPLAY=$E2E_XWAYLAND_DISPLAY xdotool search --onlyvisible --name '^Tensiograf 2\.0$'
}

start_program "$exe"
wait_for 20 "no X window on XWayland ($E2E_XWAYLAND_DISPLAY)" x_window
[ "$(count_windows "Tensiograf 2.0")" -eq 0 ] || fail "the program opened a Wayland window too"
kill -s TERM "$APP_PID"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"

export QT_QPA_PLATFORM=wayland
start_program "$exe"
find_window "Tensiograf 2.0" >/dev/null || fail "QT_QPA_PLATFORM=wayland: no Wayland window"
x_window >/dev/null && fail "QT_QPA_PLATFORM=wayland: the program opened on XWayland"
kill -s TERM "$APP_PID"
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
echo "ok"
