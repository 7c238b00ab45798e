#include "Tavrix/Presentation/CurveEditorPresenter.h"

#include "SMCBridge/Policy/CurveEvaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrix {

namespace {

double clampedTemperature(double celsius, const TemperatureDomain& domain)
{
    return std::clamp(celsius, domain.lowerCelsius, domain.upperCelsius);
}

} // namespace

FanCurveProfile CurveEditorPresenter::currentCurve(const FanCurveTable& table, ThermalProfile profile)
{
    if (const auto found = table.find(profile); found != table.end())
        return found->second;
    return FanCurveProfile::defaultPreset(profile);
}

std::vector<CurvePoint> CurveEditorPresenter::sortedPoints(const FanCurveProfile& curve)
{
    std::vector<CurvePoint> points = curve.points;
    std::stable_sort(points.begin(), points.end(),
        [](const CurvePoint& a, const CurvePoint& b) { return a.temperatureCelsius < b.temperatureCelsius; });
    return points;
}

std::vector<CurvePoint> CurveEditorPresenter::plottedPoints(const FanCurveProfile& curve)
{
    const TemperatureDomain domain = temperatureDomain(curve.sensorSource);
    std::vector<CurvePoint> points = sortedPoints(curve);
    for (CurvePoint& point : points)
        point.temperatureCelsius = clampedTemperature(point.temperatureCelsius, domain);
    return points;
}

std::optional<CurveChartPoint> CurveEditorPresenter::livePosition(
    const FanCurveProfile& curve, const std::optional<ThermalReading>& reading)
{
    if (!reading)
        return std::nullopt;
    const double celsius = temperature(curve.sensorSource, *reading);
    const std::vector<CurvePoint> points = sortedPoints(curve);
    return CurveChartPoint{clampedTemperature(celsius, temperatureDomain(curve.sensorSource)),
        CurveEvaluator::interpolatePercent(celsius, points)};
}

std::optional<std::size_t> CurveEditorPresenter::nearestPointIndex(
    const std::vector<CurvePoint>& points, double temperatureCelsius, double fanSpeedPercent)
{
    std::optional<std::size_t> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t index = 0; index < points.size(); ++index) {
        const double distance = std::hypot(
            points[index].temperatureCelsius - temperatureCelsius, points[index].fanSpeedPercent - fanSpeedPercent);
        // Strictly nearer only, so the earliest of equals stays; the first
        // point is taken even when its distance is not a number.
        if (!best || distance < bestDistance) {
            best = index;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<FanCurveProfile> CurveEditorPresenter::drag(const FanCurveProfile& curve,
    std::optional<UUID>& draggingPointID, std::optional<double> temperatureCelsius,
    std::optional<double> fanSpeedPercent)
{
    if (!temperatureCelsius || !fanSpeedPercent)
        return std::nullopt;
    if (!draggingPointID) {
        const auto nearest = nearestPointIndex(curve.points, *temperatureCelsius, *fanSpeedPercent);
        if (!nearest)
            return std::nullopt;
        draggingPointID = curve.points[*nearest].id();
    }
    FanCurveProfile moved = curve;
    const auto point = std::find_if(moved.points.begin(), moved.points.end(),
        [&](const CurvePoint& candidate) { return candidate.id() == *draggingPointID; });
    if (point == moved.points.end())
        return std::nullopt;
    const TemperatureDomain domain = temperatureDomain(curve.sensorSource);
    const double celsius = std::isnan(*temperatureCelsius) ? domain.lowerCelsius : *temperatureCelsius;
    point->temperatureCelsius = clampedTemperature(celsius, domain);
    point->fanSpeedPercent = std::isnan(*fanSpeedPercent) ? 0.0 : std::clamp(*fanSpeedPercent, 0.0, 100.0);
    return moved;
}

FanCurveProfile CurveEditorPresenter::withSensorSource(FanCurveProfile curve, SensorSource source)
{
    curve.switchSensorSource(source);
    return curve;
}

FanCurveProfile CurveEditorPresenter::withCeiling(FanCurveProfile curve, double percent)
{
    curve.softAcousticCeilingPercent =
        std::isnan(percent) ? minimumCeilingPercent : std::clamp(percent, minimumCeilingPercent, maximumCeilingPercent);
    return curve;
}

QString CurveEditorPresenter::ceilingText(double percent)
{
    const double rounded = std::round(percent); // halves away from zero
    if (!std::isfinite(rounded) || std::abs(rounded) > 1e9)
        return QStringLiteral("\u2014%");
    return QString::number(static_cast<long long>(rounded)) + u'%';
}

QString CurveEditorPresenter::ceilingAnnotation(double percent)
{
    return QStringLiteral("Max Cap (") + ceilingText(percent) + u')';
}

} // namespace tavrix
