#!/usr/bin/env bash
# cmake --install with the default prefix, staged in a temporary folder:
# exactly the expected files, accepted by the validators.
# Usage: install.sh BUILD-DIR
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
build=$1

stage="$E2E_TMP/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >"$E2E_TMP/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$E2E_TMP/install.log")"
(cd "$stage/usr/local" && find . ! -type d | sed 's|^\./||') >"$E2E_TMP/files"
[ "$(find "$stage" -mindepth 1 -maxdepth 2 | sort | tr '\n' ' ')" = "$stage/usr $stage/usr/local " ] ||
  fail "cmake --install wrote outside the prefix"
check_file_list "$E2E_TMP/files" "cmake --install"
check_installed "$stage/usr/local"
echo "ok"
