#!/usr/bin/env bash
# Builds the default preset and runs every benchmark (Benchmarks/*Benchmarks,
# Google Benchmark), one case at a time, reporting the mean, median and
# spread of 5 runs of each. Before each case it prints its place among them
# all and the time spent so far; Google Benchmark prints the case's figures
# when it ends.
#
# A full run takes about 9 minutes on an idle machine, longer on a busy
# one; BM_FiftyClientsForAMinute alone takes 5 of them (a minute a run).
# --short takes about a minute (most of it BM_FiftyClientsForAMinute's one
# run): one run of each case, timed for 0.05 s where the case lets the
# library choose: figures for a glance, not for comparisons.
#
#   bash scripts/bench.sh [--short] [--filter REGEX] [--build DIR | -j N] [-- OPTION…]
#
#   --short         one run of each case, briefly timed
#   --filter REGEX  only the cases whose name REGEX matches (for example
#                   Curve, or ^BM_Apply)
#   --build DIR     use that existing build tree as it is (no build)
#   -j N            build with N jobs at once (as CMAKE_BUILD_PARALLEL_LEVEL,
#                   which is also heeded; without either, ninja runs a job
#                   per core)
#   -- OPTION…      passed to every benchmark executable (for example
#                   --benchmark_format=json)
#   -h, --help      print this help
#
# Exit status: 0 when every case ran, 1 when one failed (the others still
# run), 2 for a command line not understood.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
# shellcheck source=scripts/script-support.sh
. scripts/script-support.sh

short=
filter=
build=
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --short) short=1; shift ;;
        --filter) filter=${2:?--filter needs a regular expression}; shift 2 ;;
        --build) build=${2:?--build needs a build tree}; shift 2 ;;
        -j) set_build_jobs "$self" "${2:-}"; shift 2 ;;
        -j*) set_build_jobs "$self" "${1#-j}"; shift ;;
        -h|--help) print_usage "$self"; exit 0 ;;
        --) shift; extra=("$@"); break ;;
        *) refuse_argument "$self" "$1" ;;
    esac
done

if [ -z "$build" ]; then
    bash scripts/install-deps.sh
    build_preset default
    build=build/default
fi
if [ -n "$short" ]; then
    runs=(--benchmark_repetitions=1 --benchmark_min_time=0.05)
else
    runs=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
fi

# Every case of every executable, as "EXECUTABLE CASE".
cases=()
for bench in "$build"/Benchmarks/*Benchmarks; do
    [ -x "$bench" ] || continue
    while IFS= read -r name; do
        [ -n "$name" ] && cases+=("$bench $name")
    done < <("$bench" --benchmark_list_tests ${filter:+--benchmark_filter="$filter"} 2>/dev/null)
done
[ ${#cases[@]} -gt 0 ] || { echo "bench.sh: no benchmark case${filter:+ matches '$filter'} in $build" >&2; exit 1; }

echo "==> ${#cases[@]} cases, $([ -n "$short" ] && echo "one run" || echo "5 runs") each" \
    "(a full run of all of them takes about 9 minutes, --short about 1)"
start=$SECONDS
failed=()
for i in "${!cases[@]}"; do
    bench=${cases[$i]%% *}
    name=${cases[$i]#* }
    elapsed=$((SECONDS - start))
    printf '==> [%d/%d, %d:%02d so far] %s %s\n' $((i + 1)) ${#cases[@]} $((elapsed / 60)) $((elapsed % 60)) \
        "${bench##*/}" "$name"
    # The case alone: its name as a regular expression that matches it only.
    pattern="^$(printf '%s' "$name" | sed 's/[][\\.*^$(){}+?|]/\\&/g')\$"
    "$bench" --benchmark_filter="$pattern" "${runs[@]}" "${extra[@]}" || failed+=("${bench##*/} $name")
done
elapsed=$((SECONDS - start))
printf '==> %d cases in %d:%02d\n' ${#cases[@]} $((elapsed / 60)) $((elapsed % 60))
if [ ${#failed[@]} -gt 0 ]; then
    echo "bench.sh: ${#failed[@]} case(s) failed: ${failed[*]}" >&2
    exit 1
fi
