// The view model's life with the helper: the start-up check, the readiness
// check, installing the helper, quitting (the synchronous restore, after
// which nothing drives the fans) and replies that come too late.
#include "Tavrix/Core/TavrixViewModel.h"

#include "Support/ViewModelFixture.h"

#include <gtest/gtest.h>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::FakeHelperClient;
using tavrix::testing::pendingUnlock;
using tavrix::testing::ViewModelFixture;

// Follows the view model from start-up to quit and destruction, with a fake helper that records
// calls and keeps the callbacks it is given. A test fires those callbacks when it chooses, which
// lets it place a reply before or after the quit. Helper results reach the view model as
// main-thread jobs, so nothing is published until the scheduler runs them. Quitting stops the
// timer and the wake handling and hands the fans back synchronously; replies that arrive later
// must not start a poll or send a target.
TEST(TavrixViewModelLifecycle, StartUpChecksTheHelperAndPublishesItsState)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.state = HelperRegistrationState::notRegistered; });
    EXPECT_EQ(fixture.helper->heartbeatStarts, 1);
    ASSERT_EQ(fixture.helper->versionChecks.size(), 1U);
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::notRegistered);

    // The check's result is published and ticks at once.
    fixture.helper->state = HelperRegistrationState::enabled;
    fixture.helper->versionChecks.front()(HelperRegistrationState::enabled);
    fixture.scheduler->runMainJobs();
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::enabled);
    // Running just the main jobs leaves the new poll unfinished, which makes the tick visible
    // here.
    EXPECT_TRUE(viewModel.isRefreshing());
}

// The simulated driver needs no helper process, so neither the heartbeat nor the version check may
// start.
TEST(TavrixViewModelLifecycle, StartUpLeavesTheHelperAloneWithTheSimulatedDriver)
{
    ViewModelFixture simulated;
    simulated.run(true);
    EXPECT_EQ(simulated.helper->heartbeatStarts, 0);
    EXPECT_TRUE(simulated.helper->versionChecks.empty());
}

TEST(TavrixViewModelLifecycle, QuittingWithTheHelperNeverRegisteredStillRestoresSynchronouslyOnce)
{
    ViewModelFixture fixture;
    auto& viewModel =
        fixture.run(false, {}, {}, [](FakeHelperClient& helper) { helper.state = HelperRegistrationState::notFound; });
    // A tick reads the helper's state, so an unchanged count at the end shows that no tick ran
    // after the quit.
    const int stateReads = fixture.helper->stateReads;
    viewModel.handleApplicationWillTerminate();
    EXPECT_EQ(fixture.helper->synchronousRestores, 1);
    // The ordinary restore was not used with this helper state, yet the synchronous one is still
    // sent: on quit the registration state does not decide.
    EXPECT_EQ(fixture.helper->restores, 0);
    EXPECT_EQ(fixture.helper->heartbeatStops, 1);

    // The loop and the wake notification are stopped.
    fixture.scheduler->advance(10s);
    Q_EMIT fixture.wake->systemDidWake();
    fixture.scheduler->settle();
    EXPECT_EQ(fixture.helper->stateReads, stateReads);
    EXPECT_EQ(fixture.scheduler->activeTimers(), 0U);
}

// The simulated fans are handed back through their own driver, and the helper's synchronous
// restore stays unused.
TEST(TavrixViewModelLifecycle, QuittingWithTheSimulatedDriverHandsItsFansBack)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    ASSERT_TRUE(viewModel.mockDriver()->isManualBitmaskSet());
    viewModel.handleApplicationWillTerminate();
    EXPECT_FALSE(viewModel.mockDriver()->isManualBitmaskSet());
    EXPECT_EQ(fixture.helper->synchronousRestores, 0);
}

// Work of several kinds is left open at the quit: a poll, fan targets, the version check and the
// readiness check. Each is completed afterwards, and none may lead to a new command, tick or poll.
TEST(TavrixViewModelLifecycle, NothingDrivesTheFansAfterTheQuitsRestore)
{
    for (const bool mock : {true, false}) {
        SCOPED_TRACE(mock ? "simulated driver" : "helper");
        ViewModelFixture fixture;
        auto& viewModel = fixture.run(
            mock, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
        viewModel.selectProfileManually(ThermalProfile::buildAI);
        if (!mock)
            viewModel.runReadinessCheck();     // still unanswered at quit, like the version check
        fixture.scheduler->advance(2s, false); // the timer's poll is in flight at quit
        ASSERT_EQ(fixture.scheduler->backgroundJobs(), 1U);

        viewModel.handleApplicationWillTerminate();
        // Taken after the quit, so the checks below count just what the late work causes.
        const std::size_t sent = fixture.helper->fanCommands.size();
        const int stateReads = fixture.helper->stateReads;
        fixture.scheduler->settle(); // the poll comes back
        // Then a refusal of a target sent before the quit (which would
        // retry), and the late completions, which would tick.
        if (!mock) {
            // Before a quit this refusal would open the hand-off window and schedule a retry 0.75
            // s later.
            ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
            fixture.helper->versionChecks.front()(HelperRegistrationState::enabled);
            fixture.helper->readinessRequests.front()(ReadinessCheckResult{});
        }
        fixture.scheduler->settle();
        // Long enough for both the 0.75 s retry and a 2 s control tick to show up if either were
        // still scheduled.
        fixture.scheduler->advance(3s);

        EXPECT_FALSE(viewModel.mockDriver()->isManualBitmaskSet());
        EXPECT_EQ(fixture.helper->fanCommands.size(), sent);
        EXPECT_EQ(fixture.helper->stateReads, stateReads);
        EXPECT_EQ(fixture.scheduler->backgroundJobs(), 0U);
    }
}

// With the simulated driver the result is there when the call returns, with no scheduler step in
// between. The helper's check in the next test answers through a callback instead.
TEST(TavrixViewModelLifecycle, TheSimulatedReadinessCheckFillsReadinessAndTicks)
{
    ViewModelFixture simulated;
    auto& local = simulated.run(true);
    local.runReadinessCheck();
    ASSERT_TRUE(local.readiness().has_value());
    EXPECT_TRUE(local.readiness()->passed);
    EXPECT_EQ(local.readiness()->fanCount, 2);
    EXPECT_TRUE(local.isRefreshing());
}

TEST(TavrixViewModelLifecycle, TheHelpersReadinessResultArrivesOnTheMainThread)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false);
    viewModel.runReadinessCheck();
    ASSERT_EQ(fixture.helper->readinessRequests.size(), 1U);
    ReadinessCheckResult unreachable;
    unreachable.message = "Could not connect to TavrixHelper.";
    fixture.helper->readinessRequests.front()(unreachable);
    EXPECT_FALSE(viewModel.readiness().has_value()); // arrives as a main-thread job
    fixture.scheduler->runMainJobs();
    // Comparing the optional with a plain result also fails when it is empty, so this covers both
    // arrival and content.
    EXPECT_EQ(viewModel.readiness(), unreachable);
}

// The first attempt fails and the second succeeds but needs the user's approval. The system
// settings open just for the second, as a failed registration leaves nothing to approve.
TEST(TavrixViewModelLifecycle, InstallingTheHelperReportsFailuresAndAsksForApproval)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false, {}, {}, [](FakeHelperClient& helper) {
        helper.state = HelperRegistrationState::notRegistered;
        helper.registrationResult = RegistrationError{QStringLiteral("Access denied")};
    });
    viewModel.installHelper();
    viewModel.installHelper(); // ignored while the first runs
    fixture.scheduler->settle();
    // Two calls, one registration: the second call came before the scheduler had run the first.
    EXPECT_EQ(fixture.helper->registrations, 1);
    EXPECT_EQ(viewModel.statusMessage(), QStringLiteral("Couldn\u2019t enable helper: Access denied"));
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::notRegistered);
    EXPECT_EQ(fixture.openedHelperSettings, 0);

    // An empty result means success, so the next attempt gets past registration and the fake moves
    // to the state set below.
    fixture.helper->registrationResult = {};
    fixture.helper->stateAfterRegistration = HelperRegistrationState::requiresApproval;
    viewModel.installHelper();
    fixture.scheduler->settle();
    // The successful attempt also clears the failure text left by the first one.
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::requiresApproval);
    EXPECT_EQ(fixture.openedHelperSettings, 1);
}

TEST(TavrixViewModelLifecycle, FanCommandRepliesAfterTheViewModelIsGoneAreDropped)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    // A copy, so that the callbacks stay valid whatever happens to the fake's own list.
    auto held = fixture.helper->held; // the callbacks outlive the client
    // The viewModel reference above dangles from here on and must not be used again.
    fixture.viewModel.reset();
    // There is nothing left to inspect, so the test has no expectations: one refusal and one
    // success must simply return without reaching into the destroyed object.
    held.front().onError(pendingUnlock);
    held.back().onSuccess();
}

// The whole argument has to match, including its case; a value appended with an equals sign does
// not count. A near miss therefore leaves the live driver selected.
TEST(TavrixViewModelLifecycle, OnlyTheExactSwitchSelectsTheSimulatedDriver)
{
    struct Case {
        QStringList arguments;
        bool mock;
    };
    for (const Case& c :
        {Case{{QStringLiteral("Tavrix"), QStringLiteral("--mock-smc")}, true}, Case{{QStringLiteral("Tavrix")}, false},
            Case{{QStringLiteral("Tavrix"), QStringLiteral("--mock-smc=1")}, false},
            Case{{QStringLiteral("Tavrix"), QStringLiteral("--MOCK-SMC")}, false}})
        EXPECT_EQ(TavrixViewModel::argumentsRequestMockDriver(c.arguments), c.mock)
            << c.arguments.join(u' ').toStdString();
}
