# Helpers of the recording tests in the window: start a recording through
# the menu and its file dialog, look for the red indicator, check a CSV.
# Source it after lib.sh.

RECORD_HEADER='time,seconds,reading,volts,range,gain,value,unit,qualifiers'
RECORD_LINE='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}(:[0-9]{2})?,[0-9]+\.[0-9]{3},[0-9]{1,3},([0-9]+\.[0-9]{2}),(5|50),[0-9]+,\2,V,$'

# record_from_menu WIN FILE: "Arquivo", "Gravar medidas..." (Alt+A, G), the
# file's path typed into the dialog, Enter; waits for the dialog to close.
record_from_menu() {
  local win=$1 file=$2 dialog
  menu_item "$win" a g
  dialog=$(find_window "Gravar medidas") || fail "the file dialog did not open"
  focus "$dialog"
  keys ctrl+a
  xdotool type --delay 20 "$file"
  keys Return
  window_gone "$dialog" || fail "the file dialog stayed open"
}

# red_in_menu_bar SHOT WIN: whether red shows in the right half of the
# window's menu bar, where the indicator sits.
red_in_menu_bar() {
  geometry "$2"
  local bar=$((WH - 432)) half=$((WW / 2))
  local n
  n=$(convert "$1" -crop "${half}x${bar}+$((WX + half))+$WY" +repage -depth 8 rgb:- | od -An -tu1 -v |
    tr -s ' \n' '\n\n' | grep -v '^$' | paste - - - |
    awk '$1 > 180 && $2 < 60 && $3 < 60 { n++ } END { print n + 0 }')
  [ "$n" -gt 0 ]
}

# recording_lines FILE: its lines less the header (0 when it is missing).
recording_lines() {
  if [ -f "$1" ]; then echo $(($(wc -l <"$1") - 1)); else echo 0; fi
}

# wait_recording FILE N: waits until the file holds N lines after the header.
wait_recording() {
  local deadline
  deadline=$(deadline_in "$E2E_LONG")
  while [ "$(recording_lines "$1")" -lt "$2" ]; do
    alive
    before "$deadline" || fail "$1 has $(recording_lines "$1") lines, not $2"
    sleep 0.1
  done
}

# check_recording FILE: a header and whole, well-formed lines; prints their number.
check_recording() {
  local file=$1 bad
  [ -s "$file" ] || fail "$file is empty or missing"
  [ "$(head -n 1 "$file")" = "$RECORD_HEADER" ] || fail "$file: header is '$(head -n 1 "$file")'"
  [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || fail "$file does not end with a whole line"
  bad=$(tail -n +2 "$file" | grep -Ev "$RECORD_LINE" | head -n 3 || true)
  [ -z "$bad" ] || fail "$file has malformed lines: $bad"
  echo $(($(wc -l <"$file") - 1))
}
