#!/usr/bin/env bash
# The review window for real, on the desktop and in the language lib.sh
# chooses (E2E_DESKTOP, E2E_LANG):
#  - the session's review ("Arquivo", "Rever a tela") follows the display;
#    Space holds it still while the alarm goes on counting the demo sine's
#    crossings of its line, and Space again lets it follow again;
#  - a recording the logger made is opened through the main window's menu
#    ("Arquivo", "Abrir gravação…") and its file dialog; the cursors are
#    placed with a click and a right click, the threshold typed in the
#    user's way, the figures copied ("Cursores", "Copiar as medidas") and
#    compared with a computation of their own over the CSV
#    (review_check.py);
#  - a file the logger is still writing, opened from the review window's own
#    menu (Ctrl+O), is followed: its last lines are in the view once the
#    logger has ended;
#  - tensiograf --review on an empty file opens the window alone, with one
#    message, and ends with status 0 when it is closed.
# Usage: review.sh TENSIOGRAF-DEMO
source "$(dirname "$0")/lib.sh"
exe=$1
here=$(cd "$(dirname "$0")" && pwd)

start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
# Under the address sanitizer on Wayland, the leak of Qt's Wayland clipboard
# is passed over by the name of QClipboard::setText
# (tests/sanitizers/lsan.supp), which only whole stacks hold: the fast
# unwinder stops inside Qt.
if [ "$E2E_DESKTOP" = weston ] && [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
fi
work="$E2E_TMP/work"
mkdir -p "$work"
sep=$(LC_ALL=${E2E_LANG:-C.UTF-8} locale decimal_point)
case "${E2E_LANG:-}" in pt_BR* | de_DE*) [ "$sep" = , ] || fail "$E2E_LANG gives the separator '$sep'" ;; esac

# The clipboard of the desktop: a marker first, so an old copy is never
# taken for the new one.
set_clipboard() {
  if [ "$E2E_DESKTOP" = weston ]; then
    need_command wl-copy wl-clipboard
    wl-copy -- "$1"
  else
    xclip -quiet -selection clipboard -i <<<"$1" >/dev/null 2>&1 &
    E2E_PIDS+=($!)
  fi
}
get_clipboard() {
  if [ "$E2E_DESKTOP" = weston ]; then timeout 5 wl-paste -n; else timeout 2 xclip -selection clipboard -o; fi
}
clipboard_is() { [ "$(get_clipboard 2>/dev/null)" = "$1" ]; }
clipboard_new() { local got; got=$(get_clipboard 2>/dev/null) && [ -n "$got" ] && [ "$got" != "$1" ]; }

# plot_of WIN: sets PX PY PW PH, the window's plot on the screen.
plot_of() {
  geometry "$1"
  screenshot "$E2E_TMP/plot.png"
  read -r PX PY PW PH <<<"$(convert "$E2E_TMP/plot.png" -crop "${WW}x${WH}+${WX}+${WY}" +repage -depth 8 rgb:- |
    /usr/bin/python3 "$here/review_plot.py" "$WW" "$WH")"
  PX=$((WX + PX)) PY=$((WY + PY))
  [ "$PW" -gt 300 ] && [ "$PH" -gt 150 ] || fail "no plot found in the review window ($PW x $PH)"
}
view_hash() { region_hash "$E2E_TMP/shot.png" $((PX + 2)) $((PY + 2)) $((PW - 4)) $((PH - 4)); }

# open_in_dialog TITLE FILE: the file dialog titled so takes the file's path.
open_in_dialog() {
  local dialog
  dialog=$(find_window "$1") || fail "the dialog \"$1\" did not open"
  focus "$dialog"
  keys ctrl+a
  xdotool type --delay 20 "$2"
  keys Return
  # By its title: under Weston a window made next may take the dialog's id.
  window_gone "$1" || fail "the dialog \"$1\" stayed open"
}

# copy_figures WIN FILE: "Cursores", "Copiar as medidas"; the text into FILE.
copy_figures() {
  local mark="e2e-mark-$RANDOM$RANDOM"
  set_clipboard "$mark"
  wait_for "$E2E_LONG" "could not set the clipboard" clipboard_is "$mark"
  menu "$1" c c
  wait_for "$E2E_LONG" "nothing copied" clipboard_new "$mark"
  get_clipboard >"$2"
  echo >>"$2"
}

# ---- A recording by the logger: the demo's LPT1, a slow sine through 2.5 V.
LANG=${E2E_LANG:-C.UTF-8} "$exe" --record "$work/gravada.csv" --port LPT1 --interval 1 --range 5 --seconds 8 \
  >"$E2E_TMP/logger.out" 2>&1 || fail "the logger: $(cat "$E2E_TMP/logger.out")"
lines=$(($(wc -l <"$work/gravada.csv") - 1))
[ "$lines" -gt 300 ] || fail "the logger wrote $lines lines"

# ---- The main window: the alarm's line at 51 %, the alarm on, the display running.
start_main_window "$exe"
for _ in 1 2 3 4 5 6 7 8 9 10; do click_at $((cx + 8 + 56 + 10)) $((cy + 312 + 32 + 5)); done
click_at $((cx + 8 + 128 + 8)) $((cy + 312 + 80 + 8)) # Ligar alarme
click_at $((cx + 480 + 25)) $((cy + 360 + 30))        # the on/off switch
alarm_hash() { region_hash "$E2E_TMP/shot.png" $((cx + 16)) $((cy + 384)) 57 33; }
# to_front WIN: given the keyboard and on top. A bare X server has no
# window manager to raise what gets the focus; under Weston a window may lie
# wholly under another (the compositor places them), so its title bar cannot
# be clicked: Weston's own window switcher (Super+Tab) brings it up.
wl_top() {
  wl_windows | head -n 1 | cut -f1
}
on_top() { [ "$(wl_top)" = "$1" ] && wl_active "$1"; }
to_front() {
  case "$E2E_DESKTOP" in
  xvfb)
    xdotool windowraise "$1"
    focus "$1"
    ;;
  openbox) focus "$1" ;;
  weston)
    local deadline step
    deadline=$(deadline_in "$E2E_LONG")
    until on_top "$1"; do
      before "$deadline" || fail "window $1 did not come to the front"
      keys super+Tab
      step=$(deadline_in 2)
      while ! on_top "$1" && before "$step"; do sleep 0.1; done
    done
    ;;
  esac
}
# menu WIN MENU-KEY ITEM-KEY: as menu_item, the window brought up first. A
# clipboard tool on Wayland takes the keyboard for a moment to reach the
# clipboard; a key that went to it is pressed again.
menu() {
  local shown deadline step
  deadline=$(deadline_in "$E2E_LONG")
  while :; do
    to_front "$1"
    shown=$(popups)
    keys "alt+$2"
    step=$(deadline_in 3)
    while ! new_popup "$shown" && before "$step"; do sleep 0.1; done
    new_popup "$shown" && break
    before "$deadline" || fail "the menu Alt+$2 did not open"
  done
  keys "$3"
}
main_shot() {
  to_front "$win"
  geometry "$win"
  cx=$WX cy=$((WY + WH - 432))
  screenshot "$E2E_TMP/shot.png"
}

# ---- The session's review: it follows, holds and lets go.
menu "$win" a t
live=$(find_window "Revisão — tela") || fail "no review of the session"
expect_title "$live" "Revisão — tela"
to_front "$live"
plot_of "$live"
screenshot "$E2E_TMP/shot.png"
first=$(view_hash)
moving() { [ "$(view_hash)" != "$first" ]; }
wait_shot "$E2E_LONG" moving || fail "the session's view does not follow the display"

main_shot
before=$(alarm_hash)
to_front "$live"
keys space # held
plot_of "$live"
screenshot "$E2E_TMP/shot.png"
held=$(view_hash)
# The alarm counts on while the view is held: its count changes.
counted() {
  main_shot
  [ "$(alarm_hash)" != "$before" ]
}
wait_for "$E2E_LONG" "the alarm's count did not change while the view was held" counted
to_front "$live"
# Drawn again once on top: then as it was.
still() { [ "$(view_hash)" = "$held" ]; }
wait_shot "$E2E_LONG" still || fail "the held view moved"
keys space # let go: it follows again
again() { [ "$(view_hash)" != "$held" ]; }
wait_shot "$E2E_LONG" again || fail "the view did not follow again once let go"
echo "the session's view followed, held while the alarm counted, and followed again"

# ---- The logger's recording, opened through the main window's menu.
menu "$win" a a
open_in_dialog "Abrir gravação" "$work/gravada.csv"
rec=$(find_window "Revisão — gravada.csv") || fail "no review of the recording"
to_front "$rec"
plot_of "$rec"
pointer_to $((PX + PW / 4)) $((PY + PH / 2))
xdotool click 1                                # A
pointer_to $((PX + PW * 3 / 4)) $((PY + PH / 2))
xdotool click 3                                # B
keys alt+l                                     # "Limiar:"
xdotool type --delay 80 "2${sep}5"
copy_figures "$rec" "$E2E_TMP/figures.txt"
/usr/bin/python3 "$here/review_check.py" "$work/gravada.csv" "$E2E_TMP/figures.txt" "$sep" 2.5 subida \
  >"$E2E_TMP/check.out" 2>&1 || fail "the figures differ: $(cat "$E2E_TMP/check.out")
$(cat "$E2E_TMP/figures.txt")"
cat "$E2E_TMP/check.out"
grep -q "^Cruzamentos	[1-9]" "$E2E_TMP/figures.txt" || fail "no crossing of 2.5 V counted: $(cat "$E2E_TMP/figures.txt")"

# ---- A file still being written, opened from the review window's own menu.
LANG=${E2E_LANG:-C.UTF-8} "$exe" --record "$work/crescendo.csv" --port LPT1 --interval 1 --seconds 6 \
  >"$E2E_TMP/logger2.out" 2>&1 &
logger=$!
E2E_PIDS+=("$logger")
wait_for "$E2E_LONG" "the logger wrote no line" sh -c "[ \$(wc -l <'$work/crescendo.csv') -gt 20 ]"
to_front "$rec"
keys ctrl+o
open_in_dialog "Abrir gravação" "$work/crescendo.csv"
growing=$(find_window "Revisão — crescendo.csv") || fail "the window did not take the file being written"
to_front "$growing"
plot_of "$growing"
screenshot "$E2E_TMP/shot.png"
first=$(view_hash)
wait_shot "$E2E_LONG" moving || fail "the view does not follow the file being written"
wait "$logger" || fail "the second logger: $(cat "$E2E_TMP/logger2.out")"
# Its last lines are in the view: B on the newest reading (End, then a
# right click at the plot's right edge), A at its left.
to_front "$growing"
pointer_to $((PX + 3)) $((PY + PH / 2))
xdotool click 1 # the view takes the keyboard
keys End
xdotool click 1
pointer_to $((PX + PW - 2)) $((PY + PH / 2))
xdotool click 3
copy_figures "$growing" "$E2E_TMP/figures2.txt"
/usr/bin/python3 "$here/review_check.py" "$work/crescendo.csv" "$E2E_TMP/figures2.txt" "$sep" 2.5 subida \
  >"$E2E_TMP/check.out" 2>&1 || fail "the figures of the growing file differ: $(cat "$E2E_TMP/check.out")"
total=$(($(wc -l <"$work/crescendo.csv") - 1))
last_time=$(tail -n 1 "$work/crescendo.csv" | cut -d, -f1)
shown=$(sed -n 's/^Hora em B\t//p' "$E2E_TMP/figures2.txt")
echo "growing file: $total lines, B at $shown, the last line at $last_time"
/usr/bin/python3 - "$work/crescendo.csv" "$shown" "$sep" <<'EOF' || fail "the view did not follow to the file's end"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
label, sep = sys.argv[2], sys.argv[3]
iso = label[:10] + "T" + label[11:19] + "." + label[20:23] + label[24:]
times = [r["time"] for r in rows]
i = times.index(iso)
# B on one of the last readings: the view reached the file's end.
sys.exit(0 if i >= len(rows) - 5 else 1)
EOF

menu "$win" a s # Sair
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS"
no_window "Revisão — tela" 1 || fail "the session's review stayed after the main window closed"

# ---- tensiograf --review on an empty file: the window alone, one message.
: >"$work/vazio.csv"
start_program "$exe" --review "$work/vazio.csv"
box=$(find_window "Tensiograf") || fail "no message for an empty file"
focus "$box"
keys Return
window_gone "$box" || fail "the message did not close"
alone=$(find_window "Revisão") || fail "no review window after the message"
no_window "Tensiograf 2.0" 1 || fail "--review opened the main window"
focus "$alone"
keys ctrl+w
wait_exit "$E2E_LONG"
[ "$APP_STATUS" -eq 0 ] || fail "--review: exit status $APP_STATUS"
echo "ok"
