#!/usr/bin/env bash
# Installs the Debian 12 packages Tavrix needs to build and test.
# Idempotent: when every package is present it installs nothing and
# touches no package list. Run as root, or it asks sudo.
#
#   bash scripts/install-deps.sh
set -euo pipefail
# shellcheck source=scripts/script-support.sh
. "$(dirname "$(realpath "$0")")/script-support.sh"
case "${1:-}" in
    '') ;;
    -h|--help) print_usage "$0"; exit 0 ;;
    *) refuse_argument "$0" "$1" ;;
esac

packages=(
    # toolchain
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    # the layout check
    clang-format
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # libraries
    nlohmann-json3-dev libsodium-dev libsystemd-dev
    # zlib: the history file's record checksums (CRC-32)
    zlib1g-dev
    # the application: Qt 6 Core, Network, D-Bus, Widgets (tray icon, alerts)
    qt6-base-dev
    # the tray interface: Qt Quick with Controls and Layouts, SVG symbols,
    # Qt Quick Test for the QML tests
    qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
    qml6-module-qtqml-workerscript qml6-module-qttest qt6-svg-dev libqt6svg6
    # the Rules tab's application picker reads desktop entries with GIO
    libglib2.0-dev
    # the frontmost application from the X11 active window
    libxcb1-dev
    # the bus, systemd tools and logind for the helper and its tests
    dbus-daemon systemd
    # dbus-monitor: the whole-chain tests watch what crosses the bus to the helper
    dbus-bin
    # libseccomp: the whole-chain tests run the helper under its unit's system-call filter
    libseccomp-dev
    # the screen-reader test: at-spi2's bus launcher and registry, and the
    # AT-SPI client library its probe reads the application's tree with
    at-spi2-core libatspi2.0-dev
    # the tray desktop test: an X server, a tray host, a pointer and windows
    xvfb trayer xdotool x11-utils xauth
    # xwd: the whole-chain tray test compares what the tray icon shows
    x11-apps
    # the desktop tests on Wayland and X11 StatusNotifierItem hosts: sway and
    # waybar (its tray), grim for screenshots, Qt's Wayland platform, and
    # xfce4-panel's status tray under Xvfb
    sway waybar grim qt6-wayland xfce4-panel
    # the application icon's sizes; the packages and their checks
    librsvg2-bin dpkg-dev lintian desktop-file-utils appstream groff-base file
    # the manual-page check: man --warnings and lexgrog, as lintian runs them
    man-db
    # the packaging test reads the polkit action; the package depends on pkexec
    libxml2-utils pkexec
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
