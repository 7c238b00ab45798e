#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

/// How a running process is named as an application: desktops launch each
/// application in a systemd unit of its own whose name carries the
/// desktop-entry id ("app-gnome-org.gnome.Terminal-4242.scope",
/// "app-org.kde.konsole@3f2a.service", "app-flatpak-org.mozilla.firefox-77.scope"),
/// older Flatpak in "flatpak-<id>-<pid>.scope"; other processes go by their
/// executable's name.
struct ApplicationIdentity {
    /// The application id in a unit name, with systemd's "\x2d" escapes
    /// undone; absent for units that are not an application's.
    static std::optional<std::string> fromUnitName(std::string_view unit);

    /// The application id from the contents of /proc/PID/cgroup: the
    /// innermost application unit on the unified hierarchy ("0::"), else on
    /// systemd's own v1 hierarchy ("name=systemd").
    static std::optional<std::string> fromCgroup(std::string_view cgroupFile);

    /// The file name of an executable path as /proc/PID/exe reads
    /// ("/usr/bin/foo (deleted)" → "foo").
    static std::string executableName(std::string_view exeLink);
};

} // namespace tavrix
