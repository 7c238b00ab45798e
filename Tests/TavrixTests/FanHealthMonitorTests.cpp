#include "Tavrix/Core/FanHealthMonitor.h"

#include "SMCBridge/Driver/FanCalibration.h"
#include "SMCBridge/Driver/FanCalibrationStore.h"
#include "SMCBridge/Driver/HwmonSMCUserClient.h"
#include "SMCBridge/Driver/LiveSMCDriver.h"

#include "HwmonFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace tavrix;

namespace {

// One fan of 1200–5800 RPM under manual control at `target`, running at
// `actual`.
FanInfo manualFan(int index, double actual, std::optional<double> target = 3000.0, double minimum = 1200.0)
{
    return FanInfo{index, actual, minimum, 5800.0, target, true};
}

struct FanPoll {
    std::vector<FanInfo> fans;
    bool holding = true;
};

struct StallCase {
    const char* name;
    std::vector<FanPoll> polls;
    /// The poll (counted from 1) on which a stall is found, 0 for never.
    int stallOnPoll;
    int stalledFan = 0;
};

const FanPoll twoFansFine{{manualFan(0, 2900), manualFan(1, 3100)}};
const FanPoll fan1Stopped{{manualFan(0, 2900), manualFan(1, 0)}};
const FanPoll fan1Slow{{manualFan(0, 2900), manualFan(1, 999)}};   // under a third of 3000
const FanPoll fan1Third{{manualFan(0, 2900), manualFan(1, 1000)}}; // a third exactly: fine

const StallCase stallCases[] = {
    {"StallOnTheThirdPollNotTheSecond", {twoFansFine, fan1Stopped, fan1Stopped, fan1Stopped}, 4, 1},
    {"UnderAThirdCounts", {fan1Slow, fan1Slow, fan1Slow}, 3, 1},
    {"AThirdExactlyIsNoStall", {fan1Third, fan1Third, fan1Third, fan1Third}, 0},
    {"RecoveryOnTheSecondPollStartsTheCountAgain", {fan1Stopped, twoFansFine, fan1Stopped, fan1Stopped, fan1Stopped}, 5,
        1},
    {"ATargetBelowTheMinimumIsNoStall",
        {{{manualFan(0, 0, 1000.0)}}, {{manualFan(0, 0, 1000.0)}}, {{manualFan(0, 0, 1000.0)}}}, 0},
    {"ATargetOfZeroIsNoStall",
        {{{manualFan(0, 0, 0.0, 0.0)}}, {{manualFan(0, 0, 0.0, 0.0)}}, {{manualFan(0, 0, 0.0, 0.0)}}}, 0},
    {"NoTargetIsNoStall",
        {{{manualFan(0, 0, std::nullopt)}}, {{manualFan(0, 0, std::nullopt)}}, {{manualFan(0, 0, std::nullopt)}}}, 0},
    {"AnAutomaticFanIsNoStall",
        {{{FanInfo{0, 0, 1200, 5800, 3000.0, false}}}, {{FanInfo{0, 0, 1200, 5800, 3000.0, false}}},
            {{FanInfo{0, 0, 1200, 5800, 3000.0, false}}}},
        0},
    {"NotHoldingTheFansIsNoStallAndResetsTheCount",
        {fan1Stopped, fan1Stopped, {fan1Stopped.fans, false}, fan1Stopped, fan1Stopped, fan1Stopped}, 6, 1},
    {"ANonFiniteSpeedCounts",
        {{{manualFan(0, std::nan(""))}}, {{manualFan(0, std::nan(""))}}, {{manualFan(0, std::nan(""))}}}, 3, 0},
    {"AFanThatLeavesThePollLosesItsCount", {fan1Stopped, fan1Stopped, {{manualFan(0, 2900)}}, fan1Stopped, fan1Stopped},
        0},
};

class FanStallTest : public ::testing::TestWithParam<StallCase> { };

TEST_P(FanStallTest, TheStallIsFoundOnThePollItsRuleSays)
{
    const StallCase& c = GetParam();
    FanHealthMonitor monitor;
    int foundOn = 0;
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
        const auto verdict = monitor.observe({&c.polls[i].fans, c.polls[i].holding, false, std::nullopt});
        if (verdict.newlyStalledFan) {
            EXPECT_EQ(foundOn, 0) << "a stall is reported once";
            EXPECT_EQ(*verdict.newlyStalledFan, c.stalledFan);
            foundOn = static_cast<int>(i) + 1;
        }
    }
    EXPECT_EQ(foundOn, c.stallOnPoll);
    EXPECT_EQ(monitor.stalledFan().has_value(), c.stallOnPoll != 0);
}

INSTANTIATE_TEST_SUITE_P(Polls, FanStallTest, ::testing::ValuesIn(stallCases),
    [](const ::testing::TestParamInfo<StallCase>& param) { return std::string(param.param.name); });

TEST(FanHealthMonitor, AHwmonFanAtZeroUnderANonZeroDutyIsAStall)
{
    // A calibrated hwmon fan reports as its target the speed its duty gives:
    // whatever was asked, the duty is at least the start duty, so the target
    // is at least the fan's minimum and a fan standing still counts.
    FanCalibration table;
    table.pwm = 1;
    table.stopDuty = 48;
    table.startDuty = 80;
    table.minRPM = 700;
    table.maxRPM = 2400;
    table.points = {{48, 0}, {80, 700}, {160, 1600}, {255, 2400}};
    for (const double asked : {0.0, 300.0, 700.0, 1500.0, 2400.0, 9000.0}) {
        const int duty = table.dutyForRPM(asked);
        ASSERT_GT(duty, 0) << asked;
        const FanInfo fan{0, 0, double(table.minRPM), double(table.maxRPM), double(table.rpmForDuty(duty)), true};
        EXPECT_TRUE(FanHealthMonitor::looksStalled(fan)) << asked << " RPM asked, duty " << duty;
        FanInfo turning = fan;
        turning.currentRPM = *fan.targetRPM;
        EXPECT_FALSE(FanHealthMonitor::looksStalled(turning)) << asked;
    }
}

TEST(FanHealthMonitor, AHwmonFanStandingStillUnderItsDutyIsFoundStalledThroughTheDriver)
{
    // The NCT6798D board, calibrated, its fans driven by the writing driver
    // over the hwmon client; then pwm2's fan stops (a blocked rotor).
    tavrix::testing::HwmonFixture tree("nct6798-three-fans");
    ASSERT_TRUE(tree.isValid());
    const auto device = HwmonDevice::find(tree.sysfsRoot(), "nct6798");
    ASSERT_TRUE(device);
    std::vector<FanCalibration> tables;
    for (int pwm : device->fans) {
        FanCalibration table;
        table.pwm = pwm;
        table.stopDuty = 32;
        table.startDuty = 40;
        for (int duty : {0, 32, 40, 128, 255})
            table.points.push_back({duty, tavrix::testing::HwmonFileModel::speedFor(duty)});
        table.minRPM = tavrix::testing::HwmonFileModel::speedFor(40);
        table.maxRPM = tavrix::testing::HwmonFileModel::speedFor(255);
        tables.push_back(table);
    }
    ASSERT_TRUE(FanCalibrationStore(tree.stateDirectory()).save(device->identity(), tables));
    auto files = std::make_shared<tavrix::testing::HwmonFileModel>(tree.sysfsRoot());
    auto client = std::make_shared<HwmonSMCUserClient>(HwmonSMCUserClient::Options{.sysfsRoot = tree.sysfsRoot(),
        .deviceName = "nct6798",
        .stateDirectory = tree.stateDirectory(),
        .files = files});
    LiveSMCDriver driver(SMCUserClientSettings::userClient(client), true);

    FanHealthMonitor monitor;
    // The lowest target there is: the duty is the start duty, not zero.
    for (int poll = 0; poll < FanHealthMonitor::consecutivePolls; ++poll) {
        ASSERT_TRUE(driver.setFanTargetRPM(1, 0, std::nullopt));
        std::ofstream(tree.sysfsRoot() + "/" + device->folder + "/fan2_input") << "0\n";
        const auto fans = driver.readFans();
        ASSERT_TRUE(fans) << fans.error().description();
        EXPECT_EQ(tree.read(device->folder + "/pwm2"), "40");
        (void)monitor.observe({&*fans, true, false, std::nullopt});
    }
    EXPECT_EQ(monitor.stalledFan(), 1);
    ASSERT_TRUE(driver.restoreAutomaticControl());
}

TEST(FanHealthMonitor, AStallStaysLatchedUntilClearedThenCountsAfresh)
{
    FanHealthMonitor monitor;
    for (int i = 0; i < 3; ++i)
        (void)monitor.observe({&fan1Stopped.fans, true, false, std::nullopt});
    ASSERT_EQ(monitor.stalledFan(), 1);
    // Fine polls, or the fans handed back, do not end it.
    EXPECT_FALSE(monitor.observe({&twoFansFine.fans, true, false, std::nullopt}).newlyStalledFan);
    EXPECT_FALSE(monitor.observe({&twoFansFine.fans, false, false, std::nullopt}).newlyStalledFan);
    EXPECT_EQ(monitor.stalledFan(), 1);

    monitor.clearStall();
    EXPECT_FALSE(monitor.stalledFan());
    EXPECT_FALSE(monitor.observe({&fan1Stopped.fans, true, false, std::nullopt}).newlyStalledFan);
    EXPECT_FALSE(monitor.observe({&fan1Stopped.fans, true, false, std::nullopt}).newlyStalledFan);
    EXPECT_EQ(monitor.observe({&fan1Stopped.fans, true, false, std::nullopt}).newlyStalledFan, 1);
}

TEST(FanHealthMonitor, ASensorIsUnavailableAfterThreeBadPollsAndBackAtTheFirstGoodOne)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Step {
        std::optional<double> celsius;
        bool followed;
        bool unavailableAfter;
    };
    const std::vector<Step> steps = {
        {55.0, true, false},
        {131.0, true, false}, // out of range once: nothing changes
        {55.0, true, false},
        {-21.0, true, false},
        {nan, true, false},
        {std::nullopt, true, true}, // the third bad poll in a row
        {inf, true, true},
        {130.0, true, false}, // the bounds are plausible
        {-20.0, true, false},
        {200.0, true, false},
        {200.0, false, false}, // no curve follows it: no count
        {200.0, true, false},
        {200.0, true, false},
        {200.0, true, true},
    };
    FanHealthMonitor monitor;
    const std::vector<FanInfo> fans = twoFansFine.fans;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto verdict = monitor.observe({&fans, true, steps[i].followed, steps[i].celsius});
        EXPECT_EQ(verdict.sensorUnavailable, steps[i].unavailableAfter) << "poll " << i + 1;
        EXPECT_EQ(monitor.isSensorUnavailable(), steps[i].unavailableAfter) << "poll " << i + 1;
    }
}

} // namespace
