#pragma once

/// @file
/// The fan files of one hwmon device folder, as a calibration uses them.

#include "SMCBridge/Driver/FanCalibrationRunner.h"
#include "SMCBridge/Driver/SysfsFileAccess.h"

#include <memory>

namespace tavrix {

/// `pwmN`, `pwmN_enable` and `fanN_input` of a hwmon device through
/// `SysfsFileAccess` rooted at its folder. A fan without `fanN_input` reads
/// 0 RPM: it has no tachometer, and the calibration refuses it.
class SysfsFanCalibrationDevice final : public FanCalibrationDevice {
public:
    /// pwm numbers looked for: 1 to this.
    static constexpr int highestPwm = 16;

    explicit SysfsFanCalibrationDevice(std::shared_ptr<SysfsFileAccess> files);

    std::vector<int> controllableFans() override;
    Result<int, SysfsFileError> readEnable(int pwm) override;
    Result<void, SysfsFileError> writeEnable(int pwm, int value) override;
    Result<int, SysfsFileError> readDuty(int pwm) override;
    Result<void, SysfsFileError> writeDuty(int pwm, int duty) override;
    Result<int, SysfsFileError> readRPM(int pwm) override;

private:
    Result<int, SysfsFileError> readNumber(const std::string& path);

    std::shared_ptr<SysfsFileAccess> m_files;
};

} // namespace tavrix
