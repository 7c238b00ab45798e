#pragma once

/// @file
/// One device of the kernel's hwmon class: its fans, their control files and
/// its temperature inputs.

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/FanCalibrationRunner.h"
#include "SMCBridge/Driver/SysfsFileAccess.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// One hwmon device as found under a sysfs root: where its files are and
/// what identifies it across module loads.
struct HwmonDeviceLocation {
    /// The device's folder relative to the sysfs root, resolved
    /// ("devices/platform/nct6775.656/hwmon/hwmon2").
    std::string folder;
    /// The chip's `name` ("nct6798", "thinkpad", "coretemp").
    std::string name;
    /// The device the hwmon device belongs to, relative to the sysfs root
    /// ("devices/platform/nct6775.656"); empty when it has none.
    std::string parent;
    /// The pwm numbers N of its controllable fans (see `HwmonDevice`).
    std::vector<int> fans;

    /// `name` and `parent`, which stay when the hwmonX number changes.
    std::string identity() const;
};

/// What a ThinkPad's thinkpad_acpi driver allows.
enum class HwmonFanControl : std::uint8_t {
    allowed,          ///< not a ThinkPad, or thinkpad_acpi with fan_control=1
    disabledByModule, ///< thinkpad_acpi loaded without fan_control=1: writes fail with EPERM
};

/// The files of one bound hwmon device, as the kernel's hwmon documentation
/// gives them their meaning:
///
/// - a fan is controllable when it has `pwmN`, `pwmN_enable` and a speed
///   `fanN_input` (a duty nobody can measure cannot reach a speed target);
/// - `pwmN` is the duty 0–255; `pwmN_enable` the control method: 0 full
///   speed, 1 manual (`pwmN` drives the fan), 2 and above the chip's or the
///   firmware's automatic modes (on nct6775: 2 Thermal Cruise, 3 Fan Speed
///   Cruise, 4 SmartFan III, 5 SmartFan IV);
/// - `fanN_min` is an alarm threshold, not a floor: never read or written
///   as one. `pwmN_mode`, `pwmN_auto_point*` and every other file are never
///   written.
///
/// Taking a fan remembers `pwmN_enable` and `pwmN` as found and writes 1;
/// handing it back writes the remembered duty (when the fan was manual)
/// and then the remembered value: never 0 (full speed), never a guessed 2.
/// With a memory file, what was found survives the process, so that a new
/// one (the unit's ExecStopPost) hands back what a killed one took.
///
/// Bound by `name` and parent device, never by the hwmonX number, which
/// changes when the module is loaded again; `isPresent()` says whether the
/// folder is still there. Paths of the file access are relative to the
/// sysfs root. Any thread may call.
class HwmonDevice final : public FanCalibrationDevice {
public:
    /// Where the class lists its devices, under the sysfs root.
    static constexpr std::string_view classFolder = "class/hwmon";
    /// thinkpad_acpi's parameter that allows fan control.
    static constexpr std::string_view thinkpadFanControlPath = "module/thinkpad_acpi/parameters/fan_control";
    /// thinkpad_acpi's fan safety watchdog (a driver attribute), in seconds.
    static constexpr std::string_view thinkpadWatchdogPath = "bus/platform/drivers/thinkpad_hwmon/fan_watchdog";
    /// The driver accepts at most this watchdog interval.
    static constexpr int maximumWatchdogSeconds = 120;
    /// The `name` of thinkpad_acpi's hwmon device.
    static constexpr std::string_view thinkpadName = "thinkpad";

    /// Every hwmon device under the sysfs root `sysfsRoot` (a folder laid out
    /// like /sys), sorted by folder; devices without a `name` are left out.
    static std::vector<HwmonDeviceLocation> list(std::string_view sysfsRoot);
    /// The device to bind under `sysfsRoot`: the one whose `name` is `name`
    /// (and whose parent is `parent`, when given); with `name` empty, the
    /// first device with a controllable fan that may be driven, else the
    /// first with a controllable fan at all, the machine's own (platform
    /// devices: a ThinkPad's, a board's chip) before a card's (a GPU's).
    static std::optional<HwmonDeviceLocation> find(
        std::string_view sysfsRoot, std::string_view name, std::string_view parent = {});

    /// The device at `location`, its files through `files` (paths relative to
    /// the sysfs root). `modeMemoryFile`, when not empty, keeps what taking a
    /// fan found.
    HwmonDevice(std::shared_ptr<SysfsFileAccess> files, HwmonDeviceLocation location, std::string modeMemoryFile = {});

    const HwmonDeviceLocation& location() const noexcept { return m_location; }
    std::string identity() const { return m_location.identity(); }
    const std::string& name() const noexcept { return m_location.name; }
    bool isThinkpad() const noexcept { return m_location.name == thinkpadName; }
    /// Whether the device's folder is still there.
    bool isPresent();

    /// The pwm numbers of the controllable fans, ascending.
    std::vector<int> controllableFans() override { return m_location.fans; }
    Result<int, SysfsFileError> readEnable(int pwm) override;
    Result<void, SysfsFileError> writeEnable(int pwm, int value) override;
    Result<int, SysfsFileError> readDuty(int pwm) override;
    Result<void, SysfsFileError> writeDuty(int pwm, int duty) override;
    Result<int, SysfsFileError> readRPM(int pwm) override;

    /// Whether the firmware's driver lets the fans be driven.
    HwmonFanControl fanControl();
    /// Arms thinkpad_acpi's fan watchdog: unless `pwm1_enable` or `pwm1` is
    /// written within `seconds` (1–120), the firmware takes the fan back.
    /// Nothing on other devices.
    Result<void, SysfsFileError> armWatchdog(int seconds);
    /// Stops the watchdog (interval 0); nothing on other devices.
    Result<void, SysfsFileError> disarmWatchdog();

    /// Takes the fan: remembers `pwmN_enable` and `pwmN` as found (unless
    /// already remembered: a fan found at 1 that this device took before
    /// keeps the older memory) and writes 1.
    Result<void, SysfsFileError> take(int pwm) override TAVRIX_EXCLUDES(m_lock);
    /// Hands the fan back: the remembered duty when it was found manual,
    /// then the remembered `pwmN_enable`. A fan not taken is left alone.
    Result<void, SysfsFileError> handBack(int pwm) override TAVRIX_EXCLUDES(m_lock);
    /// Whether the fan is taken (remembered and not yet handed back).
    bool isTaken(int pwm) TAVRIX_EXCLUDES(m_lock);

    /// A temperature input of this device.
    struct TemperatureInput {
        int number = 0;    ///< N of `tempN_input`
        std::string label; ///< `tempN_label`; empty when there is none
    };
    /// The device's `tempN_input` files with their labels.
    std::vector<TemperatureInput> temperatureInputs();
    /// `tempN_input` in degrees Celsius; not-a-number when it reads as no number.
    Result<double, SysfsFileError> readTemperature(int number);

    /// The path, relative to the sysfs root, of one of the device's files.
    std::string filePath(std::string_view file) const;

private:
    struct FoundState {
        int enable = 0;
        int duty = 0;
    };

    Result<int, SysfsFileError> readDeviceInteger(const std::string& file);
    void loadMemoryLocked() TAVRIX_REQUIRES(m_lock);
    void saveMemoryLocked() TAVRIX_REQUIRES(m_lock);

    const std::shared_ptr<SysfsFileAccess> m_files;       ///< the sysfs root
    const std::unique_ptr<SysfsFileAccess> m_deviceFiles; ///< the device's folder
    const HwmonDeviceLocation m_location;
    const std::string m_memoryFile;
    Mutex m_lock;
    bool m_memoryLoaded TAVRIX_GUARDED_BY(m_lock) = false;
    std::map<int, FoundState> m_found TAVRIX_GUARDED_BY(m_lock);
};

} // namespace tavrix
