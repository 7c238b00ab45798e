#!/usr/bin/env bash
# The tray application on a real X desktop: Xvfb with trayer as the tray
# host (XEmbed), and the real Tavrix on its simulated SMC with fresh
# settings. The icon must appear in the tray, a click on it must show the
# popover; "Settings…" from the icon's menu must open the settings window,
# where dragging a point on the Curves tab stores the changed curve, and
# closing the window must bring the popover back; "Quit Tavrix" from the
# icon's menu must end the application with status 0.
#
#   tray-desktop-test.sh <Tavrix executable>
#
# Exits 77 (skipped) when Xvfb, trayer, xdotool or xwininfo is missing.
set -euo pipefail

tavrix=$1
for tool in Xvfb trayer xdotool xwininfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- application output"
    cat "$work/tavrix.log" 2>/dev/null || true
    echo "--- trayer output"
    cat "$work/trayer.log" 2>/dev/null || true
    echo "--- Xvfb output"
    cat "$work/xvfb.log" 2>/dev/null || true
    exit 1
}

# Polls `$@` every 0.1 s for up to 30 s: a generous bound, spent only when
# the condition fails.
poll() {
    for _ in $(seq 300); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# A display nobody else holds: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
poll test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
poll xwininfo -root >/dev/null 2>&1 || fail "Xvfb on $DISPLAY takes no clients"

# The tray: without a session bus Qt takes the XEmbed tray trayer offers.
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)
poll sh -c 'xwininfo -root -tree | grep -q "\"panel\""' || fail "trayer showed no panel"

# Under the address sanitizer, Qt's X11 plugins leave allocations behind
# that it reports from unloaded code, where no suppression can name them,
# and libxkbcommon-x11 hands strndup a bounded, unterminated atom name,
# which strict string checks take for an overflow. Other memory errors are
# still caught.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0:strict_string_checks=0"
fi

mkdir -p "$work/config" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"
XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" \
    "$tavrix" --mock-smc >"$work/tavrix.log" 2>&1 &
app=$!
pids+=("$app")

icon_window() {
    xwininfo -name panel -tree 2>/dev/null | awk '/"Tavrix"/ { print $1; exit }'
}
poll sh -c "xwininfo -name panel -tree 2>/dev/null | grep -q '\"Tavrix\"'" || fail "no Tavrix icon in the tray"
icon=$(icon_window)
echo "tray icon: window $icon"

# The popover: a top-level window named Tavrix, 396 pixels wide, mapped.
popover_shown() {
    local window
    for window in $(xwininfo -root -children | awk '/"Tavrix"/ && / 396x/ { print $1 }'); do
        if xwininfo -id "$window" 2>/dev/null | grep -q "Map State: IsViewable"; then
            return 0
        fi
    done
    return 1
}
# The icon's menu: a mapped top-level window of ours that is neither the
# popover nor one of Qt's 1x1 helper windows.
menu_shown() {
    local window
    for window in $(xwininfo -root -children | awk '/"Tavrix": \("Tavrix"/ && !/ 396x/ { print $1 }'); do
        if xwininfo -id "$window" 2>/dev/null | grep -q "Map State: IsViewable"; then
            return 0
        fi
    done
    return 1
}
popover_shown && fail "the popover showed before any click"
xdotool mousemove --window "$icon" 8 8 click 1
poll popover_shown || fail "a click on the icon showed no popover"
echo "popover shown"
popover_hidden() { ! popover_shown; }

# A second click on the icon closes it (and does not open it again).
sleep 0.5
xdotool mousemove --window "$icon" 8 8 click 1
poll popover_hidden || fail "a second click on the icon did not hide the popover"
sleep 1
popover_shown && fail "a second click on the icon opened the popover again"
echo "popover closed by the icon"

# How often the application has taken in that none of its windows holds
# the focus. Qt tells it a moment after the focused popover hid; a menu
# opened before then is closed again, so a right click waits for it.
resigned_count() { grep -c 'applicationDidResignActive$' "$work/tavrix.log" || true; }
resigned_since() { [ "$(resigned_count)" -gt "$1" ]; }

# Escape hides it too (the popover holds the keyboard focus once shown).
xdotool mousemove --window "$icon" 8 8 click 1
poll popover_shown || fail "a third click on the icon showed no popover"
resigned=$(resigned_count)
xdotool key Escape
poll popover_hidden || fail "Escape did not hide the popover"
poll resigned_since "$resigned" || fail "the application stayed active after the popover hid"

# "Settings…", the menu's first item: Down from no selection picks it.
settings_window() {
    local window
    for window in $(xwininfo -root -children | awk '/"Tavrix Settings"/ { print $1 }'); do
        if xwininfo -id "$window" 2>/dev/null | grep -q "Map State: IsViewable"; then
            echo "$window"
            return 0
        fi
    done
    return 1
}
xdotool mousemove --window "$icon" 8 8 click 3
poll menu_shown || fail "a right click on the icon showed no menu"
xdotool key Down Return
poll settings_window >/dev/null || fail "\"Settings…\" opened no settings window"
settings=$(settings_window)
echo "settings window: $settings"

# The Curves tab, then a drag on the Standard curve (Surface Comfort,
# 20–60 °C on a 600 × 480 window): from its first point up and right.
curves_file="$work/config/tavrix/app.tavrix.curvePresets"
stored_before=$(cat "$curves_file" 2>/dev/null || true)
xdotool mousemove --window "$settings" 295 24 click 1
sleep 0.5
xdotool mousemove --window "$settings" 190 304 mousedown 1
for step in 1 2 3 4 5; do
    xdotool mousemove --window "$settings" $((190 + step * 12)) $((304 - step * 20))
done
xdotool mouseup 1
curve_stored() { [ -s "$curves_file" ] && [ "$(cat "$curves_file")" != "$stored_before" ]; }
poll curve_stored || fail "dragging on the chart stored no changed curve"
# The Standard curve's first point (30 °C, 15 %) went to about 35 °C, 73 %;
# the stored list keeps it first. The curve is stored as the point moves,
# so the first change may be a step of the drag: the end of it comes later.
point_dragged() {
    grep -Eq '"lapCool":\{"points":\[\{"fanSpeedPercent":(6[5-9]|7[0-9]|80)(\.[0-9]*)?,"id":"[^"]*","temperatureCelsius":3[3-7](\.[0-9]*)?\}' \
        "$curves_file"
}
poll point_dragged || fail "the stored Standard curve does not have the dragged point: $(cat "$curves_file")"
echo "curve stored"

# Closing the window (Ctrl+W) brings the popover back.
xdotool mousemove --window "$settings" 580 460 click 1 key ctrl+w
window_closed() { ! settings_window >/dev/null; }
poll window_closed || fail "Ctrl+W did not close the settings window"
poll popover_shown || fail "closing the settings window did not bring the popover back"
echo "popover back"
resigned=$(resigned_count)
xdotool key Escape
poll popover_hidden || fail "Escape did not hide the popover"
poll resigned_since "$resigned" || fail "the application stayed active after the popover hid"

# Up from no selection picks the menu's last item, "Quit Tavrix".
xdotool mousemove --window "$icon" 8 8 click 3
poll menu_shown || fail "a right click on the icon showed no menu"
xdotool key Up Return

for _ in $(seq 300); do
    if ! kill -0 "$app" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "\"Quit Tavrix\" did not end the application"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the application exited with status $status"
echo "PASS"
