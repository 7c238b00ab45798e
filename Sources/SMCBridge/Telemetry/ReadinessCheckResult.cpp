#include "SMCBridge/Telemetry/ReadinessCheckResult.h"

#include "SMCBridge/Common/SMCError.h"

namespace tavrix {

std::string ReadinessCheckResult::fanlessMessage() { return SMCError::fanlessHardwareUnsupported().description(); }

std::string ReadinessCheckResult::failureMessage(const SMCError& error)
{
    return "Readiness check failed: " + error.description();
}

ReadinessCheckResult ReadinessCheckResult::fanless()
{
    return {.isFanless = true, .autoRestoreVerified = true, .message = fanlessMessage()};
}

ReadinessCheckResult ReadinessCheckResult::unvalidatedBounds(int fanCount)
{
    return {.fanCount = fanCount, .message = std::string(unvalidatedBoundsMessage)};
}

ReadinessCheckResult ReadinessCheckResult::failed(const SMCError& error) { return {.message = failureMessage(error)}; }

ReadinessCheckResult ReadinessCheckResult::completed(
    int fanCount, bool diagnosticUnlockVerified, bool autoRestoreVerified)
{
    const bool passed = diagnosticUnlockVerified && autoRestoreVerified;
    return {
        .passed = passed,
        .fanCount = fanCount,
        .diagnosticUnlockVerified = diagnosticUnlockVerified,
        .autoRestoreVerified = autoRestoreVerified,
        .message = std::string(passed ? readyMessage : incompleteMessage),
    };
}

} // namespace tavrix
