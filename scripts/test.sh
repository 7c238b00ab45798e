#!/usr/bin/env bash
# Checks the sources' layout (scripts/check-format.sh) and the folders'
# include rules (scripts/check-includes.sh), then configures,
# builds and runs every test twice: the normal g++ build with
# warnings as errors, then a clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the fuzz targets and runs each for
# a few seconds over its seed corpus. Exits non-zero on the first failure.
# Then it builds the Debian packages and runs their install test
# (scripts/package.sh, scripts/package-test.sh: another optimised build, a
# few minutes; the install test needs root and says when it cannot run).
# --no-package leaves those two out. Among the tests: every script's --help,
# and every manual page through man --warnings and lintian's manual-page
# checks.
#
#   bash scripts/test.sh [--no-package]
#
# The builds heed CMAKE_BUILD_PARALLEL_LEVEL (without it ninja runs a job
# per core); the test presets run 8 tests at once (the fuzz preset 6).
set -euo pipefail
# shellcheck source=scripts/script-support.sh
. "$(dirname "$(realpath "$0")")/script-support.sh"
cd "$(dirname "$0")/.."

package=1
case "${1:-}" in
    --no-package) package= ;;
    '') ;;
    -h|--help) print_usage "$0"; exit 0 ;;
    *) refuse_argument "$0" "$1" ;;
esac

bash scripts/install-deps.sh

echo "==> layout"
bash scripts/check-format.sh
bash scripts/check-includes.sh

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
    echo "==> packages and their install test left out (--no-package)"
fi
