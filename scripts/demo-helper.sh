#!/usr/bin/env bash
# Runs the privileged helper by hand, without touching the machine's own
# bus or fans: a private system bus (with the helper's shipped policy), the
# SMC simulator service behind the helper, and the signed test client in
# front of it, run as "nobody". Needs root (the helper's name may only be
# owned by root, and the client is started as another user).
#
#   bash scripts/demo-helper.sh [--build DIR | -j N]       # a short scripted session
#   bash scripts/demo-helper.sh -i [--build DIR | -j N]    # type commands yourself
#                         (ping, apply FAN RPM CEILING, restore, selftest,
#                         health, terminate; end with Ctrl-D)
#
#   --build DIR   use that existing build tree as it is (no build)
#   -j N          build with N jobs at once (as CMAKE_BUILD_PARALLEL_LEVEL,
#                 which is also heeded; without either, ninja runs a job
#                 per core)
#
# The client gets what the installed application has: it is set-group-id to
# the group the helper trusts (root:GROUP, mode 2755, as the package installs
# the application), and signed with this build's throwaway key.
# Exit status: 0 when the helper accepted every command of the session and
# the fans went back to the firmware afterwards; 1 when it refused one (the
# refusal is printed) or anything else failed; 2 for a command line not
# understood.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
# shellcheck source=scripts/private-bus.sh
. scripts/private-bus.sh
# shellcheck source=scripts/script-support.sh
. scripts/script-support.sh

interactive=
build=
while [ $# -gt 0 ]; do
    case "$1" in
        -i) interactive=1; shift ;;
        --build) build=${2:?--build needs a build tree}; shift 2 ;;
        -j) set_build_jobs "$self" "${2:-}"; shift 2 ;;
        -j*) set_build_jobs "$self" "${1#-j}"; shift ;;
        -h|--help) print_usage "$self"; exit 0 ;;
        *) refuse_argument "$self" "$1" ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "demo-helper.sh: run as root" >&2
    exit 1
fi

if [ -z "$build" ]; then
    bash scripts/install-deps.sh
    build_preset default TavrixHelperUnderTest TavrixTestClientSignature TavrixSMCSimulator
    build=build/default
fi
client=$(realpath "$build/Tests/TavrixHelperTests/client/TavrixTestClient")
[ -f "$client.sig" ] || { echo "demo-helper.sh: no signed test client in the build tree '$build'" >&2; exit 1; }
group=$(sed -n 's/^TAVRIX_TEST_APPLICATION_GID:[A-Z]*=//p' "$build/CMakeCache.txt")
# The tests make the same change to the same file under this lock.
flock "$client.lock" sh -c 'chown root:"$1" "$2" && chmod 2755 "$2"' sh "$group" "$client"

dir=$(mktemp -d /tmp/tavrix-demo-XXXXXX)
chmod 755 "$dir"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

write_private_bus_config --any-caller-reaches-helper "$dir/bus.conf" "$dir/system_bus_socket" "$(cd "$build" && pwd)/Sources/TavrixHelper/dist/app.tavrix.helper.conf"

dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=1 >"$dir/address" 2>"$dir/bus.log" &
pids+=($!)
"$build/Tools/TavrixSMCSimulator/TavrixSMCSimulator" serve \
    --profile Tools/TavrixSMCSimulator/profiles/two-fan-laptop.json --socket "$dir/smc.sock" >"$dir/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/address" ] && [ -S "$dir/smc.sock" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$dir/address")

echo "==> helper (trusting the signed test client)"
TAVRIX_SMC_SOCKET="$dir/smc.sock" "$build/Tests/TavrixHelperTests/TavrixHelperUnderTest" &
pids+=($!)
for _ in $(seq 100); do busctl --system status app.tavrix.helper >/dev/null 2>&1 && break; sleep 0.1; done
busctl --system status app.tavrix.helper >/dev/null 2>&1 || { echo "demo-helper.sh: the helper did not start" >&2; exit 1; }
busctl --system introspect app.tavrix.helper /app/tavrix/helper app.tavrix.Helper1

sim() { "$build/Tools/TavrixSMCSimulator/TavrixSMCSimulator" ctl --socket "$dir/smc.sock" "$@"; }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$client"; }

if [ -n "$interactive" ]; then
    echo "==> client as nobody; one command per line, end with Ctrl-D"
    as_nobody
    exit
fi
echo "==> busctl from the command line is refused"
busctl --system -- call app.tavrix.helper /app/tavrix/helper app.tavrix.Helper1 PingHeartbeat || true
echo "==> the signed client, as nobody"
answers=$(printf '%s\n' ping "apply 0 3000 -1" "apply 0 3020 -1" health | as_nobody)
printf '%s\n' "$answers"
# Every command answers "COMMAND true …"; a refusal is "error NAME MESSAGE".
refused=$(printf '%s\n' "$answers" | grep -v -E '^(ready|[a-z]+ true( .*)?)$' | head -1 || true)
if [ -n "$refused" ] || [ "$(printf '%s\n' "$answers" | wc -l)" -ne 5 ]; then
    echo "demo-helper.sh: the helper did not accept the session: ${refused:-answers missing}" >&2
    exit 1
fi
for _ in $(seq 100); do
    fans=$(sim status | grep '^fan')
    printf '%s\n' "$fans" | grep -q -v 'mode auto' || break
    sleep 0.1
done
printf '%s\n' "$fans"
if printf '%s\n' "$fans" | grep -q -v 'mode auto'; then
    echo "demo-helper.sh: the client has left, but the fans are still under manual control" >&2
    exit 1
fi
echo "==> the client has left: the fans are back with the firmware"
