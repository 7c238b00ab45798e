#!/usr/bin/env bash
# Measures what the tray interface costs, each figure beside a floor taken in
# the same run (the machine may be shared and busy):
#
# - memory (PSS, private dirty) of the tray application with the popover
#   shown once and hidden again, after HIDDEN minutes, against a bare Qt
#   Quick Controls window (BareQuickWindow);
# - CPU with the popover hidden, against the headless application running
#   beside it over the same minutes;
# - CPU with the popover open for a minute;
# - the time from the click on the icon to the popover's first frame
#   (median of 20 clicks, as the application measures it);
# - memory growth over CYCLES minutes of opening and closing the popover
#   once a second.
#
# Both applications run on the built-in simulated SMC, under Xvfb with
# trayer as the tray, on Qt Quick's software renderer.
#
#   bash scripts/measure-ui.sh [HIDDEN minutes, default 10] [CYCLES minutes, default 30]
#
# With --as-run the application is started exactly as scripts/run.sh starts
# it, because that is how users get it: the whole system (private system
# bus, helper, simulated SMC), the signed set-group-id copy as another user
# under env -i, with a session bus of its own, and whatever renderer the
# application chooses for itself (no QT_QUICK_BACKEND reaches it). Then:
# the first, cold open of the popover and 20 later ones (click to first
# frame, as the application measures it); the settings window and the
# History window opened once each from the icon's menu; the memory (PSS,
# private dirty) and the threads after that, and once both are closed again
# (Ctrl+W); then the settings window opened once more. Beside them, the same memory
# of a bare Qt Quick window (BareQuickWindow) started the same way, with
# Qt's default renderer and with the software one, and the ratios.
#
#   bash scripts/measure-ui.sh --as-run [BUILD_DIR, default build/default]
set -euo pipefail
# shellcheck source=scripts/script-support.sh
. "$(dirname "$(realpath "$0")")/script-support.sh"
cd "$(dirname "$0")/.."

as_run=
if [ "${1:-}" = --as-run ]; then
    as_run=${2:-build/default}
    set -- 1 1
fi
for argument in "$@"; do
    case "$argument" in
        -h|--help) print_usage "$0"; exit 0 ;;
        -*) refuse_argument "$0" "$argument" ;;
    esac
done
[ $# -le 2 ] || refuse_argument "$0" "$3"
hidden=${1:-10}
cycles=${2:-30}
for value in "$hidden" "$cycles"; do
    case "$value" in ''|*[!0-9]*|0) echo "measure-ui.sh: minutes must be whole numbers above 0" >&2; exit 2 ;; esac
done
for tool in Xvfb trayer xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "measure-ui.sh: $tool is not installed (bash scripts/install-deps.sh)" >&2; exit 1; }
done

build=${as_run:-build/default}
tavrix=$build/Sources/Tavrix/Tavrix
floor=$build/Benchmarks/BareQuickWindow
[ -x "$tavrix" ] && [ -x "$floor" ] || {
    bash scripts/install-deps.sh
    build_preset default Tavrix BareQuickWindow
}

work=$(mktemp -d /tmp/tavrix-measure-ui-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

poll() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
poll test -s "$work/display" || { echo "measure-ui.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)
poll sh -c 'xwininfo -root -tree | grep -q "\"panel\""' || { echo "measure-ui.sh: trayer showed no panel" >&2; exit 1; }

if [ -n "$as_run" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "measure-ui.sh: --as-run starts the system as run.sh does, as root" >&2; exit 1; }
    QT_LOGGING_RULES="app.tavrix.mac.ui.debug=true" bash scripts/run.sh --for 900 --build "$build" >"$work/run.log" 2>&1 &
    pids+=($!)
    run_dir=
    for _ in $(seq 300); do
        run_dir=$(grep -o -m1 '/tmp/tavrix-run-[A-Za-z0-9]*' "$work/run.log" || true)
        [ -n "$run_dir" ] && [ -s "$run_dir/application.pid" ] && break
        sleep 0.2
    done
    [ -s "${run_dir:-/nonexistent}/application.pid" ] || { echo "measure-ui.sh: the system did not start:" >&2; cat "$work/run.log" >&2; exit 1; }
    app=$(cat "$run_dir/application.pid")
    icon=
    for _ in $(seq 200); do
        icon=$(xwininfo -name panel -tree 2>/dev/null | awk '/"Tavrix"/ { print $1; exit }')
        [ -n "$icon" ] && break
        sleep 0.1
    done
    [ -n "$icon" ] || { echo "measure-ui.sh: no Tavrix icon in the tray" >&2; cat "$work/run.log" >&2; exit 1; }
    kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/smaps_rollup"; }
    frames() { grep -c 'popover first frame' "$work/run.log" || true; }
    # Opens the popover and waits for its first frame; closes it again.
    open_popover() {
        local before
        before=$(frames)
        xdotool mousemove --window "$icon" 8 8 click 1
        for _ in $(seq 100); do [ "$(frames)" -gt "$before" ] && break; sleep 0.05; done
        sleep 0.5; xdotool key Escape; sleep 0.5
    }
    # The icon's menu: the item `down` places from the top.
    from_menu() {
        xdotool mousemove --window "$icon" 8 8 click 3; sleep 1
        for _ in $(seq "$1"); do xdotool key Down; done
        xdotool key Return
    }
    sleep 3
    echo "the first, cold open of the popover, then 20 more…"
    open_popover
    for _ in $(seq 20); do open_popover; done
    grep -o 'popover first frame [0-9.]*' "$work/run.log" | awk '{ print $4 }' >"$work/frames"
    cold=$(head -1 "$work/frames")
    later=$(tail -n +2 "$work/frames" | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "n/a" }')
    echo "the settings window, then the History window, from the icon's menu…"
    from_menu 1
    poll sh -c 'xdotool search --name "Tavrix Settings" >/dev/null' || echo "measure-ui.sh: no settings window appeared" >&2
    sleep 2
    from_menu 2
    poll sh -c 'xdotool search --name "Tavrix History" >/dev/null' || echo "measure-ui.sh: no History window appeared" >&2
    sleep 3
    # run.sh has just copied and signed the executable: until the kernel
    # writes those pages back, the ones the application maps count as its
    # private dirty memory, which an installed copy's never do.
    sync "$run_dir/app/Tavrix" "$floor"
    pss=$(kib "$app" Pss); dirty=$(kib "$app" Private_Dirty); rss=$(kib "$app" Rss)
    threads=$(cat /proc/"$app"/task/*/comm | sort | uniq -c | awk '{ printf "%s%s×%s", (NR > 1 ? ", " : ""), $2, $1 }')
    gl=$(grep -c -E 'libGLX_mesa|swrast_dri|libgallium|libLLVM' "/proc/$app/maps" || true)
    # Private dirty memory by kind of mapping: the heap, anonymous memory
    # (large allocations, other threads' malloc arenas, thread stacks), the
    # QML engine's JavaScript heap, files (libraries' relocated data), the
    # rest.
    dirty_kinds=$(awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6; kind = name == "" ? "anonymous" : name == "[heap]" ? "heap" : name ~ /^\/memfd:JS/ ? "javascript" : name ~ /^\// ? "files" : "other" }
        /^Private_Dirty:/ { sum[kind] += $2 }
        END { printf "heap %d kB, anonymous %d kB, JavaScript heap %d kB, files %d kB, other %d kB", sum["heap"], sum["anonymous"], sum["javascript"], sum["files"], sum["other"] }' "/proc/$app/smaps")

    # The floor, started as run.sh starts the application.
    user=nobody
    [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && user=$SUDO_USER
    bare() {
        setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
            env -i PATH=/usr/bin:/bin HOME="$(getent passwd "$user" | cut -d: -f6)" DISPLAY="$DISPLAY" "$@" \
            "$(realpath "$floor")" >/dev/null 2>&1 &
        local pid=$!
        sleep 5
        echo "$(kib "$pid" Pss) $(kib "$pid" Private_Dirty)"
        kill "$pid"; wait "$pid" 2>/dev/null || true
    }
    read -r floor_pss floor_dirty <<<"$(bare)"
    read -r soft_pss soft_dirty <<<"$(bare QT_QUICK_BACKEND=software)"
    # Closed again (Ctrl+W), as a user leaves them; the popover that the
    # settings window's close brings back is hidden too.
    for title in "Tavrix History" "Tavrix Settings"; do
        window=$(xdotool search --name "$title" | head -1 || true)
        [ -n "$window" ] && xdotool windowfocus --sync "$window" key ctrl+w
        sleep 1
    done
    xdotool key Escape
    sleep 3
    closed_pss=$(kib "$app" Pss); closed_dirty=$(kib "$app" Private_Dirty)
    # The settings window once more: made anew when the application released
    # it on its close (request to first frame, as the application measures it).
    from_menu 1
    poll sh -c 'xdotool search --name "Tavrix Settings" >/dev/null' || echo "measure-ui.sh: no settings window appeared again" >&2
    sleep 2
    settings_first=$(grep -o 'settings window first frame [0-9.]*' "$work/run.log" | awk 'NR == 1 { print $5 }')
    settings_again=$(grep -o 'settings window first frame [0-9.]*' "$work/run.log" | awk 'NR == 2 { print $5 }')
    echo
    echo "as run.sh starts it ($build); GPU devices (/dev/dri): $(ls /dev/dri 2>/dev/null | tr '\n' ' ' || true)"
    echo "popover, click to first frame:     cold ${cold:-n/a} ms; later opens median ${later} ms of $(($(wc -l <"$work/frames") - 1))"
    echo "after the popover, the settings and the History window: PSS ${pss} kB, private dirty ${dirty} kB, RSS ${rss} kB"
    echo "  private dirty by mapping: ${dirty_kinds}"
    echo "  once they are closed again:  PSS ${closed_pss} kB, private dirty ${closed_dirty} kB"
    echo "  threads: ${threads}"
    echo "settings window, request to first frame: first open ${settings_first:-n/a} ms; opened again after its close ${settings_again:-n/a} ms"
    echo "  OpenGL driver mappings: ${gl}"
    echo "floor (bare Qt Quick window, as run.sh starts it): default renderer PSS ${floor_pss} kB, private dirty ${floor_dirty} kB;"
    echo "                                                   software renderer PSS ${soft_pss} kB, private dirty ${soft_dirty} kB"
    awk -v a="$pss" -v b="$floor_pss" -v c="$dirty" -v d="$floor_dirty" -v e="$soft_pss" -v f="$soft_dirty" 'BEGIN {
        printf "  ratio to the default floor: PSS %.2f, private dirty %.2f; to the software floor: PSS %.2f, private dirty %.2f\n",
            a / b, c / d, a / e, c / f }'
    exit 0
fi

export QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb
mkdir -p "$work/gui" "$work/headless" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"

"$floor" >"$work/floor.log" 2>&1 &
floor_pid=$!
pids+=("$floor_pid")
XDG_CONFIG_HOME="$work/headless" "$tavrix" --mock-smc --headless >/dev/null 2>&1 &
headless_pid=$!
pids+=("$headless_pid")
XDG_CONFIG_HOME="$work/gui" QT_LOGGING_RULES="app.tavrix.mac.ui.debug=true" "$tavrix" --mock-smc >"$work/gui.log" 2>&1 &
gui_pid=$!
pids+=("$gui_pid")

icon=
for _ in $(seq 100); do
    icon=$(xwininfo -name panel -tree 2>/dev/null | awk '/"Tavrix"/ { print $1; exit }')
    [ -n "$icon" ] && break
    sleep 0.1
done
[ -n "$icon" ] || { echo "measure-ui.sh: no Tavrix icon in the tray" >&2; cat "$work/gui.log" >&2; exit 1; }

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/smaps_rollup"; }
toggle() { xdotool mousemove --window "$icon" 8 8 click 1; }
hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.3f", t / hz / s * 100 }'; }

sleep 5
floor_pss=$(kib "$floor_pid" Pss); floor_dirty=$(kib "$floor_pid" Private_Dirty)
kill "$floor_pid"

echo "popover shown once and hidden; measuring ${hidden} min with it hidden…"
toggle; sleep 2; xdotool key Escape; sleep 1
gui0=$(ticks "$gui_pid"); headless0=$(ticks "$headless_pid")
sleep $((hidden * 60))
gui1=$(ticks "$gui_pid"); headless1=$(ticks "$headless_pid")
pss=$(kib "$gui_pid" Pss); dirty=$(kib "$gui_pid" Private_Dirty)

echo "popover open for 60 s…"
toggle; sleep 2
open0=$(ticks "$gui_pid"); headless_open0=$(ticks "$headless_pid")
sleep 60
open1=$(ticks "$gui_pid"); headless_open1=$(ticks "$headless_pid")
xdotool key Escape; sleep 1

echo "20 clicks for the first-frame latency…"
: >"$work/frames"
for _ in $(seq 20); do
    before=$(grep -c 'popover first frame' "$work/gui.log" || true)
    toggle
    for _ in $(seq 50); do
        [ "$(grep -c 'popover first frame' "$work/gui.log" || true)" -gt "$before" ] && break
        sleep 0.05
    done
    sleep 0.5; xdotool key Escape; sleep 0.5
done
grep -o 'popover first frame [0-9.]*' "$work/gui.log" | awk '{ print $4 }' | sort -n >"$work/frames"
frames=$(wc -l <"$work/frames")
median=$(awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "n/a" }' "$work/frames")

echo "opening and closing once a second for ${cycles} min…"
cycle_pss0=$(kib "$gui_pid" Pss); cycle_dirty0=$(kib "$gui_pid" Private_Dirty)
end=$((SECONDS + cycles * 60))
while [ $SECONDS -lt $end ]; do
    toggle; sleep 0.5; xdotool key Escape; sleep 0.5
done
sleep 3
cycle_pss1=$(kib "$gui_pid" Pss); cycle_dirty1=$(kib "$gui_pid" Private_Dirty)

echo
echo "floor (bare Qt Quick Controls window): PSS ${floor_pss} kB, private dirty ${floor_dirty} kB"
echo "tray application after ${hidden} min:   PSS ${pss} kB, private dirty ${dirty} kB"
awk -v a="$pss" -v b="$floor_pss" -v c="$dirty" -v d="$floor_dirty" \
    'BEGIN { printf "  ratio to the floor:               PSS %.2f, private dirty %.2f\n", a / b, c / d }'
echo "CPU, popover hidden, ${hidden} min:   tray $(percent $((gui1 - gui0)) $((hidden * 60))) %, headless $(percent $((headless1 - headless0)) $((hidden * 60))) % of one core"
echo "CPU, popover open, 60 s:         tray $(percent $((open1 - open0)) 60) %, headless $(percent $((headless_open1 - headless_open0)) 60) % of one core"
echo "click to first frame:            median ${median} ms of ${frames} clicks"
echo "${cycles} min of open/close cycles:   PSS ${cycle_pss0} -> ${cycle_pss1} kB, private dirty ${cycle_dirty0} -> ${cycle_dirty1} kB"
