#pragma once

/// @file
/// One fan's telemetry.

#include <optional>

namespace tavrix {

/// One fan as a driver reports it. Speeds in RPM.
struct FanInfo {
    int index = 0;                   ///< position counted from 0; also the fan's identity
    double currentRPM = 0;           ///< measured speed
    double minRPM = 0;               ///< lowest speed the firmware allows
    double maxRPM = 0;               ///< highest speed
    std::optional<double> targetRPM; ///< target as the driver reports it; absent when unknown
    bool isManualMode = false;       ///< under manual (forced) control

    int id() const noexcept { return index; }

    /// The fan's place in its own speed range, 0 to 100; 0 when the range is
    /// empty or the speed is not finite.
    double currentSpeedPercent() const noexcept;

    /// The target a driver writes for this fan: `rpm` within the fan's
    /// bounds, capped by the ceiling (which never goes below the minimum).
    /// A non-finite `rpm` gives the minimum; a non-finite ceiling is ignored.
    double clampedTargetRPM(double rpm, std::optional<double> acousticCeiling) const noexcept;

    /// Reads a decoded mode key: manual exactly when the value rounds (half
    /// away from zero) to 1. Absent or non-finite values mean automatic.
    static bool isManualModeFromSMC(std::optional<float> mode) noexcept;

    friend bool operator==(const FanInfo&, const FanInfo&) = default;
};

} // namespace tavrix
