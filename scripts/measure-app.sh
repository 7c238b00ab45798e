#!/usr/bin/env bash
# Measures what the running system costs the machine: starts the whole system
# as scripts/run.sh does (headless), lets it warm up for a minute, then reads
# the CPU time, the memory (resident, proportional and private dirty, from
# /proc/PID/smaps_rollup) and the context switches of every thread (the
# wake-ups) of the application and of the helper before and after MINUTES of
# ticks (default 10). The CPU time also comes in nanoseconds from the
# scheduler (/proc/PID/task/*/schedstat, per thread), printed in µs per
# 2-second tick, beside the same figure of a floor run in the same window:
# BareBusLoop, Qt's bare event loop with one QtDBus call per tick on the same
# bus.
#
# With --busy N the machine forks as a desktop does: N processes sleep beside
# the system, and NEW (default 25) more start every 2 seconds and live 3
# seconds each, so every one is there for at least one tick. All of them are
# children of one process group this script starts and ends, and none lives
# longer than the measurement. They run as root, whose processes hide their
# executables from the application (run.sh runs it as another user), or as
# LOAD_USER: LOAD_USER=nobody makes them the application's own, as most new
# processes on a desktop are the user's.
#
# With --own-pids everything runs in a process id namespace of its own
# with its own /proc: the system, the floor and the load then see only each
# other, as on a machine of their own. (On a machine shared with others'
# builds, those fork hundreds of processes per tick, and every one that
# lives until the next tick is read.)
#
#   bash scripts/measure-app.sh [--own-pids] [--busy N] [MINUTES]
#   BUILD=DIR bash scripts/measure-app.sh [MINUTES]   # that build tree's system
#   NEW=M bash scripts/measure-app.sh --busy N [MINUTES]
set -euo pipefail
# shellcheck source=scripts/script-support.sh
. "$(dirname "$(realpath "$0")")/script-support.sh"
cd "$(dirname "$0")/.."

case "${1:-}" in
    -h|--help) print_usage "$0"; exit 0 ;;
esac
if [ "${1:-}" = --own-pids ]; then
    shift
    [ "$(id -u)" -eq 0 ] || { echo "measure-app.sh: --own-pids needs root" >&2; exit 1; }
    exec unshare --pid --fork --mount-proc bash "$0" "$@"
fi
busy=0
if [ "${1:-}" = --busy ]; then
    busy=${2:-}
    shift 2 || true
    case "$busy" in ''|*[!0-9]*|0) echo "measure-app.sh: --busy takes a number of processes above 0" >&2; exit 2 ;; esac
fi
new_per_tick=${NEW:-25}
case "$new_per_tick" in ''|*[!0-9]*) echo "measure-app.sh: NEW must be a whole number" >&2; exit 2 ;; esac
case "${1:-}" in
    -*) refuse_argument "$0" "$1" ;;
esac
[ $# -le 1 ] || refuse_argument "$0" "$2"
minutes=${1:-10}
case "$minutes" in ''|*[!0-9]*|0) echo "measure-app.sh: MINUTES must be a whole number above 0" >&2; exit 2 ;; esac
warmup=60
log=$(mktemp /tmp/tavrix-measure-XXXXXX.log)
floor=build/default/Benchmarks/BareBusLoop
[ -x "$floor" ] || build_preset default BareBusLoop >/dev/null
floor=$(realpath "$floor")

floor_pid=
load_group=
cleanup() {
    [ -n "$floor_pid" ] && kill "$floor_pid" 2>/dev/null || true
    [ -n "$load_group" ] && kill -- -"$load_group" 2>/dev/null || true
}
trap cleanup EXIT
if [ "$busy" -gt 0 ]; then
    life=$((warmup + minutes * 60 + 30))
    as_user=()
    [ -z "${LOAD_USER:-}" ] || as_user=(setpriv --reuid="$LOAD_USER" --regid="$(id -g "$LOAD_USER")" --init-groups)
    # A session of its own, so that its process group is these processes.
    setsid "${as_user[@]}" bash -c 'for _ in $(seq "$1"); do sleep "$3" & done
        end=$((SECONDS + $3))
        while [ "$SECONDS" -lt "$end" ]; do
            for _ in $(seq "$2"); do sleep 3 & done
            sleep 2
        done' busy "$busy" "$new_per_tick" "$life" &
    load_group=$!
    for _ in $(seq 300); do
        [ "$(pgrep -c -g "$load_group" || true)" -gt "$busy" ] && break
        sleep 1
    done
    echo "busy machine: $busy sleeping processes, $new_per_tick new every 2 s, as ${LOAD_USER:-$(id -un)}; $(find /proc -maxdepth 1 -name '[0-9]*' | wc -l) processes"
fi

env -u DISPLAY bash scripts/run.sh --for $((warmup + minutes * 60 + 5)) ${BUILD:+--build "$BUILD"} >"$log" 2>&1 &
runner=$!
run_dir=
for _ in $(seq 600); do
    run_dir=$(grep -o -m1 '/tmp/tavrix-run-[A-Za-z0-9]*' "$log" || true)
    [ -n "$run_dir" ] && [ -s "$run_dir/application.pid" ] && break
    kill -0 "$runner" 2>/dev/null || { echo "measure-app.sh: the system did not start:" >&2; cat "$log" >&2; exit 1; }
    sleep 1
done
[ -s "$run_dir/application.pid" ] || { echo "measure-app.sh: the system did not start in time:" >&2; cat "$log" >&2; exit 1; }
app=$(cat "$run_dir/application.pid")
helper=$(cat "$run_dir/helper.pid")
DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$run_dir/bus.address") "$floor" &
floor_pid=$!

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Proportional and private dirty memory (kB); "- -" where smaps_rollup is unreadable.
memory() { awk '/^Pss:/ { p = $2 } /^Private_Dirty:/ { d = $2 } END { if (p == "") print "- -"; else print p, d }' \
    "/proc/$1/smaps_rollup" 2>/dev/null || echo "- -"; }
# Context switches of all threads, voluntary and not: each one a wake-up.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null \
    | awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'; }
# On-CPU nanoseconds of every thread, one "TID NS NAME" a line.
threads() { for task in /proc/"$1"/task/*; do
    { read -r ns _ <"$task/schedstat" && read -r name <"$task/comm" && echo "${task##*/} $ns $name"; } 2>/dev/null || true
done; }

echo "warming up for ${warmup} s…"
sleep "$warmup"
app_ticks0=$(ticks "$app"); helper_ticks0=$(ticks "$helper")
app_rss0=$(rss "$app"); helper_rss0=$(rss "$helper")
app_cs0=$(switches "$app"); helper_cs0=$(switches "$helper")
app_ns0=$(threads "$app"); helper_ns0=$(threads "$helper"); floor_ns0=$(threads "$floor_pid")
lines0=$(grep -c '^{' "$log" || true)
echo "measuring for ${minutes} min…"
sleep $((minutes * 60))
app_ticks1=$(ticks "$app"); helper_ticks1=$(ticks "$helper")
app_rss1=$(rss "$app"); helper_rss1=$(rss "$helper")
app_cs1=$(switches "$app"); helper_cs1=$(switches "$helper")
app_ns1=$(threads "$app"); helper_ns1=$(threads "$helper"); floor_ns1=$(threads "$floor_pid")
app_mem=$(memory "$app"); helper_mem=$(memory "$helper")
lines1=$(grep -c '^{' "$log" || true)
lines=$lines1
wait "$runner" || true

hz=$(getconf CLK_TCK)
report() {
    awk -v name="$1" -v t0="$2" -v t1="$3" -v r0="$4" -v r1="$5" -v hz="$hz" -v s=$((minutes * 60)) 'BEGIN {
        printf "%-12s CPU %.3f %% of one core (%d ticks in %d s); RSS %d kB -> %d kB (%+d kB)\n",
            name, (t1 - t0) / hz / s * 100, t1 - t0, s, r0, r1, r1 - r0 }'
}
# Ticks of the control loop in the window: one JSON line per applied poll.
window_ticks=$((lines1 - lines0))
wakeups() {
    awk -v name="$1" -v c0="$2" -v c1="$3" -v n="$window_ticks" -v mem="$4" 'BEGIN {
        split(mem, m, " ")
        printf "%-12s context switches %d (%.1f per tick of %d); PSS %s kB, private dirty %s kB\n",
            name, c1 - c0, (n > 0 ? (c1 - c0) / n : 0), n, m[1], m[2] }'
}
report application "$app_ticks0" "$app_ticks1" "$app_rss0" "$app_rss1"
report helper "$helper_ticks0" "$helper_ticks1" "$helper_rss0" "$helper_rss1"
wakeups application "$app_cs0" "$app_cs1" "$app_mem"
wakeups helper "$helper_cs0" "$helper_cs1" "$helper_mem"
# µs of CPU per 2-second tick from the scheduler's nanoseconds, the whole
# process and each thread (a thread started in the window counts from 0; one
# that ended in it is missing).
precise() {
    awk -v name="$1" -v ticks=$((minutes * 30)) -v before="$2" -v after="$3" -v floor="${4:-}" 'BEGIN {
        n = split(before, lines, "\n")
        for (i = 1; i <= n; ++i) { split(lines[i], f, " "); start[f[1]] = f[2] }
        n = split(after, lines, "\n"); total = 0
        for (i = 1; i <= n; ++i) {
            split(lines[i], f, " "); tid = f[1]; sub(/^[0-9]+ [0-9]+ /, "", lines[i])
            used[lines[i] " (" tid ")"] = f[2] - start[tid]; total += f[2] - start[tid]
        }
        us = total / 1000 / ticks
        if (floor != "")
            printf "%-12s CPU %.0f µs per 2 s tick (schedstat, %d ticks); floor %.0f µs; ratio %.1f\n",
                name, us, ticks, floor, (floor > 0 ? us / floor : 0)
        else
            printf "%-12s CPU %.0f µs per 2 s tick (schedstat, %d ticks)\n", name, us, ticks
        # The threads, the busiest first.
        while (1) {
            best = ""
            for (t in used) if (best == "" || used[t] > used[best]) best = t
            if (best == "" || used[best] <= 0) break
            printf "    %-40s %8.1f µs per tick\n", best, used[best] / 1000 / ticks
            delete used[best]
        }
    }'
}
floor_us=$(precise floor "$floor_ns0" "$floor_ns1" | awk 'NR == 1 { print $3 }')
precise application "$app_ns0" "$app_ns1" "$floor_us"
precise helper "$helper_ns0" "$helper_ns1"
precise "floor (BareBusLoop)" "$floor_ns0" "$floor_ns1"
echo "polls applied (JSON lines): $lines; full log: $log"
