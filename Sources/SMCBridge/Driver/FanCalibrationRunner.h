#pragma once

/// @file
/// A calibration of every controllable fan of one hwmon device: the step
/// machines of `FanCalibrationProcedure` run over the device's files, every
/// fan handed back however it ends.

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Driver/FanCalibration.h"
#include "SMCBridge/Driver/FanCalibrationProcedure.h"
#include "SMCBridge/Driver/FanCalibrationThermalGuard.h"
#include "SMCBridge/Driver/SysfsFileAccess.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

/// The files of one hwmon device a calibration uses, by pwm number N:
/// `pwmN_enable`, `pwmN` and `fanN_input`, and the taking and handing back
/// of a fan (`HwmonDevice` keeps what it found in a file, so that the
/// unit's ExecStopPost can hand back what a killed helper took).
class FanCalibrationDevice {
public:
    virtual ~FanCalibrationDevice() = default;

    /// The pwm numbers of the fans that have `pwmN` and `pwmN_enable`.
    virtual std::vector<int> controllableFans() = 0;
    virtual Result<int, SysfsFileError> readEnable(int pwm) = 0;
    virtual Result<void, SysfsFileError> writeEnable(int pwm, int value) = 0;
    virtual Result<int, SysfsFileError> readDuty(int pwm) = 0;
    virtual Result<void, SysfsFileError> writeDuty(int pwm, int duty) = 0;
    virtual Result<int, SysfsFileError> readRPM(int pwm) = 0;
    /// Remembers `pwmN_enable` and `pwmN` as found and writes 1.
    virtual Result<void, SysfsFileError> take(int pwm) = 0;
    /// Writes the remembered duty (when the fan was found manual), then the
    /// remembered `pwmN_enable`; a fan not taken is left alone.
    virtual Result<void, SysfsFileError> handBack(int pwm) = 0;

protected:
    FanCalibrationDevice() = default;
    FanCalibrationDevice(const FanCalibrationDevice&) = delete;
    FanCalibrationDevice& operator=(const FanCalibrationDevice&) = delete;
};

/// A device to calibrate, with the identity its tables are stored under
/// and the temperatures watched while it runs.
struct FanCalibrationTarget {
    std::string identity;
    std::shared_ptr<FanCalibrationDevice> device;
    std::shared_ptr<FanCalibrationThermometer> thermometer;
};

/// What one step of one fan gave.
struct FanCalibrationProgress {
    int pwm = 0;
    int duty = 0;
    int rpm = 0;
    /// The fan's phase after the step; `finished` or `failed` once it is done.
    FanCalibrationProcedure::Phase phase = FanCalibrationProcedure::Phase::fullDuty;
    /// Why the fan cannot be calibrated, once failed.
    std::string failure;
    /// The fan's table, once finished.
    FanCalibration table;
    /// The whole calibration's progress, 0–1.
    double fraction = 0;

    /// "pwm2: duty 239: 2212 RPM", "pwm2: duty 47: stopped", "pwm2: calibrated: …".
    std::string line() const;
};

/// The tables measured, and the fans that could not be measured with why.
struct FanCalibrationOutcome {
    std::vector<FanCalibration> tables;
    struct Refusal {
        int pwm = 0;
        std::string reason;
        friend bool operator==(const Refusal&, const Refusal&) = default;
    };
    std::vector<Refusal> refused;
};

/// Runs the calibration of all fans at once, step by step, so that the
/// whole takes no longer than one fan's longest calibration.
///
/// Each fan is taken first (the device remembers its `pwmN_enable` and
/// `pwmN` as found, then sets `pwmN_enable` to 1, manual). A fan is handed
/// back as soon as its own measurement ends: the remembered duty, then the
/// remembered enable value, never a guess. A failed file operation or a
/// `wait` that says stop hands back every fan still held (each one tried,
/// whatever the others do) and fails the whole run.
///
/// The temperatures are watched by `FanCalibrationThermalGuard`: read
/// before any fan is taken (a hot machine, or one with no sensor to watch,
/// is refused with the fans left alone), then before every reading of the
/// speeds; a sensor at its limit or no longer readable hands every fan back
/// and fails the run with a message that names it.
class FanCalibrationRunner {
public:
    struct Options {
        FanCalibrationSettings settings;
        /// Waits the given time; false when the calibration is to stop (a
        /// signal, a cancel). Required.
        std::function<bool(std::chrono::milliseconds)> wait;
        /// Told after every step of every fan. Optional.
        std::function<void(const FanCalibrationProgress&)> progress;
        /// The temperatures to watch. Required: without one the run is
        /// refused, since nothing would notice the machine overheating.
        std::shared_ptr<FanCalibrationThermometer> thermometer;
        /// Told once, before the fans are taken, which sensors are watched
        /// ("Watching k10temp “Tctl” (limit 65 °C)…"). Optional.
        std::function<void(const std::string&)> watching;
    };

    /// Fails when the device has no controllable fan, when the temperatures
    /// refuse the start or stop the run, when no fan could be
    /// calibrated, on a failed file operation and on a stop, with a message
    /// that says what happened and that the fans were handed back (or which
    /// could not be).
    static Result<FanCalibrationOutcome, std::string> run(FanCalibrationDevice& device, const Options& options);
};

} // namespace tavrix
