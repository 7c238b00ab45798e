#pragma once

// A hwmon device folder of real files whose fans answer the duties written.

#include "SMCBridge/Driver/SysfsFileAccess.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace tavrix::testing {

// The folder's files, and after every write the speeds the fans would
// settle at: `pwmN` counts only while `pwmN_enable` is 1, else the
// firmware's duty does; a fan stops below `stopsBelow`, starts at `startsAt`.
class ModelledFanFiles final : public SysfsFileAccess {
public:
    struct Fan {
        int stopsBelow = 0;
        int startsAt = 0;
        bool running = true;
    };

    ModelledFanFiles(const std::filesystem::path& folder, std::map<int, Fan> fans)
        : m_files(folder.string())
        , m_fans(std::move(fans))
    {
        update();
    }

    /// Raises `signal` in this thread at the `count`-th write.
    void raiseAtWrite(int count, int signal)
    {
        m_writes = 0;
        m_raiseAt = count;
        m_signal = signal;
    }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override { return m_files.readFile(path); }
    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        auto written = m_files.writeFile(path, text);
        if (++m_writes == m_raiseAt)
            (void)::raise(m_signal); // blocked by the calibration: it waits to be taken
        update();
        return written;
    }
    bool exists(std::string_view path) override { return m_files.exists(path); }
    bool mayWrite(std::string_view path) override { return m_files.mayWrite(path); }
    Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) override
    {
        return m_files.listFolder(path);
    }

private:
    int number(const std::string& path)
    {
        const auto text = m_files.readFile(path);
        return text ? std::stoi(*text) : -1;
    }
    void update()
    {
        for (auto& [pwm, fan] : m_fans) {
            const auto n = std::to_string(pwm);
            const int duty = number("pwm" + n + "_enable") == 1 ? number("pwm" + n) : 128;
            if (fan.running && duty < fan.stopsBelow)
                fan.running = false;
            else if (!fan.running && duty >= fan.startsAt)
                fan.running = true;
            (void)m_files.writeFile("fan" + n + "_input", std::to_string(fan.running ? 500 + 7 * duty : 0));
        }
    }

    DirectorySysfsFileAccess m_files;
    std::map<int, Fan> m_fans;
    int m_writes = 0;
    int m_raiseAt = -1;
    int m_signal = 0;
};

inline std::string firstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

/// An NCT6798D board's folder: pwm1 in SmartFan IV (5), pwm2 in Thermal
/// Cruise (2), pwm3 held manually at 77 with no fan on its header.
inline void writeBoardFolder(const std::filesystem::path& device)
{
    std::filesystem::create_directories(device);
    const std::map<std::string, std::string> files{
        {"name", "nct6798"},
        {"pwm1", "90"},
        {"pwm1_enable", "5"},
        {"fan1_input", "0"},
        {"pwm2", "140"},
        {"pwm2_enable", "2"},
        {"fan2_input", "0"},
        {"pwm3", "77"},
        {"pwm3_enable", "1"},
    };
    for (const auto& [name, text] : files)
        std::ofstream(device / name) << text << '\n';
}

/// The board's fans: pwm1 stops below 60 and starts at 100, pwm2 never stops.
inline std::map<int, ModelledFanFiles::Fan> boardFans() { return {{1, {60, 100}}, {2, {0, 0}}}; }

/// Whether every fan of the board is as it was found: the modes, and the
/// duty of the one found in manual mode.
inline ::testing::AssertionResult boardAsFound(const std::filesystem::path& device)
{
    const std::string found[][2] = {{"pwm1_enable", "5"}, {"pwm2_enable", "2"}, {"pwm3_enable", "1"}, {"pwm3", "77"}};
    for (const auto& [name, text] : found) {
        if (firstLine(device / name) != text)
            return ::testing::AssertionFailure() << name << " is " << firstLine(device / name) << ", not " << text;
    }
    return ::testing::AssertionSuccess();
}

} // namespace tavrix::testing
