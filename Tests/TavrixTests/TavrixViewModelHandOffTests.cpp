// The hand-off window: while the firmware still holds the fans, refused
// targets are retried for fifteen seconds, then given up; other refusals
// end it and show their text.
#include "Tavrix/Core/TavrixViewModel.h"

#include "Support/ViewModelFixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::FakeHelperClient;
using tavrix::testing::giveUp;
using tavrix::testing::pendingUnlock;
using tavrix::testing::ViewModelFixture;

TEST(TavrixViewModelHandOff, TheHandOffWindowRetriesForFifteenSecondsThenGivesUp)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    ASSERT_EQ(fixture.helper->held.size(), 2U);
    fixture.helper->held.pop_back(); // fan 1's reply never comes in this test

    // T: the first refusal because macOS still holds the fans.
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    fixture.scheduler->settle();
    EXPECT_TRUE(viewModel.isHandingOffControl());
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_EQ(viewModel.pendingUnlockFans(), std::set<int>{0});

    // The retry 0.75 s later evaluates again, without waiting for a tick.
    const std::size_t sent = fixture.helper->fanCommands.size();
    fixture.scheduler->advance(750ms);
    EXPECT_EQ(fixture.helper->fanCommands.size(), sent + 2);

    // T + 14.9 s: still handing off, and another retry is scheduled.
    fixture.scheduler->advance(14'150ms);
    fixture.helper->held.clear();
    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    fixture.scheduler->settle();
    EXPECT_TRUE(viewModel.isHandingOffControl());
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_EQ(fixture.scheduler->activeTimers(), 2U); // the control timer and the retry

    // T + 15 s: the give-up message; no more retries.
    fixture.scheduler->advance(100ms);
    fixture.helper->held.clear();
    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    fixture.scheduler->settle();
    EXPECT_FALSE(viewModel.isHandingOffControl());
    EXPECT_EQ(viewModel.statusMessage(), giveUp);

    // One success for the one pending fan clears the message and the state.
    fixture.helper->held.clear();
    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    ASSERT_TRUE(fixture.helper->answer(0));
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_TRUE(viewModel.pendingUnlockFans().empty());
    EXPECT_FALSE(viewModel.isHandingOffControl());
}

TEST(TavrixViewModelHandOff, TheHandOffLastsUntilEveryPendingFanSucceeds)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
    viewModel.selectProfileManually(ThermalProfile::lapCool);
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    ASSERT_TRUE(fixture.helper->answer(1, pendingUnlock));
    fixture.scheduler->settle();
    ASSERT_EQ(viewModel.pendingUnlockFans(), (std::set<int>{0, 1}));

    fixture.scheduler->advance(750ms);
    ASSERT_TRUE(fixture.helper->answer(0));
    fixture.scheduler->settle();
    EXPECT_TRUE(viewModel.isHandingOffControl());
    EXPECT_EQ(viewModel.pendingUnlockFans(), std::set<int>{1});

    ASSERT_TRUE(fixture.helper->answer(1));
    fixture.scheduler->settle();
    EXPECT_FALSE(viewModel.isHandingOffControl());
    EXPECT_TRUE(viewModel.pendingUnlockFans().empty());
    EXPECT_EQ(fixture.scheduler->activeTimers(), 1U); // only the control timer
}

TEST(TavrixViewModelHandOff, OtherFanCommandFailuresEndTheHandOffAndShowTheirText)
{
    for (const QString& message : {QStringLiteral("Could not connect to TavrixHelper."),
             QStringLiteral("Helper connection error: The connection was invalidated."),
             QString::fromStdString(SMCError::diagnosticUnlockRejected().description())}) {
        SCOPED_TRACE(message.toStdString());
        ViewModelFixture fixture;
        auto& viewModel = fixture.run(
            false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
        viewModel.selectProfileManually(ThermalProfile::lapCool);
        ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
        fixture.scheduler->settle();
        ASSERT_TRUE(viewModel.isHandingOffControl());

        ASSERT_TRUE(fixture.helper->answer(1, message));
        fixture.scheduler->settle();
        EXPECT_FALSE(viewModel.isHandingOffControl());
        EXPECT_TRUE(viewModel.pendingUnlockFans().empty());
        EXPECT_EQ(viewModel.statusMessage(), message);
        EXPECT_EQ(fixture.scheduler->activeTimers(), 1U); // the retry is cancelled

        // The other fan's success does not hide the refusal; the refused
        // fan's own success does.
        viewModel.selectProfileManually(ThermalProfile::lapCool);
        ASSERT_TRUE(fixture.helper->answer(0));
        fixture.scheduler->settle();
        EXPECT_EQ(viewModel.statusMessage(), message);
        ASSERT_TRUE(fixture.helper->answer(1));
        fixture.scheduler->settle();
        EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    }
}

TEST(TavrixViewModelHandOff, ChoosingAutoDuringTheHandOffCancelsTheRetryAtOnce)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    fixture.scheduler->settle();
    ASSERT_TRUE(viewModel.isHandingOffControl());
    const int restores = fixture.helper->restores;
    const std::size_t sent = fixture.helper->fanCommands.size();

    viewModel.selectProfileManually(ThermalProfile::auto_);
    EXPECT_FALSE(viewModel.isHandingOffControl());
    EXPECT_EQ(fixture.helper->restores, restores + 1);
    fixture.scheduler->advance(750ms);
    EXPECT_EQ(fixture.helper->fanCommands.size(), sent);

    // A late refusal for a command sent before the choice is forgotten.
    ASSERT_TRUE(fixture.helper->answer(1, pendingUnlock));
    fixture.scheduler->settle();
    EXPECT_FALSE(viewModel.isHandingOffControl());
    EXPECT_TRUE(viewModel.pendingUnlockFans().empty());
}
