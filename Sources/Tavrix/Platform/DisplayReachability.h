#pragma once

#include <optional>
#include <string>

namespace tavrix {

/// Which displays Qt's platform plugin would try, from the environment.
struct DisplayCandidates {
    /// The X display ($DISPLAY), empty when Qt would not try one.
    std::string x11;
    /// The Wayland socket's path, empty when Qt would not try one.
    std::string wayland;

    /// None named: the application runs headless.
    bool isEmpty() const { return x11.empty() && wayland.empty(); }

    /// From the variables' values (empty: unset). A platform other than X11
    /// or Wayland (`offscreen`, `minimal`, …) needs no display: no candidate.
    static DisplayCandidates from(const std::string& qpaPlatform, const std::string& display,
        const std::string& waylandDisplay, const std::string& runtimeDirectory);
    static DisplayCandidates fromEnvironment();
};

/// Qt's platform plugin ends the process with abort() when it cannot connect
/// to its display; the application asks first. Empty when one of
/// `candidates` answers (or there are none), else the reason in one line.
std::optional<std::string> unreachableDisplayReason(const DisplayCandidates& candidates);

} // namespace tavrix
