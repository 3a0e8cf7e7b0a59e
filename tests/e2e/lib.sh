# End-to-end helpers: a private desktop, the program under test, window lookup
# by title, keys and clicks, and screenshots read pixel by pixel. Source it
# from a test script; everything started is stopped on exit.
#
# The desktop and the user's language come from the environment, so that one
# script runs everywhere the program's users are:
#   E2E_DESKTOP  xvfb     a bare X server (the default)
#                openbox  the same with a reparenting, EWMH window manager
#                weston   a Wayland compositor (Weston, desktop shell) with no
#                         X server for the program, which then runs natively
#   E2E_LANG     the program's LANG, e.g. pt_BR.UTF-8, with every LC_*
#                variable cleared; unset, the program keeps the test's own
#   E2E_XWAYLAND 1: under Weston, XWayland too, as on the common Wayland
#                desktops; the program then has both displays
#   E2E_SCREEN   the screen's size and depth, 1024x768x24 unless given
#   E2E_MONITORS on the bare X server, the screen divided into monitors, as
#                "NAME=WxH+X+Y ...", each a screen of its own to Qt (whose
#                QT_SCREEN_SCALE_FACTORS can then scale each by name)
#
# Under Weston the compositor runs on its X11 back end inside a private Xvfb:
# its output is an X window covering that server's screen, so keys and clicks
# sent there with xdotool reach the compositor's seat as a real keyboard and
# mouse would, and a screenshot of that screen is the compositor's output.
# Windows are found through the compositor's own scene graph (weston-debug),
# which names each top-level window by the title the program gave it.

set -euo pipefail

# How long any wait for the program may take before it counts as failed:
# long enough for a sanitized build on a busy two-core machine. Every wait
# ends as soon as its condition holds.
E2E_LONG=${E2E_LONG:-60}

E2E_TMP=$(mktemp -d)
E2E_PIDS=()
E2E_DESKTOP=${E2E_DESKTOP:-xvfb}
E2E_LANG=${E2E_LANG:-}
E2E_SCREEN=${E2E_SCREEN:-1024x768x24}
APP_PID=

e2e_cleanup() {
  local i
  # Newest first: the program before the compositor before the X server.
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${E2E_PIDS[i]}" 2>/dev/null || true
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
  if [ -s "$E2E_TMP/wm.log" ]; then
    echo "--- the window manager's output:" >&2
    tail -n 20 "$E2E_TMP/wm.log" >&2
  fi
  if [ "$E2E_DESKTOP" = weston ] && [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "--- the compositor's windows:" >&2
    wl_windows >&2 || true
    if [ -s "$E2E_TMP/weston.log" ]; then
      echo "--- the compositor's log (last lines):" >&2
      tail -n 20 "$E2E_TMP/weston.log" >&2
    fi
  fi
  if [ -n "${DISPLAY:-}" ]; then
    local shot
    shot="${E2E_ARTIFACTS:-/tmp}/e2e-failure-$(basename "$0" .sh)-${E2E_DESKTOP}${E2E_LANG:+-${E2E_LANG%%.*}}-$$.png"
    import -window root "$shot" 2>/dev/null && echo "screenshot: $shot" >&2 || true
  fi
  exit 1
}

# need_command NAME PACKAGE: fails with a clear message when NAME is missing.
need_command() {
  command -v "$1" >/dev/null || fail "$1 is not installed (package $2; scripts/test installs it)"
}

# Starts Xvfb on a free display and exports DISPLAY. -noreset: by default
# the server resets whenever its last client leaves (between two helper
# commands, or two programs), and a client that connects meanwhile is turned
# away.
start_xvfb() {
  local fifo="$E2E_TMP/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$E2E_SCREEN" -nolisten tcp -noreset 3>"$fifo" 2>"$E2E_TMP/xvfb.log" &
  E2E_PIDS+=($!)
  local num
  read -r -t 20 num <"$fifo" || fail "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")"
  export DISPLAY=":$num"
  unset WAYLAND_DISPLAY
  if [ -n "${E2E_MONITORS:-}" ]; then
    need_command xrandr x11-xserver-utils
    local m output=screen name geo w h
    for m in $E2E_MONITORS; do
      name=${m%%=*} geo=${m#*=}
      w=${geo%%x*} h=${geo#*x}
      h=${h%%+*}
      # RandR wants a size in millimetres too: 96 pixels per inch.
      xrandr --setmonitor "$name" "$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+${geo#*+}" "$output" >/dev/null ||
        fail "cannot set up monitor $m"
      output=none
    done
  fi
  # The program picks its display plug-in itself, as on the user's desktop.
  unset QT_QPA_PLATFORM
  export XDG_RUNTIME_DIR="$E2E_TMP/runtime"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
}

# deadline_in SECONDS: prints the time that many seconds from now; before
# TIME: whether that time has not come yet. (Bash's SECONDS counts whole
# seconds, which would cut a one-second wait to anything down to nothing.)
now_ms() {
  local t=${EPOCHREALTIME//[!0-9]/}
  echo $((t / 1000))
}
deadline_in() {
  echo $(($(now_ms) + $1 * 1000))
}
before() {
  [ "$(now_ms)" -lt "$1" ]
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline
  deadline=$(deadline_in "$seconds")
  until "$@" >/dev/null 2>&1; do
    before "$deadline" || fail "$what within $seconds s"
    sleep 0.1
  done
}

# Starts the desktop chosen by E2E_DESKTOP.
start_desktop() {
  case "$E2E_DESKTOP" in
  xvfb) start_xvfb ;;
  openbox)
    need_command openbox openbox
    start_xvfb
    openbox --sm-disable >"$E2E_TMP/wm.log" 2>&1 &
    E2E_PIDS+=($!)
    # The window manager is in charge once it has announced itself (EWMH).
    wait_for 20 "openbox did not start" \
      sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
    ;;
  weston)
    need_command weston weston
    compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null ||
      fail "Qt's Wayland plug-in is not installed (package qt6-wayland; scripts/test installs it)"
    start_xvfb
    export WAYLAND_DISPLAY="tensiograf-e2e-$$"
    # --debug opens the scene graph to weston-debug; --idle-time=0 keeps the
    # shell from locking the screen in a long run.
    local xwayland=()
    if [ "${E2E_XWAYLAND:-0}" = 1 ]; then
      need_command Xwayland xwayland
      xwayland=(--xwayland)
    fi
    local size=${E2E_SCREEN%x*} w h
    w=${size%x*} h=${size#*x}
    # No animations: a window that fades in or out stays in the scene graph
    # for a moment after it was closed, and the desktop fades in at start.
    # No on-screen keyboard: it would rise over the window whenever a text
    # field takes the keyboard, hiding the controls a test looks at.
    cat >"$E2E_TMP/weston.ini" <<'INI'
[shell]
animation=none
close-animation=none
startup-animation=none
focus-animation=none
locking=false
[input-method]
path=
INI
    weston --backend=x11-backend.so --use-pixman --width="$w" --height="$h" \
      --socket="$WAYLAND_DISPLAY" --config="$E2E_TMP/weston.ini" --idle-time=0 --debug "${xwayland[@]}" \
      --log="$E2E_TMP/weston.log" >"$E2E_TMP/weston.out" 2>&1 &
    E2E_PIDS+=($!)
    # Ready when the desktop shell has put up its background.
    wait_for 30 "weston did not start" \
      sh -c 'weston-debug scene-graph 2>/dev/null | grep -q "background for output"'
    # The X11 back end moves the compositor's pointer by the X pointer's
    # steps, from wherever it starts; pushing it into two opposite corners
    # pins it to the X pointer from then on (both stop at the screen's edges).
    xdotool mousemove --sync 0 0 mousemove --sync $((w - 1)) $((h - 1)) mousemove --sync 0 0
    if [ "${E2E_XWAYLAND:-0}" = 1 ]; then
      wait_for 20 "weston announced no XWayland display" \
        grep -q "xserver listening on display" "$E2E_TMP/weston.log"
      E2E_XWAYLAND_DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$E2E_TMP/weston.log" | head -n 1)
    fi
    ;;
  *) fail "unknown E2E_DESKTOP '$E2E_DESKTOP' (xvfb, openbox or weston)" ;;
  esac
  check_locale
}

# Whether the program can place its own window here (not on native Wayland,
# where only the compositor places windows).
can_place_windows() {
  [ "$E2E_DESKTOP" != weston ]
}

# check_locale: fails when E2E_LANG is not a locale of this system, so a test
# never runs quietly in the C locale instead.
check_locale() {
  case "$E2E_LANG" in "" | C | POSIX) return 0 ;; esac
  local want have
  want=$(echo "$E2E_LANG" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')
  have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')
  grep -qx "$want" <<<"$have" ||
    fail "locale $E2E_LANG is not generated here (scripts/test generates it)"
}

# start_program EXE [ARGS...]: starts it in the background in the user's
# language on the desktop; sets APP_PID.
start_program() {
  (
    if [ -n "$E2E_LANG" ]; then
      while read -r v; do unset "$v"; done < <(env | sed -n 's/^\(LC_[A-Z_]*\)=.*/\1/p')
      unset LANGUAGE
      export LANG="$E2E_LANG"
    fi
    if [ "$E2E_DESKTOP" = weston ]; then
      # A Wayland session, with or without XWayland for the program.
      export XDG_SESSION_TYPE=wayland
      # Qt's Wayland plug-in starts Mesa's EGL, which loads its software
      # driver and makes tables in it for the life of the process; at exit
      # the driver is unloaded before the leak check, and the tables look
      # lost. A sanitized program gets the driver preloaded (after the
      # sanitizer, which must come first), so that it stays loaded.
      local asan dri
      asan=$(ldd "$1" 2>/dev/null | awk '/libasan/ { print $3 }')
      dri=$(compgen -G "/usr/lib/*/dri/swrast_dri.so" | head -n 1 || true)
      if [ -n "$asan" ] && [ -n "$dri" ]; then
        export LD_PRELOAD="$asan $dri${LD_PRELOAD:+ $LD_PRELOAD}"
      fi
      if [ -n "${E2E_XWAYLAND_DISPLAY:-}" ]; then
        export DISPLAY="$E2E_XWAYLAND_DISPLAY"
      else
        unset DISPLAY
      fi
    else
      export XDG_SESSION_TYPE=x11
    fi
    exec "$@"
  ) >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" &
  APP_PID=$!
  E2E_PIDS+=("$APP_PID")
}

# wait_exit SECONDS: waits for the program to end; sets APP_STATUS.
wait_exit() {
  local deadline
  deadline=$(deadline_in "$1")
  while kill -0 "$APP_PID" 2>/dev/null; do
    if ! before "$deadline"; then
      stacks "$APP_PID" >&2
      fail "the program did not end within $1 s"
    fi
    sleep 0.1
  done
  set +e
  wait "$APP_PID" 2>/dev/null
  APP_STATUS=$?
  set -e
}

# stacks PID: the state of that process and where each of its threads is (when
# gdb is there): what a hang at exit needs to be understood from one run.
stacks() {
  echo "--- the program's state: $(ps -o stat=,wchan= -p "$1" 2>&1)"
  command -v gdb >/dev/null || return 0
  echo "--- the program's threads:"
  timeout 60 gdb -p "$1" -batch -nx -ex "set pagination off" -ex "thread apply all bt" 2>&1 |
    grep -E '^(Thread|#)' || true
}

# alive: fails when the program has ended (a crash shows its status).
alive() {
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    wait_exit 1
    fail "the program ended with status $APP_STATUS"
  fi
}

# -- Weston: the top-level windows in the compositor's scene graph.

# wl_windows: one line per mapped top-level window: "ID<tab>TITLE<tab>X1 Y1
# X2 Y2<tab>OX1 OY1 OX2 OY2", the surface with its decoration and then the
# part the program draws opaque (its client area), in output pixels.
wl_windows() {
  local line id="" title="" pos="" opaque=""
  local num='(-?[0-9]+)(\.[0-9]+)?'
  local view="^[[:space:]]+View [0-9]+ \(role xdg_toplevel, PID [0-9]+, surface ID ([0-9]+), top-level window '(.*)'( of [^,]*)?, 0x[0-9a-f]+\):\$"
  local rect="\($num, $num\) -> \($num, $num\)"
  local dump
  dump=$(weston-debug scene-graph 2>/dev/null) || return 1
  while IFS= read -r line; do
    if [[ "$line" =~ ^[[:space:]]+View ]]; then
      [ -n "$id" ] && printf '%s\t%s\t%s\t%s\n' "$id" "$title" "$pos" "$opaque"
      id="" pos="" opaque=""
      if [[ "$line" =~ $view ]]; then
        id=${BASH_REMATCH[1]} title=${BASH_REMATCH[2]}
      fi
    elif [ -n "$id" ] && [[ "$line" =~ position:\ $rect ]]; then
      pos="${BASH_REMATCH[1]} ${BASH_REMATCH[3]} ${BASH_REMATCH[5]} ${BASH_REMATCH[7]}"
    elif [ -n "$id" ] && [[ "$line" =~ opaque:\ $rect ]]; then
      opaque="${BASH_REMATCH[1]} ${BASH_REMATCH[3]} ${BASH_REMATCH[5]} ${BASH_REMATCH[7]}"
    elif [[ "$line" =~ ^Layer ]]; then
      [ -n "$id" ] && printf '%s\t%s\t%s\t%s\n' "$id" "$title" "$pos" "$opaque"
      id=""
    fi
  done <<<"$dump"
  [ -n "$id" ] && printf '%s\t%s\t%s\t%s\n' "$id" "$title" "$pos" "$opaque"
  return 0
}

# wl_window ID: the window's line from wl_windows.
wl_window() {
  wl_windows | awk -F'\t' -v id="$1" '$1 == id'
}

# -- Windows, by title, on any desktop.

# window_ids TITLE: the ids of the shown windows whose title is exactly TITLE.
window_ids() {
  if [ "$E2E_DESKTOP" = weston ]; then
    wl_windows | awk -F'\t' -v t="$1" '$2 == t { print $1 }'
  else
    xdotool search --onlyvisible --name "^${1}\$" 2>/dev/null || true
  fi
}

# window_titles: the titles of the shown windows, for failure messages.
window_titles() {
  if [ "$E2E_DESKTOP" = weston ]; then
    wl_windows | cut -f2 | sed 's/.*/"&"/' | tr '\n' ' '
  else
    local id
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      printf '"%s" ' "$(xdotool getwindowname "$id" 2>/dev/null)"
    done
  fi
}

# find_window TITLE [SECONDS]: prints the id of the shown window whose title
# is exactly TITLE, waiting for it to appear (by default up to E2E_LONG).
find_window() {
  local title=$1 seconds=${2:-$E2E_LONG}
  local deadline ids
  deadline=$(deadline_in "$seconds")
  while before "$deadline"; do
    ids=$(window_ids "$title")
    if [ -n "$ids" ]; then
      echo "$ids" | head -n 1
      return 0
    fi
    sleep 0.1
  done
  echo "no window titled \"$title\" among: $(window_titles)" >&2
  return 1
}

# no_window TITLE SECONDS: succeeds when no such window shows up for that
# long. Not a wait: it watches that nothing comes; a window that is to
# close is waited for with window_gone first.
no_window() {
  ! find_window "$1" "$2" >/dev/null 2>&1
}

# window_shown ID: whether that window is shown.
window_shown() {
  if [ "$E2E_DESKTOP" = weston ]; then
    [ -n "$(wl_window "$1")" ]
  else
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
  fi
}

# window_gone ID|TITLE [SECONDS]: waits until that window (an id), or every
# window with that title, is no longer shown.
window_gone() {
  local deadline
  deadline=$(deadline_in "${2:-$E2E_LONG}")
  while if [[ "$1" =~ ^[0-9]+$ ]]; then window_shown "$1"; else [ -n "$(window_ids "$1")" ]; fi; do
    before "$deadline" || return 1
    sleep 0.1
  done
}

# popups: the pop-ups shown (menus, tooltips), one id a line: on X the
# shown override-redirect windows (a window manager has some of its own),
# under Weston the views in the pop-up role.
popups() {
  if [ "$E2E_DESKTOP" = weston ]; then
    local dump
    dump=$(weston-debug scene-graph 2>/dev/null) || return 0
    sed -n 's/.*role xdg_popup, PID [0-9]*, surface ID \([0-9]*\),.*/\1/p' <<<"$dump" | sort
  else
    local id info
    for id in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
      info=$(xwininfo -id "$id" 2>/dev/null) || continue
      if [[ "$info" == *"Map State: IsViewable"* && "$info" == *"Override Redirect State: yes"* ]]; then
        echo "$id"
      fi
    done | sort
  fi
}

# new_popup BEFORE: whether a pop-up is shown that was not in BEFORE (a list
# from popups). The menu's window type cannot tell it on X: Qt leaves it out
# on a menu's window made again after a modal box.
new_popup() {
  [ -n "$(comm -13 <(echo "$1") <(popups))" ]
}

# menu_item ID MENU-KEY ITEM-KEY: opens a menu of the window with
# Alt+MENU-KEY, waits for it to show, and picks the item with ITEM-KEY.
menu_item() {
  focus "$1"
  local shown
  shown=$(popups)
  keys "alt+$2"
  wait_for "$E2E_LONG" "the menu Alt+$2 did not open" new_popup "$shown"
  keys "$3"
}

# count_windows TITLE: how many shown windows have exactly that title.
count_windows() {
  window_ids "$1" | grep -c . || true
}

# expect_title ID TITLE: the window manager (or compositor) shows exactly
# TITLE for that window; under X both the old and the EWMH property.
expect_title() {
  local id=$1 want=$2 got prop
  if [ "$E2E_DESKTOP" = weston ]; then
    got=$(wl_window "$id" | cut -f2)
    [ "$got" = "$want" ] || fail "the compositor shows the title \"$got\", expected \"$want\""
    return 0
  fi
  for prop in WM_NAME _NET_WM_NAME; do
    got=$(LC_ALL=C.UTF-8 xprop -notype -id "$id" "$prop" | sed -n 's/^[^=]*= "\(.*\)"$/\1/p')
    [ "$got" = "$want" ] || fail "$prop of the window is \"$got\", expected \"$want\""
  done
}

# start_main_window EXE [ARGS...]: starts the program (the demo, whose LPT1
# can be claimed) and waits for its main window with the port claimed: the
# communication LED lit, so no port message comes. Sets win to the window,
# WX WY WW WH as geometry does, and cx cy to the client area's top left below
# the menu bar.
start_main_window() {
  start_program "$@"
  win=$(find_window "Tensiograf 2.0") || fail "the main window did not appear"
  local deadline
  deadline=$(deadline_in "$E2E_LONG")
  until main_window_ready; do
    alive
    before "$deadline" || fail "the main window showed no claimed port (LedComm dark)"
    sleep 0.1
  done
  [ "$(count_windows "Tensiograf")" -eq 0 ] || fail "a port message appeared at start"
}
main_window_ready() {
  geometry "$win"
  cx=$WX cy=$((WY + WH - 432))
  screenshot "$E2E_TMP/ready.png"
  [ "$(pixel "$E2E_TMP/ready.png" $((WX + 448 + 8)) $((cy + 320 + 8)))" = 128,0,0 ]
}

# wait_shot SECONDS FUNCTION [ARGS...]: takes screenshots into
# $E2E_TMP/shot.png until FUNCTION (which reads it) succeeds; fails (returns
# 1) when it has not within SECONDS. The checks that follow say what differs.
wait_shot() {
  local seconds=$1
  shift
  local deadline
  deadline=$(deadline_in "$seconds")
  while :; do
    screenshot "$E2E_TMP/shot.png"
    "$@" && return 0
    [ -z "$APP_PID" ] || alive
    before "$deadline" || return 1
    sleep 0.1
  done
}

# geometry ID: sets WX WY WW WH, the window's client area on the screen (the
# frame or decoration a window manager adds left out).
geometry() {
  if [ "$E2E_DESKTOP" = weston ]; then
    local line x1 y1 x2 y2
    line=$(wl_window "$1")
    [ -n "$line" ] || fail "window $1 is not shown"
    read -r x1 y1 x2 y2 <<<"$(cut -f4 <<<"$line")"
    [ -n "$y2" ] || fail "the compositor reports no opaque client area for window $1: $line"
    WX=$x1 WY=$y1 WW=$((x2 - x1)) WH=$((y2 - y1))
    return 0
  fi
  # xwininfo reports the client window itself in root coordinates; xdotool's
  # geometry adds a reparenting window manager's frame offset a second time.
  local info
  info=$(xwininfo -id "$1") || fail "window $1 is gone"
  WX=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  WY=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  WW=$(sed -n 's/^ *Width: *//p' <<<"$info")
  WH=$(sed -n 's/^ *Height: *//p' <<<"$info")
}

# focus ID: gives the window the keyboard, as a user would.
focus() {
  case "$E2E_DESKTOP" in
  xvfb) xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" ;;
  openbox)
    # Through the window manager (EWMH), which may refuse; then directly.
    timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    ;;
  weston)
    # A click on the title bar of the decoration the program draws (the top
    # of the surface, above the client area) activates the window; waiting
    # past the double-click time keeps two such clicks from maximising it.
    # The program learns that it is active a moment after the compositor
    # says so, and keys before then miss the window's shortcuts: the click
    # is made again (never as a double click) until its decoration shows it
    # active. A modal box that is still closing can keep it inactive.
    local line x1 y1 cy deadline try
    deadline=$(deadline_in "$E2E_LONG")
    while :; do
      line=$(wl_window "$1")
      [ -n "$line" ] || fail "window $1 is not shown"
      read -r x1 y1 _ _ <<<"$(cut -f3 <<<"$line")"
      read -r _ cy _ _ <<<"$(cut -f4 <<<"$line")"
      pointer_to $((x1 + 40)) $(((y1 + cy) / 2))
      xdotool click 1
      sleep 0.5
      try=$(deadline_in 5)
      until wl_active "$1"; do
        before "$try" || break
        sleep 0.1
      done
      wl_active "$1" && break
      before "$deadline" || fail "window $1 did not become active"
    done
    ;;
  esac
}

# wl_active ID: whether the decoration the program draws shows the window
# active: its buttons black (grey while another window is active).
wl_active() {
  local line x1 y1 x2 cy n
  line=$(wl_window "$1")
  [ -n "$line" ] || return 1
  read -r x1 y1 x2 _ <<<"$(cut -f3 <<<"$line")"
  read -r _ cy _ _ <<<"$(cut -f4 <<<"$line")"
  screenshot "$E2E_TMP/focus.png"
  n=$(convert "$E2E_TMP/focus.png" -crop "60x$((cy - y1))+$((x2 - 60))+$y1" +repage \
    -format %c histogram:info:- | awk '/#000000/ { print $1 + 0 }')
  [ "${n:-0}" -gt 10 ]
}

keys() {
  xdotool key --delay 80 "$@"
}

type_text() {
  xdotool type --delay 120 "$1"
}

# pointer_to X Y: moves the pointer there and waits until it is (--sync
# would wait for a move that never comes when it is there already).
pointer_to() {
  local X Y SCREEN WINDOW
  eval "$(xdotool getmouselocation --shell)"
  [ "$X,$Y" = "$1,$2" ] || xdotool mousemove --sync "$1" "$2"
}

click_at() {
  pointer_to "$1" "$2"
  xdotool click 1
}

# screenshot FILE: the whole screen as PNG.
screenshot() {
  if [ "$E2E_DESKTOP" = weston ]; then
    # The compositor draws the pointer into its output: park it in the corner.
    local X Y SCREEN WINDOW size=${E2E_SCREEN%x*}
    local cx=$((${size%x*} - 1)) cy=$((${size#*x} - 1))
    eval "$(xdotool getmouselocation --shell)"
    if [ "$X,$Y" != "$cx,$cy" ]; then
      pointer_to "$cx" "$cy"
      sleep 0.1
    fi
  fi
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

# trace_top FILE: the top row of the lime trace in the main window's chart
# (cx, cy: the window's client origin); 40 % of 200 rows is row 120.
trace_top() {
  convert "$1" -crop "473x200+$((cx + 48))+$((cy + 8))" +repage -fill black +opaque '#00FF00' \
    -format '%@' info: | sed 's/.*+//'
}

# expect_sine_with_alarm WHAT: waits until the main window draws a sine
# whose top is at 40 % with Led1 blinking green and the alarm's count
# changed twice (three values seen), then checks LedComm and LedAlarme lit.
# The counts seen are left in sine_counts.
expect_sine_with_alarm() {
  declare -gA sine_counts=()
  sine_drawn() {
    sine_counts[$(region_hash "$E2E_TMP/shot.png" $((cx + 16)) $((cy + 384)) 57 33)]=1
    [ "$(led_at "$E2E_TMP/shot.png" 248)" = 0,255,0 ] && [ "$(trace_top "$E2E_TMP/shot.png")" = 120 ] &&
      [ "${#sine_counts[@]}" -ge 3 ]
  }
  wait_shot "$E2E_LONG" sine_drawn || fail "$1: Led1 $(led_at "$E2E_TMP/shot.png" 248), \
top row $(trace_top "$E2E_TMP/shot.png") (expected 120), ${#sine_counts[@]} alarm counts seen"
  expect_pixel "$E2E_TMP/shot.png" $((cx + 448 + 8)) $((cy + 320 + 8)) 128,0,0 "LedComm lit"
  expect_pixel "$E2E_TMP/shot.png" $((cx + 448 + 8)) $((cy + 296 + 8)) 255,0,0 "LedAlarme lit"
}

# close_by_menu ID: "Arquivo", "Sair" with the keyboard (Alt+A, then S).
close_by_menu() {
  menu_item "$1" a s
}

# read_field X Y [SECONDS]: prints the text of the edit box at that screen
# point: a click into it, Ctrl+A, Ctrl+C, and the X clipboard (X desktops
# only); fails when nothing was copied within SECONDS (default E2E_LONG). The
# clipboard first holds a marker, so an old copy is never taken for the text.
read_field() {
  local out="$E2E_TMP/clip" mark="e2e-mark-$RANDOM$RANDOM" seconds=${3:-$E2E_LONG}
  xclip -quiet -selection clipboard -i <<<"$mark" >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  wait_for "$E2E_LONG" "could not set the clipboard" sh -c "xclip -selection clipboard -o | grep -qx '$mark'"
  click_at "$1" "$2"
  sleep 0.2
  # Both keys at once, so that a tick of a running display rarely falls
  # between them and clears the selection before it is copied.
  xdotool key --delay 0 ctrl+a ctrl+c
  local deadline
  deadline=$(deadline_in "$seconds")
  while before "$deadline"; do
    if timeout 2 xclip -selection clipboard -o >"$out" 2>/dev/null && [ -s "$out" ] &&
      [ "$(cat "$out")" != "$mark" ]; then
      cat "$out"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
