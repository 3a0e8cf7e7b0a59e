# Source after tests/e2e/lib.sh: one Xvfb for all of a benchmark's runs, its
# screen kept in a file that the benchmark reads directly (so no X request
# competes with the program measured), and no pointer drawn into it (it
# starts in the middle of the screen, on the scope's baseline). Sets DISPLAY,
# xvfb_pid, fb (the screen file) and red_run.
fifo="$E2E_TMP/displayfd"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$E2E_TMP" -nocursor -nolisten tcp -noreset 3>"$fifo" 2>"$E2E_TMP/xvfb.log" &
xvfb_pid=$!
E2E_PIDS+=("$xvfb_pid")
read -r -t 20 num <"$fifo" || fail "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")"
export DISPLAY=":$num"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
fb="$E2E_TMP/Xvfb_screen0"
[ -f "$fb" ] || fail "Xvfb keeps no screen file"

# 24-bit depth is stored as 32-bit pixels, blue, green, red, pad, so the
# scope's baseline is a run of 473 times 00 00 ff xx; nothing else in the
# window is that long a red line. A grep -P pattern for the screen file.
red_run='(?:\x00\x00\xff[^\n]){473}'
