#!/usr/bin/env bash
# Runs the whole system on this machine without touching its fans: a private
# system bus with the helper's policy, the SMC simulator service with a
# machine profile, the privileged helper (a build that trusts only the
# application signed here with a throwaway key), and the application, headless
# when there is no display. Ctrl-C stops everything; the fans are handed back
# to the simulated firmware first.
#
#   bash scripts/run.sh [--smc BACKEND] [--profile NAME] [--preset PRESET] [--for SECONDS]
#                       [--build DIR | -j N]
#
#   --smc BACKEND    simulator (default); applesmc:DIR, the kernel's applesmc
#                    files in DIR laid out like /sys (a world-readable copy
#                    of Tests/Fixtures/AppleSMC/<machine>/sys); or applesmc,
#                    this Intel Mac's own fans through the kernel's driver;
#                    hwmon:DIR or hwmon:DIR:NAME, a hwmon device's files in
#                    DIR laid out like /sys (a world-readable copy of
#                    Tests/Fixtures/Hwmon/<machine>/sys), the device named
#                    NAME or the first with a controllable fan; or hwmon,
#                    this machine's own (a ThinkPad, a desktop board). The
#                    fans' calibrations are read from $TAVRIX_STATE_DIRECTORY
#                    when it is set, else from /var/lib/tavrix
#   --profile NAME   simulated machine: two-fan-laptop (default),
#                    one-fan-desktop, fanless-laptop
#   --preset PRESET  the preset on AC and on battery: lapCool (Standard,
#                    the default), dockedQuiet (Quiet), buildAI (Performance),
#                    custom, or auto (the firmware keeps the fans)
#   --for SECONDS    stop by itself after that long (as Ctrl-C would)
#   --build DIR      use that existing build tree as it is (no dependency
#                    check, no build), e.g. build/sanitize
#   -j N             build with N jobs at once (as CMAKE_BUILD_PARALLEL_LEVEL,
#                    which is also heeded; without either, ninja runs a job
#                    per core)
#   -h, --help       print this help
#
# Each run has a folder of its own (/tmp/tavrix-run-*), removed at exit: the
# bus, the sockets, the signed application copy the helper trusts and the
# application's settings and history (the user's own are never touched), so
# two runs, or a run and the tests, never collide. The preset is stored
# there as the switching configuration before the application starts.
# The helper owns its bus name as root, so the script needs root; it asks
# sudo for it when started as another user. The application runs as that
# user (or as "nobody" when started by root itself).
#
# With a display (DISPLAY or WAYLAND_DISPLAY) the application is the tray
# application, else it runs headless and prints its state as JSON lines.
# Exit status: 0 when the application ended as asked (Ctrl-C, --for), else
# the application's own (1 when it cannot reach the display it was given),
# or 2 for a command line not understood.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
# shellcheck source=scripts/private-bus.sh
. scripts/private-bus.sh
# shellcheck source=scripts/script-support.sh
. scripts/script-support.sh

smc=simulator
hwmon_root=
profile=two-fan-laptop
preset=lapCool
duration=
build_dir=
while [ $# -gt 0 ]; do
    case "$1" in
        --smc) smc=${2:?--smc needs a backend}; shift 2 ;;
        --profile) profile=${2:?--profile needs a name}; shift 2 ;;
        --preset) preset=${2:?--preset needs a preset}; shift 2 ;;
        --for) duration=${2:?--for needs a number of seconds}; shift 2 ;;
        --build) build_dir=${2:?--build needs a build tree}; shift 2 ;;
        -j) set_build_jobs "$self" "${2:-}"; shift 2 ;;
        -j*) set_build_jobs "$self" "${1#-j}"; shift ;;
        -h|--help) print_usage "$self"; exit 0 ;;
        *) refuse_argument "$self" "$1" ;;
    esac
done
case "$duration" in
    ''|*[!0-9]*) [ -z "$duration" ] || { echo "run.sh: --for takes a whole number of seconds" >&2; exit 2; } ;;
esac
case "$smc" in
    simulator|applesmc) ;;
    applesmc:?*) [ -d "${smc#applesmc:}/devices/platform/applesmc.768" ] \
        || { echo "run.sh: no applesmc device under ${smc#applesmc:} (devices/platform/applesmc.768)" >&2; exit 2; } ;;
    hwmon) ;;
    hwmon:?*) hwmon_root=${smc#hwmon:}; [ "${hwmon_root%:*}" != "$hwmon_root" ] && [ ! -d "$hwmon_root/class/hwmon" ] && hwmon_root=${hwmon_root%:*}
        [ -d "$hwmon_root/class/hwmon" ] \
        || { echo "run.sh: no hwmon devices under $hwmon_root (class/hwmon)" >&2; exit 2; } ;;
    *) echo "run.sh: unknown SMC backend '$smc' (simulator, applesmc, applesmc:DIR, hwmon, hwmon:DIR, hwmon:DIR:NAME)" >&2; exit 2 ;;
esac
case "$preset" in
    auto|lapCool|dockedQuiet|buildAI|custom) ;;
    *) echo "run.sh: unknown preset '$preset' (lapCool, dockedQuiet, buildAI, custom, auto)" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "run.sh: needs root: run it as root (sudo is not installed)" >&2; exit 1; }
    exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DBUS_SESSION_BUS_ADDRESS,CMAKE_BUILD_PARALLEL_LEVEL,TAVRIX_STATE_DIRECTORY,QT_LOGGING_RULES bash "$self" --smc "$smc" --profile "$profile" --preset "$preset" \
        ${duration:+--for "$duration"} ${build_dir:+--build "$build_dir"}
fi

if [ -z "$build_dir" ]; then
    bash scripts/install-deps.sh
    build_preset default Tavrix TavrixHelperDemo TavrixDemoServiceManager TavrixSMCSimulator TavrixCodeSign
    build_dir=build/default
fi
[ -f "$build_dir/Demo/demo.env" ] || { echo "run.sh: no demo in the build tree '$build_dir'" >&2; exit 2; }
# shellcheck source=/dev/null
. "$build_dir/Demo/demo.env"
[ -f "$profiles/$profile.json" ] || { echo "run.sh: no machine profile '$profile' in $profiles" >&2; exit 2; }

# Who runs the application: the user who asked for sudo, else "nobody".
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    app_user=$SUDO_USER
else
    app_user=nobody
fi

run_dir=$(realpath "$(mktemp -d /tmp/tavrix-run-XXXXXX)")
chmod 755 "$run_dir"
app_dir=$run_dir/app
config_home=$run_dir/config
state_home=$run_dir/state
install -d -o "$app_user" -m 700 "$config_home" "$config_home/tavrix" "$state_home"
# The application starts with a clean environment (below), which drops Qt's
# logging rules; the run's settings folder carries them instead.
if [ -n "${QT_LOGGING_RULES:-}" ]; then
    install -d -o "$app_user" -m 700 "$config_home/QtProject"
    printf '[Rules]\n%s\n' "$(printf '%s' "$QT_LOGGING_RULES" | tr ';' '\n')" >"$config_home/QtProject/qtlogging.ini"
    chown "$app_user" "$config_home/QtProject/qtlogging.ini"
fi
pids=()
stopping=
failure=
stop() {
    [ -n "$stopping" ] && return
    stopping=1
    echo
    echo "==> stopping: application, then helper (each hands the fans back)"
    [ -n "${app_pid:-}" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
    [ -n "${helper_pid:-}" ] && kill -TERM "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null || true
    if [ -S "$run_dir/smc.sock" ]; then
        echo "==> the simulated fans now:"
        "$simulator" ctl --socket "$run_dir/smc.sock" status | grep '^fan' || true
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$run_dir"
    # Said last, where it is seen.
    [ -z "$failure" ] || echo "$failure" >&2
}
trap stop EXIT
trap 'exit 0' INT TERM

write_private_bus_config --any-caller-reaches-helper "$run_dir/bus.conf" "$run_dir/system_bus_socket" "$helper_policy" org.freedesktop.systemd1

# The services run in sessions of their own, so Ctrl-C reaches only this
# script and the application; the script then stops them in order.
setsid dbus-daemon --config-file="$run_dir/bus.conf" --nofork --print-address=1 >"$run_dir/bus.address" 2>"$run_dir/bus.log" &
pids+=($!)
if [ "$smc" = simulator ]; then
    echo "==> private system bus, SMC simulator ($profile)"
    setsid "$simulator" serve --profile "$profiles/$profile.json" --socket "$run_dir/smc.sock" >"$run_dir/simulator.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$run_dir/bus.address" ] && [ -S "$run_dir/smc.sock" ] && break; sleep 0.1; done
    [ -S "$run_dir/smc.sock" ] || { echo "run.sh: the simulator did not start:" >&2; cat "$run_dir/simulator.log" >&2; exit 1; }
else
    echo "==> private system bus, fans through the kernel's files ($smc)"
    for _ in $(seq 100); do [ -s "$run_dir/bus.address" ] && break; sleep 0.1; done
fi
bus_address=$(head -1 "$run_dir/bus.address")
export DBUS_SYSTEM_BUS_ADDRESS=$bus_address TAVRIX_SMC=$smc TAVRIX_SMC_SOCKET=$run_dir/smc.sock
[ -z "${TAVRIX_STATE_DIRECTORY:-}" ] || export TAVRIX_STATE_DIRECTORY

# No systemd on this bus: a stand-in answers the application's registration
# check with the helper's unit enabled, as on an installed system, and runs
# the unit's ExecStopPost (the restore) whenever the helper ends.
setsid "$service_manager" --address "$bus_address" --log "$run_dir/service-manager.log" \
    --unit app.tavrix.helper.service=enabled --unit-file "$helper_unit" >/dev/null 2>&1 &
pids+=($!)

echo "==> helper"
TAVRIX_DEMO_APPLICATION="$app_dir/Tavrix" setsid "$helper" >"$run_dir/helper.log" 2>&1 &
helper_pid=$!
echo "$helper_pid" >"$run_dir/helper.pid"
for _ in $(seq 100); do busctl --system status app.tavrix.helper >/dev/null 2>&1 && break; sleep 0.1; done
busctl --system status app.tavrix.helper >/dev/null 2>&1 || { echo "run.sh: the helper did not start:" >&2; cat "$run_dir/helper.log" >&2; exit 1; }

# The helper trusts exactly one executable: this run's copy in $app_dir,
# a directory only root can change, signed with this build's key, and
# set-group-id to the group the helper expects of its callers.
install -d -o root -g root -m 755 "$app_dir"
install -o root -g "$application_group" -m 2755 "$application" "$app_dir/Tavrix"
"$codesign" sign "$team_key" "$team_id" "$app_dir/Tavrix" >/dev/null

printf '{"acPowerProfile":"%s","appRules":[],"batteryProfile":"%s","clamshellProfile":"%s","isEnabled":true,"useClamshellRule":false}' \
        "$preset" "$preset" "$preset" >"$run_dir/autoSwitchConfig"
install -o "$app_user" -m 600 "$run_dir/autoSwitchConfig" "$config_home/tavrix/app.tavrix.autoSwitchConfig"

if [ "$smc" = simulator ]; then
    watch_hint="$simulator ctl --socket $run_dir/smc.sock load 90     # heat the machine up (0–100)
      $simulator ctl --socket $run_dir/smc.sock status      # fans, temperatures, faults"
elif [ "${smc#hwmon}" != "$smc" ]; then
    watch_hint="grep . ${hwmon_root:-/sys}/class/hwmon/*/pwm[0-9]{,_enable}   # what the helper wrote"
else
    smc_root=${smc#applesmc}; smc_root=${smc_root#:}
    watch_hint="grep . ${smc_root:-/sys}/devices/platform/applesmc.768/fan*_{output,manual}   # what the helper wrote"
fi
cat <<TEXT
==> application as $app_user
    While it runs, from another terminal (as root):
      $watch_hint
    The preset is '$preset' (stored in $config_home/tavrix/app.tavrix.autoSwitchConfig);
    to change it, stop with Ctrl-C and start again with --preset NAME.
    Ctrl-C stops everything.
TEXT
# With a display the application is the tray application: it gets the
# desktop session's variables, and a session bus of its own when the
# session has none (the tray's StatusNotifierItem, notifications and screen
# readers talk over it). Without one it runs headless.
headless=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=(--headless)
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    setsid setpriv --reuid="$app_user" --regid="$(id -g "$app_user")" --init-groups \
        dbus-daemon --session --nofork --print-address=1 >"$run_dir/session-bus.address" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$run_dir/session-bus.address" ] && break; sleep 0.1; done
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$run_dir/session-bus.address")
fi
setpriv --reuid="$app_user" --regid="$(id -g "$app_user")" --init-groups \
    env -i PATH=/usr/bin:/bin HOME="$(getent passwd "$app_user" | cut -d: -f6)" XDG_CONFIG_HOME="$config_home" XDG_STATE_HOME="$state_home" \
    DBUS_SYSTEM_BUS_ADDRESS="$bus_address" TAVRIX_SMC="$TAVRIX_SMC" TAVRIX_SMC_SOCKET="$TAVRIX_SMC_SOCKET" \
    ${TAVRIX_STATE_DIRECTORY:+TAVRIX_STATE_DIRECTORY="$TAVRIX_STATE_DIRECTORY"} \
    ${DISPLAY:+DISPLAY="$DISPLAY"} ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} \
    ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY="$WAYLAND_DISPLAY"} ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"} \
    ${DBUS_SESSION_BUS_ADDRESS:+DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"} \
    "$app_dir/Tavrix" "${headless[@]}" &
app_pid=$!
echo "$app_pid" >"$run_dir/application.pid"
if [ -n "$duration" ]; then
    (sleep "$duration"; kill -TERM "$app_pid" 2>/dev/null) &
    pids+=($!)
fi
app_status=0
wait "$app_pid" || app_status=$?
app_pid=
if [ "$app_status" -ne 0 ]; then
    failure="run.sh: the application ended with exit status $app_status (its messages are above)"
    exit "$app_status"
fi
