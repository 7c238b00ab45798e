#pragma once

/// @file
/// The temperatures a calibration of a hwmon device watches, read from every
/// hwmon device of the machine: on a desktop board the CPU's own sensor is
/// on another device (coretemp, k10temp) than the fan controller.

#include "SMCBridge/Driver/FanCalibrationThermalGuard.h"
#include "SMCBridge/Driver/HwmonDevice.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// The inputs of all hwmon devices under a sysfs root that the temperature
/// role table gives a CPU package or board role (coretemp "Package id 0",
/// k10temp "Tctl", nct6* "PECI Agent 0", "CPUTIN", "SYSTIN"), with the
/// kernel's `tempN_max` and `tempN_crit` where the device has them. GPU
/// sensors count only on the device being calibrated (a card whose fan is
/// left alone keeps its own fan control); unlabelled inputs never do: their
/// meaning depends on the board and one may be unconnected. The sensors are looked for once, when first
/// asked for (a target is made for every status query; few of them run).
class HwmonThermometer final : public FanCalibrationThermometer {
public:
    /// `files` is the sysfs root `sysfsRoot` (a folder laid out like /sys);
    /// `calibratedFolder` the folder, relative to it, of the device whose
    /// fans are calibrated.
    HwmonThermometer(
        std::string_view sysfsRoot, std::shared_ptr<SysfsFileAccess> files, std::string_view calibratedFolder);

    /// The role of an input for the guard; none for inputs it does not watch.
    static std::optional<FanCalibrationSensorKind> kindOf(std::string_view chip, std::string_view label);

    std::vector<FanCalibrationSensor> sensors() override;
    std::vector<FanCalibrationTemperature> read() override;

private:
    void find();

    struct Input {
        std::shared_ptr<HwmonDevice> device;
        int number = 0;
    };

    const std::string m_sysfsRoot;
    const std::string m_calibratedFolder;
    const std::shared_ptr<SysfsFileAccess> m_files;
    std::once_flag m_found;
    std::vector<FanCalibrationSensor> m_sensors; ///< set once, in `find`
    std::vector<Input> m_inputs;                 ///< one per sensor
};

} // namespace tavrix
