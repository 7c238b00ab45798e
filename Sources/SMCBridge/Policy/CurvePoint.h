#pragma once

/// @file
/// One point of a fan curve.

#include "SMCBridge/Common/UUID.h"

namespace tavrix {

/// A temperature and the fan speed the curve asks for there.
///
/// The speed is a percentage of a fan's span from its minimum RPM (0) to its
/// maximum RPM (100). No range is checked here: evaluation clamps its result
/// and the editor keeps points on its axes.
struct CurvePoint {
    CurvePoint(UUID id, double temperatureCelsius, double fanSpeedPercent) noexcept
        : temperatureCelsius(temperatureCelsius)
        , fanSpeedPercent(fanSpeedPercent)
        , m_id(id)
    { }

    /// The point's identity, stable while it is edited and dragged.
    const UUID& id() const noexcept { return m_id; }

    double temperatureCelsius; ///< °C
    double fanSpeedPercent;    ///< 0 to 100 of the fan's span

    /// All three fields, the id included.
    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;

private:
    UUID m_id;
};

} // namespace tavrix
