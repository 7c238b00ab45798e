#!/usr/bin/env bash
# Builds the optimised configuration and runs every benchmark, reporting the
# median of repeated runs. Extra arguments go to each benchmark executable
# (for example --benchmark_filter=Curve).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

for bench in build/default/Benchmarks/*Benchmarks; do
    [ -x "$bench" ] || continue
    echo "==> ${bench##*/}"
    "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
done
