#include "SMCBridge/Telemetry/FanInfo.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

double FanInfo::currentSpeedPercent() const noexcept
{
    const double span = maxRPM - minRPM;
    if (!(span > 0))
        return 0;
    if (!std::isfinite(currentRPM))
        return 0;
    const double percent = (currentRPM - minRPM) / span * 100.0;
    return std::min(std::max(percent, 0.0), 100.0);
}

double FanInfo::clampedTargetRPM(double rpm, std::optional<double> acousticCeiling) const noexcept
{
    if (!std::isfinite(rpm))
        return minRPM;
    double upper = maxRPM;
    if (acousticCeiling && std::isfinite(*acousticCeiling))
        upper = std::min(std::max(*acousticCeiling, minRPM), maxRPM);
    return std::min(std::max(rpm, minRPM), upper);
}

bool FanInfo::isManualModeFromSMC(std::optional<float> mode) noexcept
{
    if (!mode || !std::isfinite(*mode))
        return false;
    return std::round(*mode) == 1.0f;
}

} // namespace tavrix
