#!/usr/bin/env bash
# The demos as a user runs them report what happened in their exit status:
# run.sh ends with the application's error when it cannot reach the display
# it was given, and demo-helper.sh succeeds only when the helper accepted
# every command and handed the fans back.
#
#   demos-report-failure.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: the demos need root"; exit 77; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failures=0
fail() { echo "FAIL: $*"; cat "$log"; failures=$((failures + 1)); }

# A display number that no server can have: no socket, no TCP port.
env -u WAYLAND_DISPLAY DISPLAY=:99999 bash "$source_dir/scripts/run.sh" --build "$build_dir" --for 60 >"$log" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "run.sh with an unreachable display: exit status $status, not 1"
grep -q -x "Tavrix: cannot reach the X display ':99999'; start one, or run with --headless" "$log" \
    || fail "run.sh with an unreachable display: the application did not say so in one line"
[ "$(tail -1 "$log")" = "run.sh: the application ended with exit status 1 (its messages are above)" ] \
    || fail "run.sh with an unreachable display does not end on the application's error"

bash "$source_dir/scripts/demo-helper.sh" --build "$build_dir" >"$log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "demo-helper.sh: exit status $status"
! grep -q '^error ' "$log" || fail "demo-helper.sh: the helper refused a command"
[ "$(tail -1 "$log")" = "==> the client has left: the fans are back with the firmware" ] \
    || fail "demo-helper.sh does not end with the fans handed back"

[ "$failures" -eq 0 ] || exit 1
echo "run.sh and demo-helper.sh report failure as failure"
