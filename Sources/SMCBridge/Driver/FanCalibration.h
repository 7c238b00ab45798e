#pragma once

/// @file
/// One fan's measured duty-to-speed table, and the translation between a
/// speed target and the duty that reaches it.

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

/// One measurement: the fan's speed after settling at a duty.
struct FanCalibrationPoint {
    int duty = 0; ///< 0–255, as `pwmN` takes it
    int rpm = 0;
    friend bool operator==(const FanCalibrationPoint&, const FanCalibrationPoint&) = default;
};

/// What a calibration measured of the fan driven by `pwmN`.
///
/// Fans stop below some duty and, once stopped, need a higher duty to start
/// again: `stopDuty` is the highest duty at which the fan stood still on the
/// way down, `startDuty` the lowest at which it started again on the way up.
/// A fan that never stops has both at 0 and `minRPM` is its speed at duty 0.
struct FanCalibration {
    int pwm = 0; ///< N of `pwmN`
    int stopDuty = 0;
    int startDuty = 0;
    int minRPM = 0; ///< at `startDuty`
    int maxRPM = 0; ///< at duty 255
    /// The measurements, ascending by duty, one per duty.
    std::vector<FanCalibrationPoint> points;

    /// The duty that runs the fan at `rpm`, interpolated between the
    /// measurements, clamped to [`startDuty`, 255]: a target below the
    /// slowest steady speed still keeps the fan turning.
    int dutyForRPM(double rpm) const;

    /// The speed the fan settles at under `duty` (on the way down: between
    /// `stopDuty` and `startDuty` a running fan keeps turning), interpolated
    /// between the measurements.
    int rpmForDuty(int duty) const;

    /// Why this table cannot drive a fan (duties out of range or unordered,
    /// `startDuty` below `stopDuty`, no speed at full duty, …), or nothing.
    std::optional<std::string> validationError() const;

    friend bool operator==(const FanCalibration&, const FanCalibration&) = default;
};

} // namespace tavrix
