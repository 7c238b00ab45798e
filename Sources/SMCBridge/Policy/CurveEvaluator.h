#pragma once

/// @file
/// Reading a curve and mapping it onto a fan.

#include "SMCBridge/Policy/CurvePoint.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Telemetry/FanInfo.h"

#include <span>

namespace tavrix {

/// Pure functions from a curve to fan speeds; callable from any thread.
/// Nothing here rounds a value.
struct CurveEvaluator {
    /// The curve's percentage at `temperatureCelsius`: linear between the
    /// neighbouring points in temperature order (equal temperatures keep
    /// their stored order), flat before the first point and after the last,
    /// 0 without points. A segment 0.0001 °C wide or narrower takes its upper
    /// point's percentage. The result is clamped as by `clampPercent`.
    static double interpolatePercent(double temperatureCelsius, std::span<const CurvePoint> points) noexcept;

    /// 0 to 100; below 0 and not-a-number give 0.
    static double clampPercent(double value) noexcept;

    /// The RPM the curve asks of `fan` at `temperatureCelsius`: the curve's
    /// percentage of the fan's span above its minimum, held at the Max Cap
    /// (`softAcousticCeilingPercent` of the same span) and never below the
    /// minimum. A fan whose maximum lies below its minimum gets its maximum.
    static double targetRPM(double temperatureCelsius, const FanInfo& fan, const FanCurveProfile& profile) noexcept;

    /// The noise-limit RPM sent with each target: `ceilingPercent` (clamped
    /// to 0 to 100) of the fan's span above its minimum.
    static double acousticCeilingRPM(const FanInfo& fan, double ceilingPercent) noexcept;
};

} // namespace tavrix
