#!/usr/bin/env bash
# Renders the popover and the settings window in their documented states and
# the History window (its 1-hour and 24-hour ranges on made-up history,
# Tools/TavrixScreenshots/HistoryFixtures.cpp), each in the light and the
# dark palette, into docs/screenshots/ as PNG:
#
#   bash scripts/screenshots.sh [OUTPUT_FOLDER]
#
# States: normal with the surface block, fanless, with the helper banner,
# with the override bubble open, during the hand-off, with a runtime error
# (the fixtures are in Tools/TavrixScreenshots/PopoverFixtures.cpp), and
# with the keyboard on the preset bar; the settings window's Curves tab with
# its information popover open, while a point is dragged and with the
# keyboard on the tabs, the Rules tab with rules (one in the background) and
# with switching off, the System tab in each helper state, with the fan
# calibration offered and under way, and with an update available (over a
# real view model: SettingsFixture.cpp). It builds the default preset's
# TavrixScreenshots tool and runs it offscreen
# with Qt Quick's software renderer, so it needs no display; the fan speeds
# are formatted in an English locale.
#
# The build heeds CMAKE_BUILD_PARALLEL_LEVEL (without it ninja runs a job per
# core).
set -euo pipefail
# shellcheck source=scripts/script-support.sh
. "$(dirname "$(realpath "$0")")/script-support.sh"
cd "$(dirname "$(realpath "$0")")/.."

case "${1:-}" in
    -h|--help) print_usage "$0"; exit 0 ;;
    -*) refuse_argument "$0" "$1" ;;
esac
[ $# -le 1 ] || refuse_argument "$0" "$2"
output=${1:-docs/screenshots}

build_preset default TavrixScreenshots >/dev/null

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software LC_ALL=en_US.UTF-8 TZ=UTC XDG_RUNTIME_DIR="$runtime" \
    build/default/Tools/TavrixScreenshots/TavrixScreenshots "$output"
