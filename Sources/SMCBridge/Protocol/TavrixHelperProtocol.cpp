#include "SMCBridge/Protocol/TavrixHelperProtocol.h"

#include <cmath>

namespace tavrix {

std::string_view TavrixHelperProtocol::memberName(Command command) noexcept
{
    switch (command) {
    case Command::pingHeartbeat:
        return "PingHeartbeat";
    case Command::applyFanTarget:
        return "ApplyFanTarget";
    case Command::restoreAutomaticControl:
        return "RestoreAutomaticControl";
    case Command::runReadinessSelfTest:
        return "RunReadinessSelfTest";
    case Command::queryHealthStatus:
        return "QueryHealthStatus";
    case Command::terminateForUpgrade:
        return "TerminateForUpgrade";
    case Command::startFanCalibration:
        return "StartFanCalibration";
    case Command::queryFanCalibration:
        return "QueryFanCalibration";
    }
    return {};
}

std::string_view TavrixHelperProtocol::messageName(Command command) noexcept
{
    switch (command) {
    case Command::pingHeartbeat:
        return "pingHeartbeatWithReply:";
    case Command::applyFanTarget:
        return "applyFanTargetWithFanIndex:rpm:acousticCeiling:reply:";
    case Command::restoreAutomaticControl:
        return "restoreAutomaticControlWithReply:";
    case Command::runReadinessSelfTest:
        return "runReadinessSelfTestWithReply:";
    case Command::queryHealthStatus:
        return "queryHealthStatusWithReply:";
    case Command::terminateForUpgrade:
        return "terminateForUpgradeWithReply:";
    case Command::startFanCalibration:
        return "startFanCalibrationWithReply:";
    case Command::queryFanCalibration:
        return "queryFanCalibrationWithReply:";
    }
    return {};
}

bool TavrixHelperProtocol::areValidFanTargetArguments(
    std::int64_t fanIndex, double rpm, double acousticCeiling) noexcept
{
    if (fanIndex < 0 || fanIndex > maxFanIndex)
        return false;
    // -0.0 >= 0 holds, so negative zero passes as the rule wants.
    if (!std::isfinite(rpm) || !(rpm >= 0))
        return false;
    return acousticCeiling == noAcousticCeiling || (std::isfinite(acousticCeiling) && acousticCeiling >= 0);
}

std::optional<double> TavrixHelperProtocol::acousticCeilingFromArgument(double acousticCeiling) noexcept
{
    if (acousticCeiling < 0)
        return std::nullopt;
    return acousticCeiling;
}

std::string_view TavrixHelperProtocol::healthSummary(bool manualControlActive) noexcept
{
    return manualControlActive ? "Manual profile active" : "Automatic (macOS default)";
}

} // namespace tavrix
