#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), one
# after another, starting from its kept seeds in Tests/Fuzz/corpus/<target>.
# Inputs found along the way go to build/fuzz/fuzz-corpus/<target>; a crash,
# a broken property, a leak or a time-out stops it with a non-zero status and
# leaves the input in build/fuzz/fuzz-artifacts/. Keep such an input: fix
# the bug and add the input to the target's seed corpus.
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
# shellcheck source=scripts/script-support.sh
. "$(dirname "$(realpath "$0")")/script-support.sh"
cd "$(dirname "$0")/.."

case "${1:-}" in
    -h|--help) print_usage "$0"; exit 0 ;;
    -*) refuse_argument "$0" "$1" ;;
esac
[ $# -le 1 ] || refuse_argument "$0" "$2"
seconds=${1:-60}
case "$seconds" in ''|*[!0-9]*|0) echo "fuzz.sh: SECONDS must be a whole number above 0" >&2; exit 2 ;; esac

bash scripts/install-deps.sh
build_preset fuzz

build=build/fuzz
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
status=0
for seeds in Tests/Fuzz/corpus/*/; do
    target=$(basename "$seeds")
    work=$build/fuzz-corpus/$target
    mkdir -p "$work"
    echo "==> $target for ${seconds} s"
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/Tests/Fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/$target-" -print_final_stats=1 "$work" "$seeds" 2>"$build/fuzz-$target.log"; then
        echo "fuzz.sh: $target failed; the input is in $artifacts, the log in $build/fuzz-$target.log:" >&2
        grep -E 'property does not hold|ERROR|SUMMARY' "$build/fuzz-$target.log" >&2 || tail -20 "$build/fuzz-$target.log" >&2
        status=1
    else
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/fuzz-$target.log" | tail -2 || true
    fi
done
exit "$status"
