#!/usr/bin/env bash
# The voltage field shows every reading whole, on a real X server in the
# user's language, at the scale given: field_check feeds the window readings
# of every length, sign and unit and compares each text shown with the same
# text in a field wide enough.
# Usage: field.sh FIELD_CHECK SCALE  (E2E_LANG, e.g. pt_BR.UTF-8)
source "$(dirname "$0")/lib.sh"
exe=$1
export QT_SCALE_FACTOR=$2
export E2E_SCREEN=1600x1200x24
check_locale
start_desktop
export XDG_CONFIG_HOME="$E2E_TMP/config"
start_program "$exe"
wait_exit 600
cat "$E2E_TMP/app.err" >&2
[ "$APP_STATUS" -eq 0 ] || fail "field_check ended with $APP_STATUS"
echo "ok: every text whole at scale $2 in ${E2E_LANG:-this language}"
