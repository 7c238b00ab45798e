#pragma once

// A desktop for the tray application's tests: Xvfb on a display of its own
// with a tray host, and the X tools to look at it and drive it (xwininfo,
// xdotool, xwd). The tray is trayer's (XEmbed), or xfce4-panel's status
// tray, a StatusNotifierItem host and watcher on a session bus of the
// desktop's own user.

#include "TestProcess.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrix::testing {

class VirtualDesktop {
public:
    enum class Tray {
        xembed,
        statusNotifierItems
    };

    /// Whether every program it needs is installed.
    static bool isAvailable(Tray tray = Tray::xembed);

    /// Starts the server and the tray; see `isRunning`. The status tray's
    /// session belongs to `user`.
    explicit VirtualDesktop(Tray tray = Tray::xembed, uid_t user = 65534);
    ~VirtualDesktop();

    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    bool isRunning() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }
    /// With the status tray: the variables an application of the session
    /// is started with; what the panel and the bus said.
    std::vector<std::string> sessionEnvironment() const;
    std::string sessionLog() const;
    /// With the status tray: the watcher's RegisteredStatusNotifierItems.
    std::vector<std::string> registeredItems() const;

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    /// Where a window is on the screen.
    std::optional<Geometry> geometry(const std::string& window) const;
    /// Clicks `button` at (x, y) of the screen.
    void clickAt(int x, int y, int button) const;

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
    bool startStatusTray();
    /// `command` as the session's user, in its session.
    std::string runInSession(const std::string& command) const;

    uid_t m_user;
    std::string m_display;
    std::filesystem::path m_home; // the status tray's session: home, settings, runtime folder
    std::unique_ptr<TestProcess> m_server;
    std::unique_ptr<TestProcess> m_sessionBus;
    std::unique_ptr<TestProcess> m_tray;
};

} // namespace tavrix::testing
