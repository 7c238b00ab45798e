#!/usr/bin/env bash
# Configures, builds and runs every test twice: the normal g++ build with
# warnings as errors, then a clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the fuzz targets and runs each for
# a few seconds over its seed corpus. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

for preset in default sanitize fuzz; do
    echo "==> ${preset}"
    cmake --workflow --preset "${preset}"
done
