#!/usr/bin/env bash
# Every script in scripts/ as a user first meets it: --help prints the
# script's whole header and exits 0 without starting anything, and an
# argument it does not know is refused in one line with exit status 2.
#
#   scripts-answer-help.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

checked=0
for script in "$source_dir"/scripts/*.sh; do
    name=${script##*/}
    # Files sourced by the scripts have no #! line and no command line.
    head -1 "$script" | grep -q '^#!' || continue
    checked=$((checked + 1))
    # The header: the comment lines after the #! line, up to the first other.
    header=$(sed -n '2,/^[^#]/p' "$script" | sed '$d' | sed -E 's/^# ?//')

    bash "$script" --help >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "$name --help: exit status $status: $(head -3 "$work/err")"
    [ "$(cat "$work/out")" = "$header" ] || fail "$name --help does not print its header: $(diff <(echo "$header") "$work/out" | head -5)"
    [ ! -s "$work/err" ] || fail "$name --help writes to standard error: $(head -3 "$work/err")"

    bash "$script" --bogus >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 2 ] || fail "$name --bogus: exit status $status, not 2"
    [ "$(cat "$work/err")" = "$name: unknown argument '--bogus' (try --help)" ] \
        || fail "$name --bogus says: $(head -3 "$work/err")"
    [ ! -s "$work/out" ] || fail "$name --bogus started something: $(head -3 "$work/out")"
done
[ "$checked" -ge 10 ] || fail "only $checked scripts found in $source_dir/scripts"
[ "$failures" -eq 0 ] || exit 1
echo "$checked scripts answer --help and refuse an unknown argument"
