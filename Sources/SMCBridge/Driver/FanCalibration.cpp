/*
 * Translates between fan speed and duty over a measured table, and checks that table. The
 * speed-to-duty direction first rebuilds the measurements as a curve that never falls, while the
 * duty-to-speed direction reads them as measured. Neither runs the validation itself, yet both
 * lean on the ascending duties it tests for.
 */
#include "SMCBridge/Driver/FanCalibration.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

constexpr int fullDuty = 255;

int interpolate(int x, int x0, int y0, int x1, int y1)
{
    if (x1 == x0)
        return y1;
    return static_cast<int>(std::lround(y0 + static_cast<double>(x - x0) * (y1 - y0) / (x1 - x0)));
}

} // namespace

int FanCalibration::dutyForRPM(double rpm) const
{
    const int lowest = std::clamp(startDuty, 0, fullDuty);
    // An infinite or not-a-number target also ends here, so positive infinity gives the start
    // duty, not full duty.
    if (!std::isfinite(rpm) || rpm <= minRPM)
        return lowest;
    if (rpm >= maxRPM)
        return fullDuty;

    // The running part of the table, from the start duty up, with the speed
    // made non-decreasing: a noisy reading must not fold the curve back.
    std::vector<FanCalibrationPoint> curve{{lowest, minRPM}};
    for (const auto& point : points) {
        if (point.duty > lowest)
            curve.push_back({point.duty, std::max(point.rpm, curve.back().rpm)});
    }
    // Ends the curve at full duty, at maxRPM or faster, so a target below maxRPM finds a segment
    // even when the measurements stop short of 255.
    if (curve.back().duty < fullDuty)
        curve.push_back({fullDuty, std::max(maxRPM, curve.back().rpm)});

    for (std::size_t i = 1; i < curve.size(); ++i) {
        const auto& low = curve[i - 1];
        const auto& high = curve[i];
        if (rpm <= high.rpm) {
            if (high.rpm == low.rpm)
                return std::clamp(low.duty, lowest, fullDuty);
            // Rounded up so the duty does not fall short of the target: between 60 at 1000 RPM and
            // 100 at 2000 RPM, 1500 gives 80, and 1510 gives 80.4, hence 81. The 1e-9 keeps
            // floating-point error from lifting an exact 80 to 81.
            const double duty = low.duty + (rpm - low.rpm) * (high.duty - low.duty) / (high.rpm - low.rpm);
            return std::clamp(static_cast<int>(std::ceil(duty - 1e-9)), lowest, fullDuty);
        }
    }
    return fullDuty;
}

int FanCalibration::rpmForDuty(int duty) const
{
    if (points.empty())
        return duty >= fullDuty ? maxRPM : 0;
    duty = std::clamp(duty, 0, fullDuty);
    if (duty <= points.front().duty)
        return points.front().rpm;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (duty <= points[i].duty)
            return interpolate(duty, points[i - 1].duty, points[i - 1].rpm, points[i].duty, points[i].rpm);
    }
    return points.back().rpm;
}

std::optional<std::string> FanCalibration::validationError() const
{
    if (pwm < 1)
        return "the pwm number " + std::to_string(pwm) + " is not a fan";
    const auto isDuty = [](int duty) { return duty >= 0 && duty <= fullDuty; };
    if (!isDuty(stopDuty) || !isDuty(startDuty))
        return "the stop or start duty is outside 0–255";
    if (startDuty < stopDuty)
        return "the start duty " + std::to_string(startDuty) + " is below the stop duty " + std::to_string(stopDuty);
    if (maxRPM <= 0)
        return "no speed at full duty";
    if (minRPM < 0 || minRPM > maxRPM)
        return "the slowest speed is outside 0–" + std::to_string(maxRPM) + " RPM";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!isDuty(points[i].duty) || points[i].rpm < 0)
            return "a measurement is outside 0–255 or below 0 RPM";
        // Equal duties are refused too, which leaves one speed per duty.
        if (i > 0 && points[i].duty <= points[i - 1].duty)
            return "the measurements are not in ascending order of duty";
    }
    return std::nullopt;
}

} // namespace tavrix
