#include "SMCBridge/Common/SMCError.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(SMCErrorTest, EveryMessageExactly)
{
    const std::pair<SMCError, const char*> cases[] = {
        {SMCError::invalidFanIndex(2), "Invalid fan index: 2."},
        {SMCError::invalidFanIndex(-1), "Invalid fan index: -1."},
        {SMCError::invalidPayload(2, 1), "Invalid SMC payload size (expected 2 bytes, got 1)."},
        {SMCError::unsupportedDataType("unknown"), "Unsupported SMC dataType: unknown."},
        {SMCError::invalidArguments("Target RPM must be finite and non-negative."),
            "Invalid arguments: Target RPM must be finite and non-negative."},
        {SMCError::invalidArguments("no stop"), "Invalid arguments: no stop"},
        {SMCError::readFailed("F0Ac", 132), "Failed to read SMC key 'F0Ac' (code=132)."},
        {SMCError::readFailed("F0Ac", -536870174), "Failed to read SMC key 'F0Ac' (code=-536870174)."},
        {SMCError::writeFailed("F0Md", 130), "Failed to write SMC key 'F0Md' (code=130)."},
        {SMCError::writeFailed("Ftst", -2147483647 - 1), "Failed to write SMC key 'Ftst' (code=-2147483648)."},
        {SMCError::serviceUnavailable(), "AppleSMC service unavailable."},
        {SMCError::staleConnection(), "SMC connection handle is stale after sleep and must be reopened."},
        {SMCError::fanlessHardwareUnsupported(), "Fanless Mac detected \u2014 fan control is unsupported."},
        {SMCError::diagnosticUnlockRejected(), "macOS firmware rejected Ftst diagnostic unlock."},
        {SMCError::thermalControlUnlockPending(), "Waiting for macOS thermal daemon to hand off fan control."},
        {SMCError::noValidThermalSensors(), "No valid Apple Silicon thermal sensors could be read."},
        {SMCError::writeRestrictedToHelper(), "SMC write operations are restricted to TavrixHelper."},
        {SMCError::serviceUnavailable("No fan controller found: no applesmc device and no hwmon device with a "
                                      "controllable fan."),
            "No fan controller found: no applesmc device and no hwmon device with a controllable fan."},
        {SMCError::deviceGone(),
            "The fan controller went away (its device was removed or its service stopped); "
            "Tavrix keeps trying to reach it again."},
        {SMCError::fanControlDisabled(), "thinkpad_acpi was loaded without fan_control=1"},
    };
    for (const auto& [error, message] : cases)
        EXPECT_EQ(error.description(), message);
}

TEST(SMCErrorTest, EqualityComparesCaseAndValues)
{
    EXPECT_EQ(SMCError::readFailed("F0Ac", 132), SMCError::readFailed("F0Ac", 132));
    EXPECT_NE(SMCError::readFailed("F0Ac", 132), SMCError::writeFailed("F0Ac", 132));
    EXPECT_NE(SMCError::readFailed("F0Ac", 132), SMCError::readFailed("F1Ac", 132));
    EXPECT_NE(SMCError::readFailed("F0Ac", 132), SMCError::readFailed("F0Ac", 133));
    EXPECT_NE(SMCError::invalidPayload(2, 1), SMCError::invalidPayload(1, 2));
    EXPECT_NE(SMCError::staleConnection(), SMCError::serviceUnavailable());
    EXPECT_EQ(SMCError::accessDeniedResultCode, 130);
}

} // namespace
} // namespace tavrix
