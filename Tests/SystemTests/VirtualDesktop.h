#pragma once

// A desktop for the tray application's tests: Xvfb on a display of its own
// with trayer as the tray host (XEmbed), and the X tools to look at it and
// drive it (xwininfo, xdotool, xwd).

#include "TestProcess.h"

#include <memory>
#include <optional>
#include <string>

namespace tavrix::testing {

class VirtualDesktop {
public:
    /// Whether every program it needs is installed.
    static bool isAvailable();

    VirtualDesktop(); ///< starts the server and the tray; see `isRunning`
    ~VirtualDesktop();

    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    bool isRunning() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }

    /// Runs a shell command against the display; its standard output.
    std::string run(const std::string& command) const;

    /// The tray icon window of the program whose window is named `name`.
    std::optional<std::string> trayIcon(const std::string& name) const;
    /// A mapped top-level window named `name`.
    std::optional<std::string> shownWindow(const std::string& name) const;
    /// Whether a top-level window named `name`, `width` pixels wide, is mapped.
    bool isWindowShown(const std::string& name, int width) const;
    /// Whether a top-level window named `name` of another width than
    /// `windowWidth` is mapped: the program's menu beside its window.
    bool isMenuShown(const std::string& name, int windowWidth) const;
    /// A fingerprint of what a window shows.
    std::string imageHash(const std::string& window) const;
    void click(const std::string& window, int button) const;
    void key(const std::string& keys) const;

private:
    std::string m_display;
    std::unique_ptr<TestProcess> m_server;
    std::unique_ptr<TestProcess> m_tray;
};

} // namespace tavrix::testing
