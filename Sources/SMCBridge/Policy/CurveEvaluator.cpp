#include "SMCBridge/Policy/CurveEvaluator.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrix {

namespace {

struct Knot {
    double celsius;
    double percent;
};

// Strict weak order by temperature with not-a-number after every number, so
// a hostile point cannot break the sort.
bool coolerThan(const Knot& a, const Knot& b) noexcept
{
    if (std::isnan(a.celsius))
        return false;
    return std::isnan(b.celsius) || a.celsius < b.celsius;
}

// Curves have a handful of points: sort them on the stack without allocating.
constexpr std::size_t inlineKnots = 16;

double interpolateSorted(double t, const Knot* knots, std::size_t count) noexcept
{
    const Knot& first = knots[0];
    const Knot& last = knots[count - 1];
    if (t <= first.celsius)
        return first.percent;
    if (t >= last.celsius || count == 1)
        return last.percent;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const Knot& lo = knots[i];
        const Knot& hi = knots[i + 1];
        if (lo.celsius <= t && t <= hi.celsius) {
            const double width = hi.celsius - lo.celsius;
            if (width > 0.0001)
                return lo.percent + (t - lo.celsius) / width * (hi.percent - lo.percent);
            return hi.percent;
        }
    }
    return last.percent;
}

} // namespace

double CurveEvaluator::clampPercent(double value) noexcept
{
    if (std::isnan(value) || value < 0)
        return 0;
    if (value > 100)
        return 100;
    return value;
}

double CurveEvaluator::interpolatePercent(double temperatureCelsius, std::span<const CurvePoint> points) noexcept
{
    if (points.empty())
        return 0;

    const auto toKnot = [](const CurvePoint& p) { return Knot{p.temperatureCelsius, p.fanSpeedPercent}; };
    if (points.size() <= inlineKnots) {
        Knot knots[inlineKnots];
        std::size_t count = 0;
        // Insertion sort: stable, and the fastest for a few points.
        for (const auto& point : points) {
            const Knot knot = toKnot(point);
            std::size_t i = count++;
            for (; i > 0 && coolerThan(knot, knots[i - 1]); --i)
                knots[i] = knots[i - 1];
            knots[i] = knot;
        }
        return clampPercent(interpolateSorted(temperatureCelsius, knots, count));
    }

    std::vector<Knot> knots;
    knots.reserve(points.size());
    for (const auto& point : points)
        knots.push_back(toKnot(point));
    std::stable_sort(knots.begin(), knots.end(), coolerThan);
    return clampPercent(interpolateSorted(temperatureCelsius, knots.data(), knots.size()));
}

double CurveEvaluator::targetRPM(double temperatureCelsius, const FanInfo& fan, const FanCurveProfile& profile) noexcept
{
    const double percent = interpolatePercent(temperatureCelsius, profile.points);
    double span = fan.maxRPM - fan.minRPM;
    if (std::isnan(span) || span < 0)
        span = 0;
    const double curveRPM = fan.minRPM + percent / 100 * span;
    if (!std::isfinite(curveRPM))
        return fan.minRPM;

    const double ceiling = profile.softAcousticCeilingPercent;
    double capFraction = ceiling / 100;
    if (std::isnan(ceiling) || ceiling < 0)
        capFraction = 0;
    else if (ceiling >= 100)
        capFraction = 1;

    const double capRPM = fan.minRPM + span * capFraction;
    const double atLeastMinimum = std::max(fan.minRPM, capRPM);
    const double effectiveCap = (std::isfinite(capRPM) && atLeastMinimum < fan.maxRPM) ? atLeastMinimum : fan.maxRPM;

    const double wanted = std::max(fan.minRPM, curveRPM);
    return wanted < effectiveCap ? wanted : effectiveCap;
}

double CurveEvaluator::acousticCeilingRPM(const FanInfo& fan, double ceilingPercent) noexcept
{
    const double span = std::max(fan.maxRPM - fan.minRPM, 0.0);
    return fan.minRPM + span * clampPercent(ceilingPercent) / 100;
}

} // namespace tavrix
