#include "SMCBridge/Protocol/TavrixHelperProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace tavrix {
namespace {

using Protocol = TavrixHelperProtocol;

TEST(TavrixHelperProtocolTest, FanTargetArgumentRules)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const struct {
        std::int64_t fan;
        double rpm;
        double ceiling;
        bool valid;
    } cases[] = {
        {0, 3000, -1, true},
        {15, 3000, -1, true},
        {16, 3000, -1, false},
        {-1, 3000, -1, false},
        {std::numeric_limits<std::int64_t>::min(), 3000, -1, false},
        {std::numeric_limits<std::int64_t>::max(), 3000, -1, false},
        {0, 0, -1, true},
        {0, -0.0, -1, true},
        {0, -1, -1, false},
        {0, -tiny, -1, false},
        {0, nan, -1, false},
        {0, inf, -1, false},
        {0, -inf, -1, false},
        {0, std::numeric_limits<double>::max(), -1, true},
        {0, 3000, 0, true},
        {0, 3000, -0.0, true},
        {0, 3000, 4200, true},
        {0, 3000, -2, false},
        {0, 3000, -0.5, false},
        {0, 3000, -1 - 1e-15, false},
        {0, 3000, nan, false},
        {0, 3000, inf, false},
        {0, 3000, -inf, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Protocol::areValidFanTargetArguments(c.fan, c.rpm, c.ceiling), c.valid)
            << "fan " << c.fan << ", rpm " << c.rpm << ", ceiling " << c.ceiling;
}

TEST(TavrixHelperProtocolTest, CeilingAndSummaries)
{
    EXPECT_EQ(Protocol::acousticCeilingFromArgument(-1), std::nullopt);
    EXPECT_EQ(Protocol::acousticCeilingFromArgument(0), 0.0);
    EXPECT_EQ(Protocol::acousticCeilingFromArgument(4200), 4200.0);
    EXPECT_EQ(Protocol::healthSummary(true), "Manual profile active");
    EXPECT_EQ(Protocol::healthSummary(false), "Automatic (macOS default)");
    EXPECT_EQ(Protocol::invalidFanTargetArgumentsMessage, "Invalid fan target arguments.");
}

TEST(TavrixHelperProtocolTest, CommandsInOrderWithDistinctNames)
{
    const char* const members[] = {"PingHeartbeat", "ApplyFanTarget", "RestoreAutomaticControl", "RunReadinessSelfTest",
        "QueryHealthStatus", "TerminateForUpgrade", "StartFanCalibration", "QueryFanCalibration"};
    const char* const messages[] = {"pingHeartbeatWithReply:", "applyFanTargetWithFanIndex:rpm:acousticCeiling:reply:",
        "restoreAutomaticControlWithReply:", "runReadinessSelfTestWithReply:", "queryHealthStatusWithReply:",
        "terminateForUpgradeWithReply:", "startFanCalibrationWithReply:", "queryFanCalibrationWithReply:"};
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < Protocol::allCommands.size(); ++i) {
        const auto command = Protocol::allCommands[i];
        EXPECT_EQ(static_cast<std::size_t>(command), i);
        EXPECT_EQ(Protocol::memberName(command), members[i]);
        EXPECT_EQ(Protocol::messageName(command), messages[i]);
        EXPECT_EQ(Protocol::countsAsHeartbeat(command), command != Protocol::Command::terminateForUpgrade);
        seen.insert(Protocol::memberName(command));
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(Protocol::busName, "app.tavrix.helper");
    EXPECT_EQ(Protocol::objectPath, "/app/tavrix/helper");
    EXPECT_EQ(Protocol::interfaceName, "app.tavrix.Helper1");
}

} // namespace
} // namespace tavrix
