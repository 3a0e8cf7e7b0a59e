# Checks shared by the installation tests: the installed file list against
# files.txt, the freedesktop validators, and that the menu entries name the
# installed programs and an icon that is there, at the sizes it claims.
# Source it after tests/e2e/lib.sh (for fail).

PACKAGE_TESTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
APP_ID=org.tensiograf.Tensiograf

# check_file_list FILE WHAT: FILE lists installed paths relative to the
# prefix; it must name exactly the files in files.txt.
check_file_list() {
  local got
  got=$(LC_ALL=C sort "$1" | diff - "$PACKAGE_TESTS/files.txt") ||
    fail "$2 does not hold the expected files (< extra, > missing):
$got"
}

# png_size FILE: prints "WIDTHxHEIGHT" from the PNG header.
png_size() {
  local b
  read -r -a b < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

# check_installed PREFIX: the installed tree under PREFIX (e.g. /usr).
check_installed() {
  local prefix=$1 f exe size
  local apps="$prefix/share/applications"
  for exe in tensiograf tensiograf-demo; do
    [ -x "$prefix/bin/$exe" ] || fail "$prefix/bin/$exe is not an executable"
  done
  for f in "$apps/tensiograf.desktop" "$apps/tensiograf-demo.desktop"; do
    desktop-file-validate "$f" || fail "desktop-file-validate rejects $f"
    exe=$(sed -n 's/^Exec=//p' "$f")
    [ -x "$prefix/bin/$exe" ] || fail "$f starts '$exe', which is not in $prefix/bin"
    grep -qx 'Icon=tensiograf' "$f" || fail "$f does not use the tensiograf icon"
  done
  appstreamcli validate --no-net "$prefix/share/metainfo/$APP_ID.metainfo.xml" ||
    fail "appstreamcli rejects the metainfo"
  # validate-tree also finds the desktop file the metainfo launches; it gets
  # a tree of our files alone, since other packages' files are not ours to judge.
  local tree="$E2E_TMP/appstream-tree"
  rm -rf "$tree"
  mkdir -p "$tree/share/metainfo" "$tree/share/applications"
  cp "$prefix/share/metainfo/$APP_ID.metainfo.xml" "$tree/share/metainfo/"
  cp "$apps/tensiograf.desktop" "$apps/tensiograf-demo.desktop" "$tree/share/applications/"
  appstreamcli validate-tree --no-net "$tree" || fail "appstreamcli rejects the installed tree"
  for f in "$prefix"/share/icons/hicolor/*x*/apps/tensiograf.png; do
    size=$(basename "$(dirname "$(dirname "$f")")")
    [ "$(png_size "$f")" = "$size" ] || fail "$f is $(png_size "$f"), not $size"
  done
  [ -f "$prefix/share/icons/hicolor/scalable/apps/tensiograf.svg" ] || fail "no scalable icon"
  # The logger's service starts the program this installation put there.
  local unit="$prefix/lib/systemd/system/tensiograf-logger@.service" started
  started=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [[ "$started" == */bin/tensiograf && -x "$prefix/bin/tensiograf" ]] || fail "$unit starts '$started'"
  [[ "$prefix" != /usr || "$started" == /usr/bin/tensiograf ]] || fail "$unit starts '$started'"
  grep -q '^WatchdogSec=' "$unit" && grep -q '^Type=notify$' "$unit" || fail "$unit is no notify service with a watchdog"
  # The copyright file states the licence of the programs as built: with
  # libsigrok in them, the GPL version 3 or later, for the whole. A program
  # has it when it links it or loads it by its soname on first use.
  local copyright="$prefix/share/doc/tensiograf/copyright"
  grep -qx 'License: Expat' "$copyright" || fail "$copyright does not give the sources' licence"
  for exe in tensiograf tensiograf-demo; do
    if readelf -d "$prefix/bin/$exe" | grep -q 'NEEDED.*libsigrok' ||
      grep -qaE 'libsigrok\.so\.[0-9]' "$prefix/bin/$exe"; then
      grep -qx 'License: GPL-3+' "$copyright" ||
        fail "$exe uses libsigrok, but $copyright does not put the programs under the GPL-3+"
      grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "$copyright does not point to the GPL's text"
    else
      ! grep -q 'GPL' "$copyright" || fail "$copyright names the GPL, but $exe does not use libsigrok"
    fi
  done
  # A manual page for each program, which man renders without a warning.
  local page out
  for exe in tensiograf tensiograf-demo; do
    page="$prefix/share/man/man1/$exe.1.gz"
    [ -f "$page" ] || fail "no manual page $page"
    if command -v man >/dev/null; then
      out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
        fail "man cannot render $page: $out"
      [ -z "$out" ] || fail "man warns about $page: $out"
      LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q -- '--record' || fail "$page does not describe --record"
    fi
  done
}
