#!/usr/bin/env bash
# Measures what the running system costs the machine: starts the whole system
# as scripts/run.sh does (headless), lets it warm up for a minute, then reads
# the CPU time and resident memory of the application and of the helper
# before and after MINUTES of ticks (default 10).
#
#   bash scripts/measure-app.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
case "$minutes" in ''|*[!0-9]*|0) echo "measure-app.sh: MINUTES must be a whole number above 0" >&2; exit 2 ;; esac
warmup=60
log=$(mktemp /tmp/tavrix-measure-XXXXXX.log)

env -u DISPLAY bash scripts/run.sh --for $((warmup + minutes * 60 + 5)) >"$log" 2>&1 &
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

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

echo "warming up for ${warmup} s…"
sleep "$warmup"
app_ticks0=$(ticks "$app"); helper_ticks0=$(ticks "$helper")
app_rss0=$(rss "$app"); helper_rss0=$(rss "$helper")
echo "measuring for ${minutes} min…"
sleep $((minutes * 60))
app_ticks1=$(ticks "$app"); helper_ticks1=$(ticks "$helper")
app_rss1=$(rss "$app"); helper_rss1=$(rss "$helper")
lines=$(grep -c '^{' "$log" || true)
wait "$runner" || true

hz=$(getconf CLK_TCK)
report() {
    awk -v name="$1" -v t0="$2" -v t1="$3" -v r0="$4" -v r1="$5" -v hz="$hz" -v s=$((minutes * 60)) 'BEGIN {
        printf "%-12s CPU %.3f %% of one core (%d ticks in %d s); RSS %d kB -> %d kB (%+d kB)\n",
            name, (t1 - t0) / hz / s * 100, t1 - t0, s, r0, r1, r1 - r0 }'
}
report application "$app_ticks0" "$app_ticks1" "$app_rss0" "$app_rss1"
report helper "$helper_ticks0" "$helper_ticks1" "$helper_rss0" "$helper_rss1"
echo "polls applied (JSON lines): $lines; full log: $log"
