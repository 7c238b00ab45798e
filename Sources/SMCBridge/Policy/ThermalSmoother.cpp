#include "SMCBridge/Policy/ThermalSmoother.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

constexpr double minimumAlpha = 0.05;
constexpr double minimumStepRPM = 10;

double clampedAlpha(double alpha) noexcept
{
    if (std::isnan(alpha))
        return minimumAlpha;
    return std::clamp(alpha, minimumAlpha, 1.0);
}

double atLeastMinimumStep(double step) noexcept
{
    if (std::isnan(step))
        return minimumStepRPM;
    return std::max(step, minimumStepRPM);
}

} // namespace

ThermalSmoother::ThermalSmoother(double alpha, double maxStepUpRPM, double maxStepDownRPM) noexcept
    : m_alpha(clampedAlpha(alpha))
    , m_maxStepUpRPM(atLeastMinimumStep(maxStepUpRPM))
    , m_maxStepDownRPM(atLeastMinimumStep(maxStepDownRPM))
{ }

double ThermalSmoother::smoothTemperature(double sampleCelsius) noexcept
{
    const double average =
        m_emaTemperature ? sampleCelsius * m_alpha + *m_emaTemperature * (1 - m_alpha) : sampleCelsius;
    m_emaTemperature = average;
    return average;
}

double ThermalSmoother::slewLimitRPM(int fanIndex, double desiredRPM, double currentRPM)
{
    // A fan seen for the first time starts from its measured speed.
    const auto entry = m_lastCommandedRPMByFan.try_emplace(fanIndex, currentRPM).first;
    const double previous = entry->second;
    const double delta = desiredRPM - previous;
    double limited = desiredRPM;
    if (delta > m_maxStepUpRPM)
        limited = previous + m_maxStepUpRPM;
    else if (delta < -m_maxStepDownRPM)
        limited = previous - m_maxStepDownRPM;
    entry->second = limited;
    return limited;
}

void ThermalSmoother::reset() noexcept
{
    m_emaTemperature.reset();
    m_lastCommandedRPMByFan.clear();
}

} // namespace tavrix
