#!/usr/bin/env bash
# Runs the privileged helper by hand, without touching the machine's own
# bus or fans: a private system bus (with the helper's shipped policy), the
# SMC simulator service behind the helper, and the signed test client in
# front of it, run as "nobody". Needs root (the helper's name may only be
# owned by root, and the client is started as another user).
#
#   bash scripts/demo-helper.sh            # a short scripted session
#   bash scripts/demo-helper.sh -i         # type commands yourself (ping,
#                                          # apply FAN RPM CEILING, restore,
#                                          # selftest, health, terminate)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/private-bus.sh
. scripts/private-bus.sh

if [ "$(id -u)" -ne 0 ]; then
    echo "demo-helper.sh: run as root" >&2
    exit 1
fi

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target TavrixHelperUnderTest TavrixTestClientSignature TavrixSMCSimulator

build=build/default
dir=$(mktemp -d /tmp/tavrix-demo-XXXXXX)
chmod 755 "$dir"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

write_private_bus_config "$dir/bus.conf" "$dir/system_bus_socket" "$PWD/Sources/TavrixHelper/dist/app.tavrix.helper.conf"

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
busctl --system introspect app.tavrix.helper /app/tavrix/helper app.tavrix.Helper1

client="$(realpath "$build/Tests/TavrixHelperTests/client/TavrixTestClient")"
sim() { "$build/Tools/TavrixSMCSimulator/TavrixSMCSimulator" ctl --socket "$dir/smc.sock" "$@"; }

if [ "${1:-}" = "-i" ]; then
    echo "==> client as nobody; one command per line, end with Ctrl-D"
    setpriv --reuid=65534 --regid=65534 --clear-groups "$client"
else
    echo "==> busctl from the command line is refused"
    busctl --system -- call app.tavrix.helper /app/tavrix/helper app.tavrix.Helper1 PingHeartbeat || true
    echo "==> the signed client, as nobody"
    printf '%s\n' ping "apply 0 3000 -1" "apply 0 3020 -1" health | \
        setpriv --reuid=65534 --regid=65534 --clear-groups "$client"
    echo "==> the client has left: the fans are back with the firmware"
    sleep 0.5
    sim status | grep '^fan'
fi
