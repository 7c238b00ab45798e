#pragma once

// A Wayland desktop for the tray application's tests, as a user of sway has
// it: a session bus, sway on its headless backend and waybar as its panel,
// whose tray is the StatusNotifierItem host (and watcher); all of it as one
// ordinary user, in a runtime folder of its own. The tools to look at it
// and drive it: swaymsg, grim, busctl.

#include "TestProcess.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrix::testing {

class WaylandDesktop {
public:
    /// Whether every program it needs is installed, Qt's Wayland platform
    /// included.
    static bool isAvailable();

    /// The colour of the panel's bar (its style sheet says so).
    static constexpr unsigned panelRed = 0x1e, panelGreen = 0x1e, panelBlue = 0x2e;
    static constexpr int panelHeight = 34; // waybar's least for its tray

    /// Starts it all; see `isRunning`. With `statusIcons`, the folder of
    /// the package's symbolic icons, they are installed in the session's
    /// hicolor icon theme, as the package installs them in the system's.
    explicit WaylandDesktop(std::optional<std::filesystem::path> statusIcons = std::nullopt, uid_t user = 65534);
    ~WaylandDesktop();

    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    /// The bus, sway and waybar's watcher are up.
    bool isRunning() const { return m_running; }
    /// What the programs said, for failure messages.
    std::string log() const;

    /// The variables an application of the session is started with.
    std::vector<std::string> environment() const;
    std::string sessionBusAddress() const { return "unix:path=" + (m_runtime / "bus").string(); }

    /// Runs a command as the desktop's user in the session; its standard
    /// output.
    std::string run(const std::string& command) const;

    /// The watcher's RegisteredStatusNotifierItems ("service/path" each).
    std::vector<std::string> registeredItems() const;
    /// A string property of the item (IconName, …), as busctl prints it.
    std::string itemProperty(const std::string& item, const std::string& property) const;
    /// Calls the item's Activate at (x, y); whether the call was answered.
    bool activate(const std::string& item, int x, int y) const;
    /// sway's tree of containers (swaymsg -t get_tree).
    nlohmann::json tree() const;
    /// The container showing the application whose app_id is `appID`.
    std::optional<nlohmann::json> window(const std::string& appID) const;
    /// The pixels of the output's rectangle, as grim shoots them: rows of
    /// RGB bytes; empty when it could not.
    std::vector<unsigned char> screenshot(int x, int y, int width, int height) const;
    /// Saves the whole output as a PNG (for looking at a failure).
    void savePicture(const std::filesystem::path& path) const;

private:
    /// XDG_DATA_DIRS of the session: its icon theme, then the system's.
    std::string dataFolders() const;

    uid_t m_user;
    std::filesystem::path m_runtime;
    bool m_hasIconTheme = false;
    std::string m_waylandDisplay;
    std::unique_ptr<TestProcess> m_bus;
    std::unique_ptr<TestProcess> m_sway;
    bool m_running = false;
};

} // namespace tavrix::testing
