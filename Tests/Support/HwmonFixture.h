#pragma once

// The hwmon fixture trees (Tests/Fixtures/Hwmon/) for tests: a private copy
// of one in a temporary folder, and a model of the rules by which the
// kernel's drivers answer writes to the files, which a plain folder cannot
// show, with an audit of every write.

#include "SMCBridge/Driver/HwmonDevice.h"
#include "SMCBridge/Driver/SysfsFileAccess.h"

#include "FixtureTreeCopy.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tavrix::testing {

/// A copy of one fixture tree, removed with the object: `sysfsRoot()` is
/// laid out like /sys, `stateDirectory()` an empty folder for calibrations.
class HwmonFixture {
public:
    explicit HwmonFixture(const std::string& name)
        : m_copy("tavrix-hwmon", std::filesystem::path(TAVRIX_HWMON_FIXTURES_DIR) / name,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks)
    {
        if (!m_copy.folder().empty())
            std::filesystem::create_directory(stateDirectory());
    }
    HwmonFixture(const HwmonFixture&) = delete;
    HwmonFixture& operator=(const HwmonFixture&) = delete;

    bool isValid() const { return !m_copy.folder().empty() && std::filesystem::exists(sysfsRoot() + "/class/hwmon"); }
    std::string folder() const { return m_copy.folder(); }
    std::string sysfsRoot() const { return m_copy.folder() + "/sys"; }
    std::string stateDirectory() const { return m_copy.folder() + "/state"; }

    /// The file's text under the sysfs root, without its final newline.
    std::string read(const std::string& path) const { return FixtureTreeCopy::read(sysfsRoot() + "/" + path); }
    void write(const std::string& path, const std::string& text) const
    {
        FixtureTreeCopy::write(sysfsRoot() + "/" + path, text);
    }

    /// Loads the module again: the device's folder `hwmon/hwmonOLD` becomes
    /// `hwmon/hwmonNEW`, and its class link with it.
    void renumber(const std::string& parent, int from, int to) const
    {
        const std::string oldName = "hwmon" + std::to_string(from);
        const std::string newName = "hwmon" + std::to_string(to);
        std::filesystem::remove(sysfsRoot() + "/class/hwmon/" + oldName);
        std::filesystem::rename(
            sysfsRoot() + "/" + parent + "/hwmon/" + oldName, sysfsRoot() + "/" + parent + "/hwmon/" + newName);
        std::filesystem::create_directory_symlink(
            "../../" + parent + "/hwmon/" + newName, sysfsRoot() + "/class/hwmon/" + newName);
    }

private:
    FixtureTreeCopy m_copy;
};

/// One write the model was asked for.
struct AuditedWrite {
    std::string path; ///< relative to the sysfs root
    std::string text; ///< without the newline
    int error = 0;    ///< the errno it failed with, 0 when it went through
};

/// The files of a fixture tree with the rules of the kernel's drivers, as
/// their documentation gives them:
///
/// - `pwmN_enable` takes only the modes the chip has, else EINVAL
///   (nct6798: 0, 1, 2, 3, 5; thinkpad: 0, 1, 2; it8603: 1, 2, no full
///   speed; others 0–2); 0 runs the fan at full speed;
/// - `pwmN` takes 0–255 (else EINVAL) and drives the fan only while
///   `pwmN_enable` is 1: written otherwise, nothing changes;
/// - thinkpad keeps 8 levels, `level = pwm >> 5`, and reads back
///   `level * 255 / 7`;
/// - thinkpad_acpi without fan_control=1 refuses every control write with
///   EPERM;
/// - a driven fan's `fanN_input` follows the duty: stopped below 40, then
///   600 + 8 RPM per step.
///
/// Every write is audited. `failRead(path, errno)` makes reads of a file
/// fail (thinkpad_acpi's ENXIO for a sensor that is not there).
class HwmonFileModel final : public SysfsFileAccess {
public:
    explicit HwmonFileModel(std::string sysfsRoot)
        : m_files(std::move(sysfsRoot))
    { }

    static int speedFor(int duty) { return duty < 40 ? 0 : 600 + 8 * duty; }

    void failRead(const std::string& path, int error)
    {
        std::lock_guard lock(m_mutex);
        m_readFailures[path] = error;
    }
    void failWrite(const std::string& path, int error)
    {
        std::lock_guard lock(m_mutex);
        m_writeFailures[path] = error;
    }
    std::vector<AuditedWrite> writes()
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    void clearWrites()
    {
        std::lock_guard lock(m_mutex);
        m_writes.clear();
    }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_readFailures.find(std::string(path)); it != m_readFailures.end())
                return SysfsFileError{it->second};
        }
        return m_files.readFile(path);
    }

    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        std::string value(text);
        if (!value.empty() && value.back() == '\n')
            value.pop_back();
        const auto failing = m_writeFailures.find(std::string(path));
        const int error = failing != m_writeFailures.end() ? failing->second : apply(std::string(path), value);
        m_writes.push_back(AuditedWrite{std::string(path), value, error});
        if (error != 0)
            return SysfsFileError{error};
        return {};
    }

    bool exists(std::string_view path) override { return m_files.exists(path); }
    bool mayWrite(std::string_view path) override { return m_files.mayWrite(path); }
    Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) override
    {
        return m_files.listFolder(path);
    }

private:
    // The errno of the write, after doing what the driver would.
    int apply(const std::string& path, const std::string& value)
    {
        if (!m_files.exists(path))
            return ENOENT;
        const std::filesystem::path file(path);
        const std::string folder = file.parent_path().string();
        const std::string name = file.filename().string();
        // The folder of a device names its chip; any other is no device's.
        const std::string chipName = trimmed(m_files.readFile(folder + "/name"));
        const bool thinkpad = chipName == "thinkpad" || path == HwmonDevice::thinkpadWatchdogPath;
        if (thinkpad && trimmed(m_files.readFile(HwmonDevice::thinkpadFanControlPath)) != "Y")
            return EPERM;
        if (chipName.empty() || name == "name")
            return store(path, value);

        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        const bool isNumber = !value.empty() && end != nullptr && *end == '\0';
        int n = 0;
        if (std::sscanf(name.c_str(), "pwm%d", &n) == 1 && name == "pwm" + std::to_string(n) + "_enable") {
            if (!isNumber || !modesOf(chipName).contains(static_cast<int>(number)))
                return EINVAL;
            store(path, value);
            if (number == 0)
                store(folder + "/fan" + std::to_string(n) + "_input", std::to_string(speedFor(255)));
            return 0;
        }
        if (std::sscanf(name.c_str(), "pwm%d", &n) == 1 && name == "pwm" + std::to_string(n)) {
            if (!isNumber || number < 0 || number > 255)
                return EINVAL;
            if (trimmed(m_files.readFile(folder + "/pwm" + std::to_string(n) + "_enable")) != "1")
                return 0; // the chip's own mode drives the fan: nothing changes
            long duty = number;
            if (chipName == "thinkpad")
                duty = (number >> 5) * 255 / 7;
            store(path, std::to_string(duty));
            if (m_files.exists(folder + "/fan" + std::to_string(n) + "_input"))
                store(folder + "/fan" + std::to_string(n) + "_input", std::to_string(speedFor(static_cast<int>(duty))));
            return 0;
        }
        return store(path, value);
    }

    int store(const std::string& path, const std::string& value)
    {
        auto written = m_files.writeFile(path, value + "\n");
        return written ? 0 : written.error().code;
    }

    static std::set<int> modesOf(const std::string& chip)
    {
        if (chip == "nct6798")
            return {0, 1, 2, 3, 5};
        if (chip == "thinkpad")
            return {0, 1, 2};
        if (chip == "it8603")
            return {1, 2};
        return {0, 1, 2};
    }

    static std::string trimmed(const Result<std::string, SysfsFileError>& text)
    {
        if (!text)
            return {};
        std::string value = *text;
        while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        return value;
    }

    std::mutex m_mutex;
    DirectorySysfsFileAccess m_files;
    std::map<std::string, int> m_readFailures;
    std::map<std::string, int> m_writeFailures;
    std::vector<AuditedWrite> m_writes;
};

} // namespace tavrix::testing
