#include "SMCBridge/Policy/FailsafePolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace tavrix {
namespace {

using namespace std::chrono_literals;

// An arbitrary point on the boot clock, well away from its ends.
const BootTime T = BootTime(std::chrono::hours(100));

BootTime at(double secondsAfterT)
{
    return T + std::chrono::duration_cast<BootClock::duration>(std::chrono::duration<double>(secondsAfterT));
}

TEST(FailsafePolicyTest, DefaultsAndConstruction)
{
    const auto policy = FailsafePolicy::withDefaults(T);
    EXPECT_EQ(policy.heartbeatTimeoutSeconds(), 10);
    EXPECT_EQ(policy.writeDeadbandRPM(), 30);
    EXPECT_EQ(policy.maxOverridesBeforeBackoff(), 3);
    EXPECT_EQ(policy.backoffScheduleSeconds(), (std::vector<double>{2, 10, 30}));
    EXPECT_EQ(policy.lastHeartbeat(), T);
    EXPECT_EQ(policy.consecutiveOverrides(), 0);
    EXPECT_EQ(policy.nextAllowedWrite(), FailsafePolicy::distantPast);

    // An empty schedule becomes the default one; other values stay as given.
    const FailsafePolicy empty(-1, 0, -4, {}, T);
    EXPECT_EQ(empty.backoffScheduleSeconds(), (std::vector<double>{2, 10, 30}));
    EXPECT_EQ(empty.heartbeatTimeoutSeconds(), -1);
    EXPECT_EQ(empty.maxOverridesBeforeBackoff(), -4);
    EXPECT_EQ(FailsafePolicy(10, 30, 3, {}, T), policy);
    EXPECT_NE(FailsafePolicy(10, 30, 3, {2, 10}, T), policy);
    EXPECT_NE(FailsafePolicy::withDefaults(at(1)), policy);
}

TEST(FailsafePolicyTest, HeartbeatExpiresStrictlyAfterTheTimeout)
{
    auto policy = FailsafePolicy::withDefaults(T);
    const struct {
        double secondsAfterT;
        bool expired;
    } cases[] = {{0, false}, {9.999, false}, {10, false}, {10.000000001, true}, {10.001, true}, {3600, true}};
    for (const auto& c : cases)
        EXPECT_EQ(policy.hasHeartbeatExpired(at(c.secondsAfterT)), c.expired) << c.secondsAfterT;

    policy.recordHeartbeat(at(8));
    EXPECT_FALSE(policy.hasHeartbeatExpired(at(18)));
    EXPECT_TRUE(policy.hasHeartbeatExpired(at(18.001)));
    // A heartbeat in the future (clock read on another thread) is not expired.
    EXPECT_FALSE(policy.hasHeartbeatExpired(at(7)));
    // Points at the far ends of the clock do not overflow.
    EXPECT_TRUE(FailsafePolicy::withDefaults(BootTime::min()).hasHeartbeatExpired(BootTime::max()));
    EXPECT_FALSE(FailsafePolicy::withDefaults(BootTime::max()).hasHeartbeatExpired(BootTime::min()));
    // ... and are still measured against the timeout: no silence outlasts an endless one.
    const FailsafePolicy endless(std::numeric_limits<double>::infinity(), 30, 3, {}, BootTime::min());
    EXPECT_FALSE(endless.hasHeartbeatExpired(BootTime::max()));
}

TEST(FailsafePolicyTest, WriteGatingDeadbandIsInclusive)
{
    const auto policy = FailsafePolicy::withDefaults(T);
    const struct {
        std::optional<double> current;
        double requested;
        bool write;
    } cases[] = {
        {std::nullopt, 0, true},
        {std::nullopt, 2000, true},
        {2000, 2000, false},
        {2000, 2020, false},
        {2000, 2029.999, false},
        {2000, 2030, true},
        {2000, 1970, true},
        {2000, 1971, false},
        {2000, 1969, true},
        {2000, std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.shouldIssueWrite(c.current, c.requested, T), c.write)
            << (c.current ? *c.current : -1) << " -> " << c.requested;
}

TEST(FailsafePolicyTest, BackoffScheduleAndItsLastEntryRepeats)
{
    auto policy = FailsafePolicy::withDefaults(T);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(policy.recordFirmwareOverride(T), std::nullopt) << i;
        EXPECT_EQ(policy.nextAllowedWrite(), FailsafePolicy::distantPast);
    }
    EXPECT_EQ(policy.recordFirmwareOverride(T), 2.0);
    EXPECT_EQ(policy.nextAllowedWrite(), at(2));
    EXPECT_FALSE(policy.shouldIssueWrite(std::nullopt, 3000, at(1)));
    EXPECT_FALSE(policy.shouldIssueWrite(std::nullopt, 3000, at(1.999999)));
    EXPECT_TRUE(policy.shouldIssueWrite(std::nullopt, 3000, at(2)));

    EXPECT_EQ(policy.recordFirmwareOverride(at(5)), 10.0);
    EXPECT_EQ(policy.nextAllowedWrite(), at(15));
    EXPECT_EQ(policy.recordFirmwareOverride(at(20)), 30.0);
    EXPECT_EQ(policy.recordFirmwareOverride(at(60)), 30.0);
    EXPECT_EQ(policy.nextAllowedWrite(), at(90));
    EXPECT_EQ(policy.consecutiveOverrides(), 7);

    // An accepted write ends the streak: writes at once, three free overrides again.
    policy.recordWriteAccepted();
    EXPECT_EQ(policy.consecutiveOverrides(), 0);
    EXPECT_TRUE(policy.shouldIssueWrite(std::nullopt, 3000, at(61)));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(policy.recordFirmwareOverride(at(61)), std::nullopt) << i;
    EXPECT_EQ(policy.recordFirmwareOverride(at(61)), 2.0);
    policy.resetOverrides();
    EXPECT_EQ(policy, FailsafePolicy::withDefaults(T));
}

TEST(FailsafePolicyTest, OtherSchedules)
{
    const struct {
        int tolerated;
        std::vector<double> schedule;
        std::vector<std::optional<double>> pauses;
    } cases[] = {
        {0, {5}, {5.0, 5.0, 5.0}},
        {3, {}, {std::nullopt, std::nullopt, std::nullopt, 2.0, 10.0, 30.0, 30.0}},
        {1, {0.5, 1.5}, {std::nullopt, 0.5, 1.5, 1.5}},
        {-2, {1, 2, 3, 4}, {3.0, 4.0, 4.0}},
    };
    for (const auto& c : cases) {
        FailsafePolicy policy(10, 30, c.tolerated, c.schedule, T);
        for (std::size_t i = 0; i < c.pauses.size(); ++i)
            EXPECT_EQ(policy.recordFirmwareOverride(T), c.pauses[i])
                << "tolerated " << c.tolerated << ", override " << i + 1;
    }

    // With nothing tolerated the first override already blocks.
    FailsafePolicy immediate(10, 30, 0, {5}, T);
    ASSERT_EQ(immediate.recordFirmwareOverride(T), 5.0);
    EXPECT_FALSE(immediate.shouldIssueWrite(std::nullopt, 3000, at(4.9)));
    EXPECT_TRUE(immediate.shouldIssueWrite(std::nullopt, 3000, at(5)));
}

TEST(FailsafePolicyTest, ExtremePausesDoNotOverflowTheClock)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double pause;
        BootTime expectedNext;
    } cases[] = {
        {inf, BootTime::max()},
        {1e300, BootTime::max()},
        {-inf, BootTime::min()},
        {std::numeric_limits<double>::quiet_NaN(), T},
        {-3, at(-3)},
    };
    for (const auto& c : cases) {
        FailsafePolicy policy(10, 30, 0, {c.pause}, T);
        const auto pause = policy.recordFirmwareOverride(T);
        ASSERT_TRUE(pause.has_value());
        EXPECT_TRUE(*pause == c.pause || (std::isnan(*pause) && std::isnan(c.pause)));
        EXPECT_EQ(policy.nextAllowedWrite(), c.expectedNext) << c.pause;
    }
}

} // namespace
} // namespace tavrix
