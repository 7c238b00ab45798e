#!/usr/bin/env bash
# Configures, builds and runs every test twice: the normal g++ build with
# warnings as errors, then a clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the fuzz targets and runs each for
# a few seconds over its seed corpus. Exits non-zero on the first failure.
# With --package (as root) it then also builds the Debian packages and runs
# their install test (scripts/package.sh, scripts/package-test.sh: another
# optimised build, a minute or more); without, it says that it skipped them.
set -euo pipefail
cd "$(dirname "$0")/.."

package=
case "${1:-}" in
    --package) package=1 ;;
    '') ;;
    *) echo "test.sh: unknown argument '$1' (--package)" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

for preset in default sanitize fuzz; do
    echo "==> ${preset}"
    cmake --workflow --preset "${preset}"
done

if [ -n "$package" ]; then
    echo "==> packages"
    bash scripts/package.sh
    # 77: the machine cannot run it (not root, no mount namespace); it says why.
    bash scripts/package-test.sh || { rc=$?; [ "$rc" -eq 77 ] || exit "$rc"; }
else
    echo "==> package install test SKIPPED (the staged-install check ran above): bash scripts/test.sh --package runs it"
fi
