#pragma once

// The real application as a process: `Tavrix --headless` on the live driver,
// run as another user with a settings folder of its own and a clean
// environment (the helper refuses a client with loader variables), its JSON
// lines read back as they come.

#include "SMCBridge/Policy/ThermalProfile.h"

#include "TestProcess.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrix::testing {

class HeadlessApplication {
public:
    struct Options {
        std::string executable; ///< the signed copy the helper trusts
        std::string busAddress; ///< the system bus
        std::string smcSocket;  ///< the SMC simulator service
        ThermalProfile preset;  ///< stored as the preset on AC, on battery and with the lid closed
        uid_t user = 65534;     ///< "nobody"
        /// Runs (as root) once the settings are stored, before the start:
        /// may damage or replace them.
        std::function<void(const std::filesystem::path& settingsFolder)> prepareSettings;
        /// An X display: the tray application on it instead of the
        /// headless one (it then prints no states).
        std::string display;
        /// Or a desktop session's variables (`WaylandDesktop::environment`):
        /// the tray application in that session.
        std::vector<std::string> sessionEnvironment;
    };

    /// Writes the stored switching configuration, then starts the process.
    explicit HeadlessApplication(Options options);
    ~HeadlessApplication(); ///< kills the process if it still runs, removes the settings

    HeadlessApplication(const HeadlessApplication&) = delete;
    HeadlessApplication& operator=(const HeadlessApplication&) = delete;

    bool started() const noexcept { return m_process && m_process->started(); }
    std::filesystem::path settingsFolder() const { return m_home / "config" / "tavrix"; }

    /// Reads lines until a state (one JSON object) satisfies `condition`;
    /// that state, or absent when the output ended or `limit` passed.
    std::optional<nlohmann::json> waitForState(const std::function<bool(const nlohmann::json&)>& condition,
        std::chrono::milliseconds limit = std::chrono::seconds(60));
    /// Reads lines until one holds `text`: false when the output ended or
    /// `limit` passed.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60));
    /// Reads the lines already written, so that a later `waitForLine` sees
    /// only what comes after this moment.
    void skipWrittenLines();
    /// The next state, whatever it holds.
    std::optional<nlohmann::json> nextState(std::chrono::milliseconds limit = std::chrono::seconds(60));

    void signal(int number) { m_process->signal(number); }
    /// The exit status; absent on a time-out or a death by signal.
    std::optional<int> wait(std::chrono::milliseconds limit) { return m_process->wait(limit); }

    /// The last lines the process printed (states and anything on stderr),
    /// for failure messages.
    std::string recentOutput() const;

private:
    std::filesystem::path m_home;
    std::unique_ptr<TestProcess> m_process;
    std::deque<std::string> m_recent;
};

} // namespace tavrix::testing
