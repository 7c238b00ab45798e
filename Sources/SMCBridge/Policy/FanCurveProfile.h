#pragma once

/// @file
/// The curve of one preset and the factory curves.

#include "SMCBridge/Policy/CurvePoint.h"
#include "SMCBridge/Policy/SensorSource.h"
#include "SMCBridge/Policy/ThermalProfile.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrix {

struct FanCurveProfile;

/// One curve per preset.
using FanCurveTable = std::unordered_map<ThermalProfile, FanCurveProfile>;

/// The temperature-to-speed curve of one preset, with its noise limit.
///
/// Points are kept in stored order, neither sorted nor deduplicated; whoever
/// needs them in temperature order sorts a copy.
struct FanCurveProfile {
    FanCurveProfile(ThermalProfile profile, SensorSource sensorSource, std::vector<CurvePoint> points,
        double softAcousticCeilingPercent)
        : sensorSource(sensorSource)
        , points(std::move(points))
        , softAcousticCeilingPercent(softAcousticCeilingPercent)
        , m_profile(profile)
    { }

    /// The preset this curve belongs to; fixed for the curve's life.
    ThermalProfile profile() const noexcept { return m_profile; }
    /// The identifier of `profile()`.
    std::string_view id() const noexcept { return rawValue(m_profile); }

    SensorSource sensorSource;         ///< the temperature the curve follows
    std::vector<CurvePoint> points;    ///< in stored order
    double softAcousticCeilingPercent; ///< "Max Cap": the highest speed commanded, % of the span

    /// Moves the curve to another source. Between sources with the same
    /// domain only the source changes. Otherwise every point keeps its id,
    /// speed and relative place in the domain: its temperature is mapped
    /// from the old domain onto the new one (clamped to it) and rounded to a
    /// whole degree, halves away from zero.
    void switchSensorSource(SensorSource newSource);

    /// The factory curve of a preset, with fresh random point ids on every
    /// call: two calls give equal numbers but unequal curves.
    static FanCurveProfile defaultPreset(ThermalProfile profile);

    /// `defaultPreset()` for each of the five presets.
    static FanCurveTable defaultPresets();

    /// All four fields, points element by element with their ids.
    friend bool operator==(const FanCurveProfile&, const FanCurveProfile&) = default;

private:
    ThermalProfile m_profile;
};

} // namespace tavrix
