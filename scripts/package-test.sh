#!/usr/bin/env bash
# Installs the packages scripts/package.sh made into a throwaway root and
# removes them again, checking what an installed system must be:
#
#   bash scripts/package-test.sh [--build DIR]      (as root)
#
# The throwaway root is an overlay of this machine's own root file system
# in a mount namespace of its own (nothing of it is visible outside, and it
# goes when the script ends), with its own /run, /tmp and /proc: dpkg, the
# maintainer scripts, the group tools and systemctl run there as on an
# installed machine, and no other run on this machine is touched.
#
# The packages must not be installed on this machine (the throwaway root is
# its overlay); the script stops and says so when they are.
#
# Checked: the installed files; the tavrix group, mode root:tavrix 2755
# through dpkg-statoverride, the signature; desktop-file-validate,
# appstreamcli validate and systemd-analyze verify on the installed files;
# the unit disabled after install, and its D-Bus activation alias present
# only once it is enabled; on a private system bus with the installed bus
# policy, the installed helper and the installed simulator, the installed
# application as "nobody" sees the helper not registered while the unit
# is disabled, the installed service-control program (what pkexec runs
# when the user presses Enable) enables it with all three of systemd's
# changes in one run, the application drives the fans once the unit is
# enabled, and a copy of the
# application is refused; removal hands the fans back; purge leaves
# nothing behind. With the machine's polkitd and pkexec, pressing Enable
# (pkexec running the installed program) asks polkit one question, the
# package's action, and makes the three changes. Not reachable here (no
# systemd as PID 1, no desktop session and its polkit agent): the
# activation by systemd itself and the password dialog.
#
#   --build DIR   the packaging build (default build/package): its .deb
#                 files (DIR/debs), team key and service-manager stand-in
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
# shellcheck source=scripts/script-support.sh
. scripts/script-support.sh
build=build/package
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=${2:?--build needs a folder}; shift 2 ;;
        -h|--help) print_usage "$self"; exit 0 ;;
        *) refuse_argument "$self" "$1" ;;
    esac
done
build=$(realpath "$build")

skip() { echo "package-test.sh: SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (dpkg and a mount namespace)"
debs=("$build"/debs/tavrix_*.deb "$build"/debs/tavrix-simulator_*.deb)
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || { echo "package-test.sh: no packages in $build/debs: run bash scripts/package.sh first" >&2; exit 1; }
done
# The throwaway root is this machine's own: installed here, the packages
# would be upgraded there, not installed.
for package in tavrix tavrix-simulator; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "package-test.sh: $package is installed on this machine; the test installs it afresh: apt purge tavrix tavrix-simulator first" >&2
        exit 1
    fi
done
team=$(sed -n 's/^TAVRIX_TEAM_ID:STRING=//p' "$build/CMakeCache.txt")
for tool in "$build/Tools/TavrixCodeSign/TavrixCodeSign" "$build/Demo/TavrixDemoServiceManager" "$build/keys/team.public"; do
    [ -e "$tool" ] || { echo "package-test.sh: $tool is missing: run bash scripts/package.sh first" >&2; exit 1; }
done

if [ "${TAVRIX_PACKAGE_TEST_INSIDE:-}" != 1 ]; then
    work=$(mktemp -d /tmp/tavrix-package-test-XXXXXX)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/upper" "$work/overlay-work" "$work/root"
    if ! unshare --mount true 2>/dev/null; then
        skip "this machine allows no mount namespace (unshare --mount)"
    fi
    # The second half runs inside the namespace, over the overlay.
    TAVRIX_PACKAGE_TEST_INSIDE=1 TAVRIX_PACKAGE_TEST_WORK=$work unshare --mount --propagation private \
        bash "$self" --build "$build"
    exit $?
fi

work=$TAVRIX_PACKAGE_TEST_WORK
root=$work/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root" \
    || skip "cannot mount an overlay of / here"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
stage=/tmp/stage
mkdir -p "$root$stage"
cp "${debs[@]}" "$build/Tools/TavrixCodeSign/TavrixCodeSign" "$build/Demo/TavrixDemoServiceManager" \
    "$build/keys/team.public" "$root$stage/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
# in_root in the background, its process in $! (so that it can be stopped).
bg_in_root() { ( exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@" ) & }

failures=0
pass() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@" >"$work/check.log" 2>&1; then pass "$what"; else fail "$what"; sed 's/^/        /' "$work/check.log"; fi; }

app=/usr/bin/Tavrix
unit=app.tavrix.helper.service
echo "==> installing into a throwaway root"
in_root getent group tavrix >/dev/null && { echo "package-test.sh: this machine already has a tavrix group" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive in_root dpkg -i "$stage/$(basename "${debs[1]}")" "$stage/$(basename "${debs[0]}")" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; echo "package-test.sh: dpkg -i failed" >&2; exit 1; }

for file in $app $app.sig /usr/libexec/TavrixHelper /usr/bin/TavrixSMCSimulator \
    /lib/systemd/system/$unit /lib/systemd/system/tavrix-simulator.service \
    /usr/share/dbus-1/system.d/app.tavrix.helper.conf /usr/share/dbus-1/system-services/app.tavrix.helper.service \
    /usr/share/dbus-1/interfaces/app.tavrix.Helper1.xml /usr/share/polkit-1/actions/app.tavrix.helper.policy /usr/libexec/TavrixServiceControl \
    /usr/share/applications/app.tavrix.Tavrix.desktop /usr/share/metainfo/app.tavrix.Tavrix.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/app.tavrix.Tavrix.svg /usr/share/icons/hicolor/256x256/apps/app.tavrix.Tavrix.png \
    /usr/share/icons/hicolor/16x16/apps/app.tavrix.Tavrix.png /usr/share/man/man1/Tavrix.1.gz \
    /usr/share/icons/hicolor/scalable/status/app.tavrix.Tavrix-fanblades-symbolic.svg \
    /usr/share/man/man8/TavrixHelper.8.gz /usr/share/man/man1/TavrixSMCSimulator.1.gz \
    /usr/share/tavrix-simulator/profiles/two-fan-laptop.json; do
    [ -e "$root$file" ] || fail "installed: $file"
done
pass "installed files"
check "system group tavrix" sh -c "in_root() { chroot '$root' \"\$@\"; }; in_root getent group tavrix | grep -q '^tavrix:x:[0-9]*:\$'"
gid=$(in_root getent group tavrix | cut -d: -f3)
[ "$gid" -lt 1000 ] && pass "tavrix is a system group ($gid)" || fail "tavrix is a system group ($gid)"
check "dpkg-statoverride root tavrix 2755" sh -c "chroot '$root' dpkg-statoverride --list $app | grep -qx 'root tavrix 2755 $app'"
check "the application is root:tavrix 2755" sh -c "[ \"\$(chroot '$root' stat -c '%U:%G %a' $app)\" = 'root:tavrix 2755' ]"
check "the signature verifies" in_root "$stage/TavrixCodeSign" verify "$stage/team.public" "$team" $app
check "desktop-file-validate" in_root desktop-file-validate /usr/share/applications/app.tavrix.Tavrix.desktop
check "appstreamcli validate" in_root appstreamcli validate --no-net /usr/share/metainfo/app.tavrix.Tavrix.metainfo.xml
check "systemd-analyze verify" in_root systemd-analyze verify /lib/systemd/system/$unit /lib/systemd/system/tavrix-simulator.service
check "the helper's unit is disabled after install" sh -c "[ \"\$(chroot '$root' systemctl is-enabled $unit 2>/dev/null)\" = disabled ]"
check "no activation alias while disabled" test ! -e "$root/etc/systemd/system/dbus-$unit"
check "the simulator's unit is enabled" sh -c "[ \"\$(chroot '$root' systemctl is-enabled tavrix-simulator.service)\" = enabled ]"

echo "==> the installed system on a private bus"
run=/run/tavrix-test
in_root install -d -m 755 $run /run/tavrix
policy=/usr/share/dbus-1/system.d/app.tavrix.helper.conf
# shellcheck source=scripts/private-bus.sh
. scripts/private-bus.sh
write_private_bus_config "$root$run/bus.conf" $run/bus.socket $policy org.freedesktop.systemd1
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
bg_in_root dbus-daemon --config-file=$run/bus.conf --nofork 2>"$work/bus.log"
pids+=($!)
bg_in_root TavrixSMCSimulator serve --profile /usr/share/tavrix-simulator/profiles/two-fan-laptop.json \
    --socket /run/tavrix/smc.sock >"$work/simulator.log" 2>&1
pids+=($!)
for _ in $(seq 100); do [ -S "$root$run/bus.socket" ] && [ -S "$root/run/tavrix/smc.sock" ] && break; sleep 0.1; done
bus=unix:path=$run/bus.socket
on_bus() { in_root env DBUS_SYSTEM_BUS_ADDRESS=$bus busctl --system status "$1" >/dev/null 2>&1; }
# manager STATE: a stand-in for systemd's manager reporting the helper's
# unit in that state (this root has no systemd running).
manager() {
    bg_in_root "$stage/TavrixDemoServiceManager" --address $bus --log $run/manager-$1.log \
        --unit "$unit=$1" --unit-file /lib/systemd/system/$unit >/dev/null 2>&1
    manager_pid=$!
    pids+=($manager_pid)
    for _ in $(seq 50); do on_bus org.freedesktop.systemd1 && break; sleep 0.1; done
}
stop_manager() {
    kill "$manager_pid" 2>/dev/null || true
    wait "$manager_pid" 2>/dev/null || true
    for _ in $(seq 50); do on_bus org.freedesktop.systemd1 || break; sleep 0.1; done
}
# run_app EXECUTABLE SECONDS NAME: the application headless as nobody; its
# JSON lines in $work/NAME.out, its messages in $work/NAME.err.
run_app() {
    in_root install -d -o nobody -m 700 $run/config $run/config/tavrix
    # The Standard preset on every power source, as scripts/run.sh stores it.
    printf '{"acPowerProfile":"lapCool","appRules":[],"batteryProfile":"lapCool","clamshellProfile":"lapCool","isEnabled":true,"useClamshellRule":false}' \
        >"$root$run/config/tavrix/app.tavrix.autoSwitchConfig"
    chroot "$root" chown nobody $run/config/tavrix/app.tavrix.autoSwitchConfig
    timeout --signal=TERM "$2" chroot --userspec=nobody:nogroup "$root" env -i PATH=/usr/bin:/bin HOME=/nonexistent \
        XDG_CONFIG_HOME=$run/config DBUS_SYSTEM_BUS_ADDRESS=$bus TAVRIX_SMC=simulator TAVRIX_SMC_SOCKET=/run/tavrix/smc.sock \
        "$1" --headless >"$work/$3.out" 2>"$work/$3.err" || true
}

# The first run: the unit is disabled, the application says so (the popover
# then shows "Enable helper for fan control").
manager disabled
run_app $app 4 first-run
check "the application sees the helper not registered" grep -q '"helperStatus":"notRegistered"' "$work/first-run.out"
# Pressing Enable: the installed application runs the service-control
# program through pkexec, which runs it as root once the user has answered
# the one polkit question; here it runs as root directly.
in_root env DBUS_SYSTEM_BUS_ADDRESS=$bus /usr/libexec/TavrixServiceControl enable >"$work/enable.log" 2>&1 \
    || { cat "$work/enable.log"; fail "TavrixServiceControl enable"; }
check "Enable makes all three changes in one run" sh -c "[ \"\$(grep -v '^GetUnitFileState' '$root$run/manager-disabled.log')\" = \"\$(printf 'EnableUnitFiles $unit runtime=0 force=0 interactive=1\nReload interactive=1\nStartUnit $unit replace interactive=1')\" ]"
check "the unit is enabled afterwards" sh -c "chroot '$root' env DBUS_SYSTEM_BUS_ADDRESS=$bus busctl --system call org.freedesktop.systemd1 /org/freedesktop/systemd1 org.freedesktop.systemd1.Manager GetUnitFileState s $unit | grep -qx 's \"enabled\"'"
stop_manager

# Pressing Enable on an installed system: pkexec runs the installed
# program under the package's polkit action, through the machine's own
# polkitd on a system bus of this root's own at the standard address. A
# rule of this test answers the question as an administrator would, for
# "nobody" only, and logs every question polkit is asked.
if [ -x "$root/usr/lib/polkit-1/polkitd" ] && [ -u "$root/usr/bin/pkexec" ]; then
    in_root install -d -m 755 /run/dbus
    bg_in_root dbus-daemon --system --nofork --nopidfile 2>"$work/system-bus.log"
    pids+=($!)
    for _ in $(seq 100); do [ -S "$root/run/dbus/system_bus_socket" ] && break; sleep 0.1; done
    cat >"$root/etc/polkit-1/rules.d/10-tavrix-package-test.rules" <<'RULE'
polkit.addRule(function(action, subject) {
    polkit.log("question: " + action.id + " for " + subject.user);
    if (action.id == "app.tavrix.helper.manage-service" && subject.user == "nobody")
        return polkit.Result.YES;
    return polkit.Result.NOT_HANDLED;
});
RULE
    bg_in_root /usr/lib/polkit-1/polkitd >"$work/polkitd.log" 2>&1
    pids+=($!)
    bg_in_root "$stage/TavrixDemoServiceManager" --address unix:path=/run/dbus/system_bus_socket \
        --log $run/manager-polkit.log --unit "$unit=disabled" >/dev/null 2>&1
    pids+=($!)
    for _ in $(seq 100); do
        in_root busctl --system status org.freedesktop.PolicyKit1 >/dev/null 2>&1 \
            && in_root busctl --system status org.freedesktop.systemd1 >/dev/null 2>&1 && break
        sleep 0.1
    done
    check "polkit knows the package's action" sh -c "chroot '$root' pkaction --verbose --action-id app.tavrix.helper.manage-service | grep -q 'implicit active: *auth_admin_keep'"
    as_user() { local user=$1; shift; chroot --userspec="$user" "$root" env -i PATH=/usr/bin:/bin "$@"; }
    if as_user daemon:daemon pkexec /usr/libexec/TavrixServiceControl enable >"$work/refused.log" 2>&1; then
        fail "pkexec refuses a user the administrator did not answer for"
    else
        check "pkexec refuses a user the administrator did not answer for" grep -q "Not authorized" "$work/refused.log"
    fi
    as_user nobody:nogroup pkexec /usr/libexec/TavrixServiceControl enable >"$work/pkexec.log" 2>&1 \
        || { cat "$work/pkexec.log"; fail "pkexec TavrixServiceControl enable"; }
    check "Enable asks polkit one question, the package's action" sh -c "[ \"\$(grep -o 'question: .* for nobody' '$work/polkitd.log')\" = 'question: app.tavrix.helper.manage-service for nobody' ]"
    check "and makes all three changes" sh -c "[ \"\$(cat '$root$run/manager-polkit.log')\" = \"\$(printf 'EnableUnitFiles $unit runtime=0 force=0 interactive=1\nReload interactive=1\nStartUnit $unit replace interactive=1')\" ]"
    rm -f "$root/etc/polkit-1/rules.d/10-tavrix-package-test.rules"
else
    echo "  NOTE  no polkitd or no setuid pkexec in this root: Enable through pkexec is not checked"
fi

# Enabled: the helper (started here by hand; systemd would start it through
# the alias) drives the simulated fans for the installed application.
manager enabled
bg_in_root env DBUS_SYSTEM_BUS_ADDRESS=$bus TAVRIX_SMC=simulator TAVRIX_SMC_SOCKET=/run/tavrix/smc.sock \
    /usr/libexec/TavrixHelper >"$work/helper.log" 2>&1
helper_pid=$!
pids+=($helper_pid)
disown "$helper_pid" # killed outright below: no job report
for _ in $(seq 100); do on_bus app.tavrix.helper && break; sleep 0.1; done
in_root TavrixSMCSimulator ctl --socket /run/tavrix/smc.sock load 90 >/dev/null
run_app $app 8 enabled
check "the installed helper trusts the installed application" grep -q '"isManualMode":true' "$work/enabled.out"
sleep 0.5
check "the fans are handed back when the application quits" sh -c "! chroot '$root' TavrixSMCSimulator ctl --socket /run/tavrix/smc.sock status | grep -q '^fan .*mode manual'"
in_root cp -a $app /usr/local/bin/Tavrix
in_root cp -a $app.sig /usr/local/bin/Tavrix.sig
run_app /usr/local/bin/Tavrix 6 copy
# The copy (root:tavrix 2755, with the same signature, elsewhere) sees the
# helper enabled as the original did, yet never gets a fan.
check "a copy of the application is refused" sh -c "grep -q '\"helperStatus\":\"enabled\"' '$work/copy.out' && ! grep -q '\"isManualMode\":true' '$work/copy.out'"
in_root rm -f /usr/local/bin/Tavrix /usr/local/bin/Tavrix.sig
# Only root and the application's group may call the helper: the bus
# refuses every other caller before the helper sees it, and the helper's own
# check refuses a caller that has the group but is not the application.
# (dbus-send gets the address on its command line: a process whose
# effective group is not its real one ignores DBUS_SYSTEM_BUS_ADDRESS; and it
# prints the error's text, which tells the bus's refusal from the helper's.)
call_helper_as() {
    chroot "$root" setpriv "$@" dbus-send --bus=$bus --print-reply --dest=app.tavrix.helper /app/tavrix/helper \
        app.tavrix.Helper1.PingHeartbeat
}
call_helper_as --reuid nobody --regid nogroup --clear-groups >"$work/outsider.log" 2>&1 || true
check "the bus refuses a caller outside the application's group" sh -c "grep -q 'Rejected send message' '$work/outsider.log' && ! grep -q 'signed Tavrix application' '$work/outsider.log'"
call_helper_as --reuid nobody --rgid nogroup --egid tavrix --clear-groups >"$work/group-member.log" 2>&1 || true
check "the helper refuses a caller that has the group but is not the application" grep -q 'Only the signed Tavrix application may command the helper.' "$work/group-member.log"

# Enabling as systemd does it, offline: the alias the activation file names
# appears; purge must take it away again.
in_root systemctl enable $unit >/dev/null 2>&1
check "enabling creates the activation alias" test -L "$root/etc/systemd/system/dbus-$unit"
check "the activation file names the alias" grep -qx "SystemdService=dbus-$unit" "$root/usr/share/dbus-1/system-services/$unit"

echo "==> upgrading, removing and purging"
DEBIAN_FRONTEND=noninteractive in_root dpkg -i "$stage/$(basename "${debs[0]}")" >"$work/upgrade.log" 2>&1 \
    || { cat "$work/upgrade.log"; fail "dpkg -i over the installed package"; }
check "an upgrade keeps root:tavrix 2755" sh -c "[ \"\$(chroot '$root' stat -c '%U:%G %a' $app)\" = 'root:tavrix 2755' ]"
check "an upgrade keeps the unit enabled" sh -c "[ \"\$(chroot '$root' systemctl is-enabled $unit)\" = enabled ]"

# The fans left manual by a helper and an application that were killed
# outright (with the stand-in, and so the unit's ExecStopPost, gone first):
# removing the package hands them back.
manual() { in_root TavrixSMCSimulator ctl --socket /run/tavrix/smc.sock status | grep -q '^fan .*mode manual'; }
run_app $app 30 removal 2>/dev/null &
removal_pid=$!
disown "$removal_pid"
for _ in $(seq 100); do manual && break; sleep 0.1; done
stop_manager
kill -KILL "$helper_pid" 2>/dev/null || true
for pid in $(pgrep -x Tavrix); do [ "$(readlink /proc/"$pid"/root)" = "$root" ] && kill -KILL "$pid"; done
for _ in $(seq 50); do kill -0 "$helper_pid" 2>/dev/null || kill -0 "$removal_pid" 2>/dev/null || break; sleep 0.1; done
check "the fans are manual before the removal" manual
in_root dpkg --remove tavrix >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg --remove"; }
check "removing the package hands the fans back" sh -c "! chroot '$root' TavrixSMCSimulator ctl --socket /run/tavrix/smc.sock status | grep -q '^fan .*mode manual'"
cleanup
pids=()

in_root dpkg --purge tavrix tavrix-simulator >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
check "purge removes the group" sh -c "! chroot '$root' getent group tavrix"
check "purge removes the override" sh -c "[ -z \"\$(chroot '$root' dpkg-statoverride --list $app)\" ]"
# What the purge left: every file the overlay holds now must be the same as
# this machine's own, apart from dpkg's records and logs and the group
# tools' backups.
leftovers=$(cd "$work/upper" && find . -mindepth 1 \( -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/cache \
        -o -path ./tmp -o -path ./run -o -path ./proc -o -path ./dev -o -name '*-' \) -prune -o -print | while read -r entry; do
    entry=${entry#./}
    if [ -d "$work/upper/$entry" ] && [ ! -L "$work/upper/$entry" ]; then
        [ -d "/$entry" ] || echo "$entry/"
    elif ! cmp -s "$work/upper/$entry" "/$entry"; then
        echo "$entry"
    fi
done)
if [ -z "$leftovers" ]; then pass "purge leaves nothing behind"; else fail "purge leaves nothing behind:"; echo "$leftovers" | sed 's/^/        /'; fi

if [ "$failures" -gt 0 ]; then
    echo "package-test.sh: $failures check(s) failed" >&2
    for log in helper.log simulator.log bus.log first-run.err enabled.err copy.err; do
        [ -s "$work/$log" ] && { echo "--- $log"; tail -5 "$work/$log"; }
    done
    for out in first-run enabled copy; do
        [ -s "$work/$out.out" ] && { echo "--- $out (the application's last state)"
            tail -1 "$work/$out.out" | grep -o '"fans":\[[^]]*\],"helperStatus":"[a-zA-Z]*"\|"selectedProfile":"[a-zA-Z]*"\|"statusMessage":.*'; }
    done
    exit 1
fi
echo "==> every check passed"
