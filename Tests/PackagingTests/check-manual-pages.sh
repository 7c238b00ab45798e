#!/usr/bin/env bash
# Checks every manual page as lintian checks the pages of a package: groff's
# and man's warnings (man --warnings), the NAME line (lexgrog), typos and
# the rest of lintian's manual-page checks, run by lintian itself on a
# throwaway package holding the pages alone. Then what neither notices: a
# cross-reference macro (.BR page (N).) that runs on into the next words,
# which groff prints glued together.
#
#   check-manual-pages.sh MAN_SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1 version=$2

for tool in man lexgrog lintian dpkg-deb gzip; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (bash scripts/install-deps.sh)"; exit 77; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

package=$stage/package
mkdir -p "$package/DEBIAN"
for page in "$source_dir"/*.[1-8]; do
    name=${page##*/}
    section=${name##*.}
    mkdir -p "$package/usr/share/man/man$section"
    sed "s/@PROJECT_VERSION@/$version/g" "$page" >"$stage/$name"
    gzip -9 -n -c "$stage/$name" >"$package/usr/share/man/man$section/$name.gz"

    warnings=$(cd "$stage" && env -i PATH="$PATH" LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$name" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$name: man --warnings: $warnings"
    env -i PATH="$PATH" LC_ALL=C.UTF-8 lexgrog "$stage/$name" >/dev/null || fail "$name: lexgrog finds no NAME line"
    runs_on=$(grep -n -E '^\.(BR|IR|RB|RI|BI|IB) [^ ]+ \([0-9][a-z]*\)[^ ]* +[^ ]' "$page" || true)
    [ -z "$runs_on" ] || fail "$name: a cross-reference runs on into the next words (groff glues them): $runs_on"
done

cat >"$package/DEBIAN/control" <<CONTROL
Package: tavrix-manual-pages
Version: $version
Architecture: all
Maintainer: Tavrix developers <dev@tavrix.app>
Description: manual pages under test
 The manual pages alone, for lintian's manual-page checks.
CONTROL
dpkg-deb --root-owner-group -Zgzip --build "$package" "$stage/pages.deb" >/dev/null
# The checks of the pages themselves; that no program comes with them is
# this package's own doing.
if ! report=$(lintian --check-part documentation/manual --suppress-tags spare-manual-page \
    --fail-on error,warning,info "$stage/pages.deb" 2>&1); then
    fail "lintian: $report"
fi

[ "$failures" -eq 0 ] || { echo "$failures manual-page check(s) failed"; exit 1; }
echo "manual pages: $(ls "$source_dir"/*.[1-8] | wc -l) pages, man --warnings, lexgrog, lintian: ok"
