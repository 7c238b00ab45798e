#pragma once

#include "SMCBridge/Common/UUID.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Telemetry/ThermalReading.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace tavrix {

/// A place on the chart in data units.
struct CurveChartPoint {
    double temperatureCelsius = 0;
    double fanSpeedPercent = 0;
    friend bool operator==(const CurveChartPoint&, const CurveChartPoint&) = default;
};

/// The curve editor's rules: what it draws, derived afresh from the curve
/// table on every redraw, and what each edit stores. Pure functions, so
/// every rule is tested without a window.
struct CurveEditorPresenter {
    /// The presets the editor offers, in segment order; Auto has no curve to edit.
    static constexpr std::array<ThermalProfile, 4> editablePresets{
        ThermalProfile::dockedQuiet, ThermalProfile::lapCool, ThermalProfile::buildAI, ThermalProfile::custom};
    /// What the editor shows when it opens, whatever preset is active.
    static constexpr ThermalProfile initialPreset = ThermalProfile::lapCool;
    static constexpr double minimumCeilingPercent = 25;
    static constexpr double maximumCeilingPercent = 100;

    /// The table's curve for `profile`, or its factory curve when there is none.
    static FanCurveProfile currentCurve(const FanCurveTable& table, ThermalProfile profile);
    /// Points by ascending temperature; equal temperatures keep stored order.
    static std::vector<CurvePoint> sortedPoints(const FanCurveProfile& curve);
    /// `sortedPoints` with each temperature clamped into the source's
    /// domain, for drawing only.
    static std::vector<CurvePoint> plottedPoints(const FanCurveProfile& curve);
    /// Where the machine is on the curve now: the raw reading of the curve's
    /// source clamped into its domain, and the curve's value there. Absent
    /// without a reading.
    static std::optional<CurveChartPoint> livePosition(
        const FanCurveProfile& curve, const std::optional<ThermalReading>& reading);

    /// The stored point nearest to (t, p), one degree counting as one
    /// percent; of equally near points the earliest. Absent without points.
    static std::optional<std::size_t> nearestPointIndex(
        const std::vector<CurvePoint>& points, double temperatureCelsius, double fanSpeedPercent);

    /// One movement of a drag at the converted place (absent where a
    /// conversion gave no value). The first movement grabs the nearest point
    /// into `draggingPointID`; every movement returns the curve to store with
    /// the dragged point moved there, clamped into the domain and to 0–100
    /// (not a number: 0). Absent when nothing changes: a conversion failed,
    /// there is no point, or the dragged point is gone (reset meanwhile).
    static std::optional<FanCurveProfile> drag(const FanCurveProfile& curve, std::optional<UUID>& draggingPointID,
        std::optional<double> temperatureCelsius, std::optional<double> fanSpeedPercent);

    /// The curve following another source, its points remapped between
    /// different domains.
    static FanCurveProfile withSensorSource(FanCurveProfile curve, SensorSource source);
    /// The curve with its Max Cap at `percent` clamped to 25–100.
    static FanCurveProfile withCeiling(FanCurveProfile curve, double percent);

    /// The ceiling as a whole number and "%", halves away from zero ("70%").
    static QString ceilingText(double percent);
    /// The rule's annotation, "Max Cap (70%)".
    static QString ceilingAnnotation(double percent);
};

} // namespace tavrix
