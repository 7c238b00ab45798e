#pragma once

// A sysfs tree of real files with one hwmon device, an NCT6798D board, whose
// fans answer the duties written.

#include "SMCBridge/Driver/HwmonDevice.h"
#include "SMCBridge/Driver/HwmonThermometer.h"
#include "SMCBridge/Driver/SysfsFileAccess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tavrix::testing {

// The tree's files, and after every write the speeds the device's fans
// would settle at: `pwmN` counts only while `pwmN_enable` is 1, else the
// firmware's duty does; a fan stops below `stopsBelow` and starts at
// `startsAt`; a header without a fan reads 0.
class ModelledFanFiles final : public SysfsFileAccess {
public:
    struct Fan {
        int stopsBelow = 0;
        int startsAt = 0;
        bool connected = true;
        bool running = true;
    };

    ModelledFanFiles(const std::filesystem::path& root, std::string folder, std::map<int, Fan> fans)
        : m_files(root.string())
        , m_folder(std::move(folder))
        , m_fans(std::move(fans))
    {
        update();
    }

    /// Raises `signal` in this thread at the `count`-th write from now.
    void raiseAtWrite(int count, int signal)
    {
        m_writes = 0;
        m_raiseAt = count;
        m_signal = signal;
    }

    /// Runs `action` (a temperature that rises, a sensor that goes) at the
    /// `count`-th write from now.
    void atWrite(int count, std::function<void()> action)
    {
        m_writes = 0;
        m_actionAt = count;
        m_action = std::move(action);
    }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override { return m_files.readFile(path); }
    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        auto written = m_files.writeFile(path, text);
        if (++m_writes == m_raiseAt)
            (void)::raise(m_signal); // blocked by the calibration: it waits to be taken
        if (m_writes == m_actionAt && m_action)
            m_action();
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
    int number(const std::string& file)
    {
        const auto text = m_files.readFile(m_folder + "/" + file);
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
            const int rpm = fan.connected && fan.running ? 500 + 7 * duty : 0;
            (void)m_files.writeFile(m_folder + "/fan" + n + "_input", std::to_string(rpm));
        }
    }

    DirectorySysfsFileAccess m_files;
    const std::string m_folder;
    std::map<int, Fan> m_fans;
    int m_writes = 0;
    int m_raiseAt = -1;
    int m_signal = 0;
    int m_actionAt = -1;
    std::function<void()> m_action;
};

inline std::string firstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

/// The board in a sysfs tree under `root`: pwm1 in SmartFan IV (5), pwm2 in
/// Thermal Cruise (2), pwm3 held manually at 77 with no fan on its header;
/// pwm1's fan stops below 60 and starts at 100, pwm2's never stops. Its
/// temperatures: "SYSTIN" 34 °C and "CPUTIN" 41 °C on the board's chip, and
/// the CPU's "Tctl" 48 °C (`temp1_max` 70 °C) on a k10temp device of its own.
struct Board {
    static constexpr const char* folder = "devices/platform/nct6775.656/hwmon/hwmon3";
    static constexpr const char* cpuFolder = "devices/pci0000:00/0000:00:18.3/hwmon/hwmon1";

    explicit Board(const std::filesystem::path& sysfsRoot)
        : root(sysfsRoot)
    {
        std::filesystem::create_directories(root / folder);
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
            {"fan3_input", "0"},
            {"temp1_input", "34000"},
            {"temp1_label", "SYSTIN"},
            {"temp2_input", "41000"},
            {"temp2_label", "CPUTIN"},
        };
        for (const auto& [name, text] : files)
            std::ofstream(root / folder / name) << text << '\n';
        std::filesystem::create_directories(root / cpuFolder);
        const std::map<std::string, std::string> cpuFiles{
            {"name", "k10temp"}, {"temp1_input", "48250"}, {"temp1_label", "Tctl"}, {"temp1_max", "70000"}};
        for (const auto& [name, text] : cpuFiles)
            std::ofstream(root / cpuFolder / name) << text << '\n';
        std::filesystem::create_directories(root / "class/hwmon");
        std::filesystem::create_directory_symlink(
            "../../devices/platform/nct6775.656/hwmon/hwmon3", root / "class/hwmon/hwmon3");
        std::filesystem::create_directory_symlink("../../" + std::string(cpuFolder), root / "class/hwmon/hwmon1");
        files_ = std::make_shared<ModelledFanFiles>(
            root, folder, std::map<int, ModelledFanFiles::Fan>{{1, {60, 100}}, {2, {0, 0}}, {3, {0, 0, false}}});
    }

    HwmonDeviceLocation location() const { return {folder, "nct6798", "devices/platform/nct6775.656", {1, 2, 3}}; }
    std::shared_ptr<HwmonDevice> device() const { return std::make_shared<HwmonDevice>(files_, location()); }
    /// The temperatures of every device of the tree.
    std::shared_ptr<HwmonThermometer> thermometer() const
    {
        return std::make_shared<HwmonThermometer>(root.string(), files_, folder);
    }
    /// Writes `text` to the CPU's temperature device's file `name`.
    void setCPUFile(const char* name, const std::string& text) const
    {
        std::ofstream(root / cpuFolder / name) << text << '\n';
    }
    std::string file(const char* name) const { return firstLine(root / folder / name); }

    /// Whether every fan is as it was found: the modes, and the duty of the
    /// one found in manual mode.
    ::testing::AssertionResult asFound() const
    {
        const std::string found[][2] = {
            {"pwm1_enable", "5"}, {"pwm2_enable", "2"}, {"pwm3_enable", "1"}, {"pwm3", "77"}};
        for (const auto& [name, text] : found) {
            if (file(name.c_str()) != text)
                return ::testing::AssertionFailure() << name << " is " << file(name.c_str()) << ", not " << text;
        }
        return ::testing::AssertionSuccess();
    }

    std::filesystem::path root;
    std::shared_ptr<ModelledFanFiles> files_;
};

} // namespace tavrix::testing
