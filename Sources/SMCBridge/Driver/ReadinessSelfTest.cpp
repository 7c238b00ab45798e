#include "SMCBridge/Driver/ReadinessSelfTest.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

bool hasValidBounds(const FanInfo& fan)
{
    return std::isfinite(fan.minRPM) && std::isfinite(fan.maxRPM) && fan.minRPM > 0 && fan.minRPM < fan.maxRPM;
}

} // namespace

ReadinessCheckResult ReadinessSelfTest::run() const
{
    const auto endEarly = [this](ReadinessCheckResult result) {
        if (beforeEarlyEnd)
            beforeEarlyEnd();
        return result;
    };

    const auto capability = readCapability();
    if (!capability)
        return failure(capability.error());
    const int fanCount = capability->fanCount;
    if (fanCount == 0)
        return endEarly(ReadinessCheckResult::fanless());

    const auto fans = readFans();
    if (!fans)
        return failure(fans.error());
    if (fans->empty() || !hasValidBounds(fans->front()))
        return endEarly(ReadinessCheckResult::unvalidatedBounds(fanCount));

    if (const auto unlocked = unlock(); !unlocked)
        return failure(unlocked.error());

    const FanInfo& first = fans->front();
    const double silentTarget =
        std::isfinite(first.currentRPM) ? std::clamp(first.currentRPM, first.minRPM, first.maxRPM) : first.minRPM;
    for (int attempt = 1;; ++attempt) {
        const auto written = writeFirstFan(silentTarget);
        if (written)
            break;
        if (written.error().kind() != SMCError::Kind::thermalControlUnlockPending || attempt == writeAttempts)
            return failure(written.error());
        if (waitBeforeRetry)
            waitBeforeRetry();
    }

    const auto afterWrite = readFans();
    if (!afterWrite)
        return failure(afterWrite.error());
    const bool unlockVerified = !afterWrite->empty() && afterWrite->front().isManualMode;

    const auto restoreVerified = restoreAndVerify();
    if (!restoreVerified)
        return failure(restoreVerified.error());
    return ReadinessCheckResult::completed(fanCount, unlockVerified, *restoreVerified);
}

} // namespace tavrix
