// The connection to the SMC: a stale handle after sleep, rebinding in the
// background and on a wake, on the simulated driver and on the SMC
// simulator service.
#include "Tavrix/Core/TavrixViewModel.h"

#include "Support/ViewModelFixture.h"

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::simulatedMachine;
using tavrix::testing::ViewModelFixture;

TEST(TavrixViewModelConnection, TheSimulatedStaleConnectionShowsItsMessageUntilRebound)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    ASSERT_EQ(viewModel.fans().size(), 2U);
    const auto fans = viewModel.fans();

    viewModel.setMockFaultPreset(MockFaultPreset::postSleepStale);
    fixture.scheduler->settle();
    const QString stale = QString::fromStdString(SMCError::staleConnection().description());
    EXPECT_EQ(viewModel.statusMessage(), stale);
    fixture.scheduler->advance(6s); // the view model never rebinds the simulated driver itself
    EXPECT_EQ(viewModel.statusMessage(), stale);
    EXPECT_EQ(viewModel.fans(), fans); // the last telemetry stays

    ASSERT_TRUE(viewModel.mockDriver()->rebindConnection()); // the popover's "Rebind"
    viewModel.tick();
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
}

TEST(TavrixViewModelConnection, AStaleLiveConnectionIsReboundInTheBackgroundAndFallsBack)
{
    ViewModelFixture fixture;
    auto live = simulatedMachine(faultConfiguration(MockFaultPreset::postSleepStale));
    auto& viewModel = fixture.run(false, {}, live);
    EXPECT_EQ(viewModel.statusMessage(), QString::fromStdString(SMCError::staleConnection().description()));
    EXPECT_EQ(fixture.helper->restores, 1);
    EXPECT_FALSE(viewModel.reading().has_value());

    fixture.scheduler->advance(2s);
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_TRUE(viewModel.reading().has_value());
}

TEST(TavrixViewModelConnection, AWakeRebindsTheLiveDriverResetsTheSmootherAndTicks)
{
    ViewModelFixture fixture;
    auto live = simulatedMachine(faultConfiguration(MockFaultPreset::postSleepStale));
    ASSERT_TRUE(live->rebindConnection());
    auto& viewModel = fixture.run(false, {}, live);
    viewModel.selectProfileManually(ThermalProfile::lapCool);
    ASSERT_TRUE(viewModel.smoother().emaTemperature().has_value());

    live->simulateSleep(); // the handle is stale now
    Q_EMIT fixture.wake->systemDidWake();
    fixture.scheduler->runMainJobs();
    ASSERT_EQ(fixture.scheduler->backgroundJobs(), 1U); // the rebind
    fixture.scheduler->runBackgroundJobs();
    fixture.scheduler->runMainJobs();
    EXPECT_FALSE(viewModel.smoother().emaTemperature().has_value());
    EXPECT_TRUE(viewModel.smoother().lastCommandedRPMByFan().empty());
    EXPECT_TRUE(viewModel.isRefreshing());
    // The rebind came before the wake's tick, so its poll succeeds.
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_EQ(viewModel.smoother().lastCommandedRPMByFan().size(), 2U);
}

TEST(TavrixViewModelConnection, AWakeDoesNothingWithTheSimulatedDriver)
{
    ViewModelFixture simulated;
    simulated.run(true);
    Q_EMIT simulated.wake->systemDidWake();
    simulated.scheduler->runMainJobs();
    EXPECT_EQ(simulated.scheduler->backgroundJobs(), 0U);
    EXPECT_EQ(simulated.scheduler->mainJobs(), 0U);
}

TEST(TavrixViewModelConnection, ReadsTheSimulatorThroughTheLiveDriverAndRecoversFromItsSleep)
{
    tavrix::testing::Simulator simulator;
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false, {}, std::shared_ptr<SMCDriverProtocol>(simulator.driver(false)));
    ASSERT_EQ(viewModel.statusMessage(), std::nullopt);
    ASSERT_EQ(viewModel.fans().size(), 2U);
    EXPECT_EQ(viewModel.capability()->fanCount, 2);

    viewModel.selectProfileManually(ThermalProfile::buildAI);
    ASSERT_EQ(fixture.helper->fanCommands.size(), 2U);
    for (const auto& command : fixture.helper->fanCommands) {
        const FanInfo& fan = viewModel.fans()[static_cast<std::size_t>(command.fanIndex)];
        EXPECT_GE(command.rpm, fan.minRPM);
        EXPECT_LE(command.rpm, fan.maxRPM);
        ASSERT_TRUE(command.acousticCeiling.has_value());
        EXPECT_LE(command.rpm, *command.acousticCeiling);
    }

    // The machine sleeps without a wake notification reaching us: the next
    // poll finds the handle stale, hands the fans back and rebinds.
    simulator.ctl("sleep");
    const int restores = fixture.helper->restores;
    fixture.scheduler->advance(2s);
    EXPECT_EQ(viewModel.statusMessage(), QString::fromStdString(SMCError::staleConnection().description()));
    EXPECT_EQ(fixture.helper->restores, restores + 1);
    fixture.scheduler->advance(2s);
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);

    // With the wake notification the rebind comes first: no stale poll.
    simulator.ctl("sleep");
    Q_EMIT fixture.wake->systemDidWake();
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_EQ(fixture.helper->restores, restores + 1);
}
