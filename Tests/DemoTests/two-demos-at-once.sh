#!/usr/bin/env bash
# Two runs of scripts/run.sh at the same time, from one build tree: each
# drives the fans of its own simulator through its own helper, hands them
# back when it stops, and leaves no folder behind.
#
#   two-demos-at-once.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }

logs=()
runners=()
for n in 1 2; do
    log=$(mktemp /tmp/tavrix-demo-test-XXXXXX.log)
    logs+=("$log")
    env -u DISPLAY bash "$source_dir/scripts/run.sh" --build "$build_dir" --for 15 >"$log" 2>&1 &
    runners+=($!)
done

status=0
simulator="$build_dir/Tools/TavrixSMCSimulator/TavrixSMCSimulator"
run_dirs=()
for log in "${logs[@]}"; do
    run_dir=
    for _ in $(seq 200); do
        run_dir=$(grep -o -m1 '/tmp/tavrix-run-[A-Za-z0-9]*' "$log" || true)
        [ -n "$run_dir" ] && break
        sleep 0.1
    done
    [ -n "$run_dir" ] || { echo "no run folder in $log:"; cat "$log"; status=1; continue; }
    run_dirs+=("$run_dir")
done
[ "${#run_dirs[@]}" -eq 2 ] && [ "${run_dirs[0]}" != "${run_dirs[1]}" ] || { echo "the runs share a folder: ${run_dirs[*]}"; status=1; }

# Both at once: each simulator's fans go manual under its own application.
for run_dir in "${run_dirs[@]}"; do
    manual=
    for _ in $(seq 200); do
        if "$simulator" ctl --socket "$run_dir/smc.sock" status 2>/dev/null | grep -q 'mode manual'; then manual=1; break; fi
        sleep 0.1
    done
    [ -n "$manual" ] || { echo "the fans of $run_dir never went manual"; status=1; }
done

for i in 0 1; do
    wait "${runners[$i]}" || { echo "run $((i + 1)) failed"; status=1; }
    log=${logs[$i]}
    fans=$(sed -n '/==> the simulated fans now:/,$p' "$log" | grep '^fan' || true)
    if [ -z "$fans" ] || echo "$fans" | grep -q 'mode manual'; then
        echo "run $((i + 1)) did not end with the fans automatic:"; cat "$log"; status=1
    fi
done
for run_dir in "${run_dirs[@]}"; do
    [ ! -e "$run_dir" ] || { echo "$run_dir was left behind"; status=1; }
done
[ "$status" -eq 0 ] || for log in "${logs[@]}"; do echo "--- $log"; cat "$log"; done
rm -f "${logs[@]}"
exit "$status"
