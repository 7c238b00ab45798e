#pragma once

/// @file
/// One temperature snapshot.

#include "SMCBridge/Common/Clocks.h"
#include "SMCBridge/Telemetry/SMCOverrideState.h"
#include "SMCBridge/Telemetry/SurfaceMetricKind.h"

namespace tavrix {

/// Temperatures in °C. `comfortLevel` is derived from `surfaceCelsius` when
/// the reading is built and never set on its own.
struct ThermalReading {
    ThermalReading(double socMaxCelsius, double socAverageCelsius, double surfaceCelsius,
        SurfaceMetricKind surfaceMetricKind, SMCOverrideState overrideState, WallTime timestamp) noexcept
        : socMaxCelsius(socMaxCelsius)
        , socAverageCelsius(socAverageCelsius)
        , surfaceCelsius(surfaceCelsius)
        , surfaceMetricKind(surfaceMetricKind)
        , comfortLevel(comfortLevelFrom(surfaceCelsius))
        , overrideState(overrideState)
        , timestamp(timestamp)
    { }

    double socMaxCelsius;                ///< hottest SoC sensor
    double socAverageCelsius;            ///< mean of the SoC sensors
    double surfaceCelsius;               ///< the surface value
    SurfaceMetricKind surfaceMetricKind; ///< the machine's surface sensor family
    ComfortLevel comfortLevel;           ///< from `surfaceCelsius`
    SMCOverrideState overrideState;      ///< who has taken the fans, if anyone
    WallTime timestamp;                  ///< when the snapshot was taken

    friend bool operator==(const ThermalReading&, const ThermalReading&) = default;
};

} // namespace tavrix
