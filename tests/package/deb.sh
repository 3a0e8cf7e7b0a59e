#!/usr/bin/env bash
# The .deb on this machine: CPack builds it from the build tree, apt-get
# installs it with its dependencies, the validators check the installed
# files, and the installed tensiograf-demo, started as its menu entry starts
# it, shows its window under Xvfb and closes. Then the package and whatever
# its installation brought in are purged, leaving the machine as it was.
# Needs root or sudo without a password, and skips otherwise; it also skips
# when a tensiograf package that it did not install itself is present.
# Usage: deb.sh BUILD-DIR STATE-DIR
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
build=$1 state=$2
mkdir -p "$state"
# Our own record of an installation, so that a run cut short (a timeout)
# is cleaned up by the next run rather than taken for the user's package.
marker="$state/installed-by-test"
pulled="$state/pulled-in"

skip() {
  echo "SKIP: $*"
  exit 77
}

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  skip "installing a package needs root or sudo without a password"
fi

apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"
}
installed() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}
installed_list() {
  dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | awk '$1 == "installed" { print $2 }' |
    LC_ALL=C sort
}

# Purges the package and what its installation pulled in, if still there.
remove_package() {
  local p names=()
  if installed tensiograf; then names+=(tensiograf); fi
  if [ -f "$pulled" ]; then
    while read -r p; do
      if [ -n "$p" ] && installed "$p"; then names+=("$p"); fi
    done <"$pulled"
  fi
  if [ ${#names[@]} -gt 0 ]; then
    apt_get purge "${names[@]}" >"$E2E_TMP/purge.log" 2>&1 || {
      cat "$E2E_TMP/purge.log" >&2
      return 1
    }
  fi
  rm -f "$marker" "$pulled"
}

on_exit() {
  if [ -n "${APP_PID:-}" ]; then kill "$APP_PID" 2>/dev/null || true; fi
  if [ -e "$marker" ]; then
    remove_package || echo "could not remove the tensiograf package again" >&2
  fi
  e2e_cleanup
}
trap on_exit EXIT

if [ -e "$marker" ]; then
  echo "removing the package left installed by an earlier run"
  remove_package || fail "could not remove the package left by an earlier run"
fi
if installed tensiograf; then
  skip "a tensiograf package is installed on this machine; this test would replace it"
fi

# The package and its control data.
debdir="$E2E_TMP/deb"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$debdir" >"$E2E_TMP/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$E2E_TMP/cpack.log")"
debs=("$debdir"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
chmod a+rx "$E2E_TMP" "$debdir" # apt's download user reads the file

[ "$(dpkg-deb -f "$deb" Package)" = tensiograf ] || fail "the package is not named tensiograf"
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/ *([^)]*)//g; s/,/ /g') "
# libqt6gui6 carries Qt's X11 plug-in, the program's display on X and,
# through XWayland, on Wayland; Qt's own Wayland plug-in is recommended.
for need in libqt6core6 libqt6gui6 libqt6widgets6 libcanberra0 libsystemd0 \
  sound-theme-freedesktop fonts-liberation2 fonts-urw-base35 qt6-translations-l10n libc6; do
  [[ "$depends" == *" $need "* ]] || fail "the package does not depend on $need (Depends:$depends)"
done
recommends=" $(dpkg-deb -f "$deb" Recommends | sed 's/ *([^)]*)//g; s/,/ /g') "
[[ "$recommends" == *" qt6-wayland "* ]] || fail "the package does not recommend qt6-wayland (Recommends:$recommends)"
# libsigrok is loaded when a meter is first looked for, which dpkg-shlibdeps
# cannot see: a package whose programs use it recommends it.
if dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/tensiograf | grep -qaE 'libsigrok\.so\.[0-9]'; then
  [[ "$recommends" == *" libsigrok4 "* ]] || fail "the package does not recommend libsigrok4 (Recommends:$recommends)"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' >"$E2E_TMP/paths"
grep -qv '^\./usr/' "$E2E_TMP/paths" && fail "the package installs outside /usr: $(grep -v '^\./usr/' "$E2E_TMP/paths")"
sed 's|^\./usr/||' "$E2E_TMP/paths" >"$E2E_TMP/files"
check_file_list "$E2E_TMP/files" "the package"

# Debian's own checks: no error and no warning.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/test installs it)"
lintian_status=0
lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$E2E_TMP/lintian.log" 2>&1 || lintian_status=$?
if [ "$lintian_status" -ne 0 ] || grep -qE '^[EW]: ' "$E2E_TMP/lintian.log"; then
  fail "lintian finds errors or warnings (status $lintian_status):
$(cat "$E2E_TMP/lintian.log")"
fi

# Install it, noting what comes with it.
installed_list >"$E2E_TMP/before"
touch "$marker"
install_ok=1
if ! apt_get install --no-install-recommends "$deb" >"$E2E_TMP/install.log" 2>&1; then
  # A machine whose package lists were never fetched cannot find the dependencies.
  apt_get update >>"$E2E_TMP/install.log" 2>&1 || true
  apt_get install --no-install-recommends "$deb" >>"$E2E_TMP/install.log" 2>&1 || install_ok=0
fi
installed_list | LC_ALL=C comm -13 "$E2E_TMP/before" - | grep -vx tensiograf >>"$pulled" || true
[ "$install_ok" -eq 1 ] || fail "apt-get could not install the package: $(cat "$E2E_TMP/install.log")"
installed tensiograf || fail "the package is not installed after apt-get install"

check_installed /usr

# Start the demo the way its menu entry does, from the installed files only.
exec_name=$(sed -n 's/^Exec=//p' /usr/share/applications/tensiograf-demo.desktop)
program=$(PATH=/usr/bin:/bin command -v "$exec_name") || fail "the menu entry's program '$exec_name' is not installed"
[ "$program" = /usr/bin/tensiograf-demo ] || fail "the menu entry starts $program"
start_xvfb
export XDG_CONFIG_HOME="$E2E_TMP/config"
start_program "$program"
win=$(find_window "Tensiograf 2.0" 30) ||
  fail "the installed demo's window did not appear: $(cat "$E2E_TMP/app.err")"
no_window "Tensiograf" 1 || fail "a port message appeared"
focus "$win"
keys alt+a
sleep 0.3
keys s
wait_exit 10
[ "$APP_STATUS" -eq 0 ] || fail "the installed demo ended with status $APP_STATUS"
APP_PID=

# Remove it again: the machine's packages are as before.
remove_package || fail "apt-get could not purge the package"
installed_list | diff "$E2E_TMP/before" - >"$E2E_TMP/left" ||
  fail "the installed packages differ from before (< missing, > left behind): $(cat "$E2E_TMP/left")"
for f in /usr/bin/tensiograf-demo /usr/share/applications/tensiograf.desktop \
  /usr/share/metainfo/$APP_ID.metainfo.xml /usr/lib/udev/rules.d/70-tensiograf-parport.rules; do
  [ ! -e "$f" ] || fail "$f is still there after purging"
done
echo "ok"
