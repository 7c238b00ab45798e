#pragma once

/// @file
/// The one interface through which telemetry is read and fans are driven.

#include "SMCBridge/Common/SMCError.h"
#include "SMCBridge/Telemetry/FanInfo.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "SMCBridge/Telemetry/ThermalReading.h"

#include <optional>
#include <vector>

namespace tavrix {

/// A written fan target and the fans as read right after the write.
struct FanTargetWrite {
    /// The target actually set, as `SMCDriverProtocol::setFanTargetRPM` returns it.
    double appliedRPM = 0;
    /// What `SMCDriverProtocol::readFans` gave right after the write; a failed
    /// reading does not undo the write.
    SMCResult<std::vector<FanInfo>> fans;
};

/// An SMC driver: the simulated one or the live one. Drivers are shared
/// objects (hold them by `std::shared_ptr`) and lock internally, so any
/// thread may call them. Every failure is an `SMCError`.
class SMCDriverProtocol {
public:
    virtual ~SMCDriverProtocol() = default;

    /// Fan count, surface sensor family and temperature keys.
    virtual SMCResult<HardwareCapability> hardwareCapability() = 0;
    /// Every fan, in fan order.
    virtual SMCResult<std::vector<FanInfo>> readFans() = 0;
    /// One temperature snapshot.
    virtual SMCResult<ThermalReading> readThermalReading() = 0;
    /// Puts the firmware's diagnostic unlock in force.
    virtual SMCResult<void> unlockManualControl() = 0;
    /// Drives one fan; returns the target actually set (within the fan's
    /// bounds, capped by the acoustic ceiling when there is one).
    virtual SMCResult<double> setFanTargetRPM(int fanIndex, double rpm, std::optional<double> acousticCeiling) = 0;
    /// Hands every fan back to the firmware.
    virtual SMCResult<void> restoreAutomaticControl() = 0;
    /// Drops the connection and opens a new one (after sleep).
    virtual SMCResult<void> rebindConnection() = 0;
    /// A silent write followed by a verified restore. Never fails: a failure
    /// is reported inside the result.
    virtual ReadinessCheckResult runReadinessSelfTest() = 0;

    /// `setFanTargetRPM`, then, once the write went through, `readFans`. A
    /// driver that can carries both in fewer exchanges, with the same results.
    virtual SMCResult<FanTargetWrite> setFanTargetRPMAndReadFans(
        int fanIndex, double rpm, std::optional<double> acousticCeiling)
    {
        auto applied = setFanTargetRPM(fanIndex, rpm, acousticCeiling);
        if (!applied)
            return std::move(applied).error();
        return FanTargetWrite{*applied, readFans()};
    }

    /// `setFanTargetRPM` without an acoustic ceiling.
    SMCResult<double> setFanTargetRPM(int fanIndex, double rpm) { return setFanTargetRPM(fanIndex, rpm, std::nullopt); }

protected:
    SMCDriverProtocol() = default;
    SMCDriverProtocol(const SMCDriverProtocol&) = delete;
    SMCDriverProtocol& operator=(const SMCDriverProtocol&) = delete;
};

} // namespace tavrix
