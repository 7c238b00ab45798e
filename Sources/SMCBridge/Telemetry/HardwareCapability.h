#pragma once

/// @file
/// What the machine offers.

#include "SMCBridge/Keys/SMCKey.h"
#include "SMCBridge/Telemetry/SurfaceMetricKind.h"

#include <unordered_set>
#include <vector>

namespace tavrix {

/// Fans and temperature keys of a machine.
struct HardwareCapability {
    /// A negative fan count is taken as 0.
    HardwareCapability(int fanCount, SurfaceMetricKind surfaceMetricKind, std::vector<SMCKey> availableSensorKeys)
        : fanCount(fanCount < 0 ? 0 : fanCount)
        , surfaceMetricKind(surfaceMetricKind)
        , availableSensorKeys(std::move(availableSensorKeys))
    { }

    int fanCount;                            ///< never negative
    SurfaceMetricKind surfaceMetricKind;     ///< the surface sensor family chosen
    std::vector<SMCKey> availableSensorKeys; ///< ascending order of key text

    bool isFanless() const noexcept { return fanCount == 0; }

    /// Palm rest when "Ts0P" or "Ts0S" is there, else enclosure when "TB0T"
    /// is, else the SoC average.
    static SurfaceMetricKind selectSurfaceMetricKind(const std::unordered_set<SMCKey>& keys);

    friend bool operator==(const HardwareCapability&, const HardwareCapability&) = default;
};

} // namespace tavrix
