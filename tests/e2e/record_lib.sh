# Helpers of the recording tests in the window: start a recording through
# the menu and its file dialog, look for the red indicator, check a CSV.
# Source it after lib.sh.

RECORD_HEADER='time,seconds,reading,volts,range,gain'
RECORD_LINE='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2},[0-9]+\.[0-9]{3},[0-9]{1,3},[0-9]+\.[0-9]{2},(5|50),[0-9]+$'

# record_from_menu WIN FILE: "Arquivo", "Gravar medidas..." (Alt+A, G), the
# file's path typed into the dialog, Enter.
record_from_menu() {
  local win=$1 file=$2 dialog
  focus "$win"
  keys alt+a
  sleep 0.3
  keys g
  dialog=$(find_window "Gravar medidas" 20) || fail "the file dialog did not open"
  focus "$dialog"
  keys ctrl+a
  xdotool type --delay 20 "$file"
  sleep 0.3
  keys Return
  local deadline=$((SECONDS + 10))
  while xdotool search --onlyvisible --name "^Gravar medidas\$" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the file dialog stayed open"
    sleep 0.1
  done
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
