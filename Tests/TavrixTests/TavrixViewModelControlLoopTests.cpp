// The control loop as the view model runs it: Auto, pinned presets, a bad
// sensor, fanless machines, a tick while a poll runs.
#include "Tavrix/Core/TavrixViewModel.h"

#include "SMCBridge/Policy/CurveEvaluator.h"

#include "Support/ViewModelFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::acPowerUses;
using tavrix::testing::simulatedMachine;
using tavrix::testing::ViewModelFixture;

// Runs the view model on a scheduler whose clock the tests move, and judges the control loop by
// what reaches the helper: restores, fan targets, or nothing. A tick reads the context and the
// helper's state and starts a background poll; the poll's reading is then evaluated into fan
// targets or a restore. Choosing a profile evaluates at once from the last reading, so expected
// counts are that first evaluation plus one for each 2 s tick. Tests that use the helper take
// their starting counts after start-up, because the first poll can already have sent something.
TEST(TavrixViewModelControlLoop, AutoSendsARestoreAndNoTargetOnEveryTick)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false);
    ASSERT_TRUE(viewModel.reading().has_value());
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::auto_);
    EXPECT_EQ(fixture.helper->restores, 1);

    fixture.scheduler->advance(6s);
    // One restore came from the first poll and three from the ticks at 2, 4 and 6 s, so the
    // restore is repeated and not sent just once on entering Auto.
    EXPECT_EQ(fixture.helper->restores, 4);
    EXPECT_TRUE(fixture.helper->fanCommands.empty());
    EXPECT_EQ(viewModel.autoSwitchDecision().reason, "On AC power");
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
}

TEST(TavrixViewModelControlLoop, APinnedPresetSurvivesTicksAndAutoFollowsTheSwitchingAgain)
{
    ViewModelFixture fixture;
    // Stored before run(), so the view model starts with this choice for AC power and already has
    // Performance selected without a pin.
    fixture.storeConfig(acPowerUses(ThermalProfile::buildAI));
    auto& viewModel = fixture.run(false);
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::buildAI);
    const std::size_t before = fixture.helper->fanCommands.size();

    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    EXPECT_EQ(viewModel.manualPin(), ThermalProfile::dockedQuiet);
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::dockedQuiet);
    // Evaluated at once: one target per fan, each with its Max Cap ceiling.
    ASSERT_EQ(fixture.helper->fanCommands.size(), before + 2);
    const auto& fans = viewModel.fans();
    const FanCurveProfile quiet = viewModel.activeCurveProfile();
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& command = fixture.helper->fanCommands[before + i];
        EXPECT_EQ(command.fanIndex, fans[i].index);
        // The expected ceiling comes from the same evaluator function, fed with the active curve's
        // percentage. This checks that the right fan and curve reach the command, not the formula
        // itself.
        EXPECT_EQ(
            command.acousticCeiling, CurveEvaluator::acousticCeilingRPM(fans[i], quiet.softAcousticCeilingPercent));
    }

    // Ticks recompute and publish the decision, and keep the pin.
    fixture.scheduler->advance(4s);
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::dockedQuiet);
    EXPECT_EQ(viewModel.autoSwitchDecision().resolvedProfile, ThermalProfile::dockedQuiet);
    EXPECT_EQ(viewModel.autoSwitchDecision().reason, "Pinned manually");
    // Two targets at the choice, then two ticks in 4 s with two fans each: 2 + 2 * 2 = 6.
    EXPECT_EQ(fixture.helper->fanCommands.size(), before + 6);

    // Auto means automatic switching, which chooses Performance on AC here.
    viewModel.selectProfileManually(ThermalProfile::auto_);
    EXPECT_EQ(viewModel.manualPin(), std::nullopt);
    // The selected profile is the one the switching resolved, not auto_ itself. The first test
    // ends on auto_ because it stores no choice for AC power.
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::buildAI);
    EXPECT_EQ(viewModel.autoSwitchDecision().reason, "On AC power");
}

// A followed sensor that reads nothing finite: the fans keep what they had
// until three polls in a row showed it, then go back to the firmware.
TEST(TavrixViewModelControlLoop, ANonFiniteSensorValueFallsBackWithoutTouchingTheAverage)
{
    struct Case {
        const char* name;
        double surface;
        SensorSource followed;
        bool fallsBack;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The third case has the same bad surface value as the first but follows another sensor, which
    // shows that just the followed sensor decides about the fallback.
    for (const Case& c : {Case{"NaN surface", nan, SensorSource::surface, true},
             Case{"infinite surface", inf, SensorSource::surface, true},
             Case{"NaN surface, curve on the SoC", nan, SensorSource::socAverage, false}}) {
        SCOPED_TRACE(c.name);
        ViewModelFixture fixture;
        auto& viewModel =
            fixture.run(false, {}, simulatedMachine(faultConfiguration(MockFaultPreset::normal), 64, 55, c.surface));
        FanCurveProfile curve = FanCurveProfile::defaultPreset(ThermalProfile::custom);
        curve.sensorSource = c.followed;
        // The curve has to be in place before the profile is chosen, since choosing evaluates at
        // once.
        viewModel.setCurveProfile(ThermalProfile::custom, curve);
        // Start-up ran in Auto and has already sent restores, so later checks compare with this
        // count.
        const int restores = fixture.helper->restores;

        viewModel.selectProfileManually(ThermalProfile::custom);
        EXPECT_EQ(fixture.helper->restores, restores) << "a bad reading alone changes nothing";
        EXPECT_EQ(fixture.helper->fanCommands.size(), c.fallsBack ? 0U : 2U);
        // Two more polls, at 2 and 4 s. The evaluation made by the choice itself is not one of the
        // three, or the fallback would already show here.
        fixture.scheduler->advance(4s);
        EXPECT_EQ(fixture.helper->restores, restores) << "nor does a second one";
        fixture.scheduler->advance(2s);
        EXPECT_EQ(fixture.helper->restores > restores, c.fallsBack);
        // With a usable sensor there are two targets at the choice and two for each of three
        // ticks: 2 + 3 * 2 = 8.
        EXPECT_EQ(fixture.helper->fanCommands.size(), c.fallsBack ? 0U : 8U);
        // The average stays empty on a bad sensor. A NaN let into a running average would make
        // each later value NaN too.
        EXPECT_EQ(viewModel.smoother().emaTemperature().has_value(), !c.fallsBack);
        EXPECT_EQ(viewModel.statusMessageText(),
            c.fallsBack ? QStringLiteral("Temperature sensor unavailable \u2014 the firmware has the fans again.")
                        : QString());
    }
}

// Having no fans is a normal state, not an error: neither Auto's restore nor a pinned preset's
// targets may reach the helper.
TEST(TavrixViewModelControlLoop, AMachineWithoutFansGetsNoCommandsAndNoFallback)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false, {}, simulatedMachine(faultConfiguration(MockFaultPreset::fanlessAir)));
    ASSERT_TRUE(viewModel.capability().has_value());
    EXPECT_EQ(viewModel.capability()->fanCount, 0);
    // Even with Auto nothing is asked of the helper.
    EXPECT_EQ(fixture.helper->restores, 0);
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    fixture.scheduler->advance(4s);
    EXPECT_TRUE(fixture.helper->fanCommands.empty());
    EXPECT_EQ(fixture.helper->restores, 0);
}

// The fans disappear while a preset is driving them, so the loop has to follow the new capability
// instead of the fan list it started with.
TEST(TavrixViewModelControlLoop, TheSimulatedFanlessPresetStopsEveryFanCommand)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    EXPECT_TRUE(viewModel.mockDriver()->isManualBitmaskSet()); // the simulated fans are driven

    viewModel.setMockFaultPreset(MockFaultPreset::fanlessAir);
    fixture.scheduler->settle();
    EXPECT_TRUE(viewModel.fans().empty());
    EXPECT_EQ(viewModel.capability()->fanCount, 0);
    // A command would fail on a fanless machine and show its refusal.
    ASSERT_FALSE(viewModel.mockDriver()->setFanTargetRPM(0, 2000.0));
    fixture.scheduler->advance(4s);
    // Two ticks have passed with the preset still pinned. A refused command would have left its
    // text here, so an empty status shows that none was sent.
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_TRUE(fixture.helper->fanCommands.empty()); // the helper is never used with the simulated driver
}

// A tick that finds a poll in flight must return before it reads anything. Otherwise context and
// helper state would move ahead of the reading they belong to, and polls could pile up.
TEST(TavrixViewModelControlLoop, ATickDuringAPollChangesNothing)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.start(false); // the first poll is in flight
    ASSERT_EQ(fixture.scheduler->backgroundJobs(), 1U);
    ASSERT_TRUE(viewModel.isRefreshing());
    ASSERT_EQ(viewModel.contextSnapshot()->powerSource, PowerSourceState::acPower);
    const int stateReads = fixture.helper->stateReads;

    // Unplugged, and the helper's state changed, while the poll runs.
    std::filesystem::remove_all(fixture.system.sysRoot() / "class" / "power_supply" / "AC");
    fixture.system.addPowerSupply("BAT0", "Battery", "", "Discharging");
    fixture.helper->state = HelperRegistrationState::requiresApproval;
    viewModel.tick();
    // Passing false leaves the background job waiting, so the timer's own tick at 2 s also meets
    // the unfinished poll, after the direct tick() above.
    fixture.scheduler->advance(2s, false);
    EXPECT_EQ(viewModel.contextSnapshot()->powerSource, PowerSourceState::acPower);
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::enabled);
    EXPECT_EQ(fixture.helper->stateReads, stateReads);
    // Still the first poll; neither tick queued a second one.
    EXPECT_EQ(fixture.scheduler->backgroundJobs(), 1U);

    fixture.scheduler->settle();
    EXPECT_FALSE(viewModel.isRefreshing());
    viewModel.tick();
    // Checked without settling again: a tick that is let through reads the power source and the
    // helper's state itself, before its poll has run.
    EXPECT_EQ(viewModel.contextSnapshot()->powerSource, PowerSourceState::battery);
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::requiresApproval);
}
