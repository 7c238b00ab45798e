/*
 * Exercises the view model from start-up to quit: polls and fan commands, taking the fans over
 * from macOS, stored settings, published values and, last, a run on the simulator service. The
 * fixture hands the model fakes and keeps plain pointers to them, so a test can move time, hold
 * back replies and count requests. Readings go from the driver through a background poll to a
 * main-thread job, and the evaluation that follows sends fan targets or a restore. A test
 * therefore acts first, then calls settle() or advance() before it looks at what a poll brings.
 */
#include "Tavrix/Core/TavrixViewModel.h"

#include "SMCBridge/Common/SMCError.h"
#include "SMCBridge/Policy/CurveEvaluator.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"
#include "Tavrix/Core/ViewStateJSON.h"
#include "Tavrix/Core/ViewStateLine.h"

#include "Support/FakeHelperClient.h"
#include "Support/ManualScheduler.h"
#include "Support/SystemFixture.h"
#include "Support/TemporaryDirectory.h"

#include "SimulatorProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::FakeHelperClient;
using tavrix::testing::ManualScheduler;
using tavrix::testing::SystemFixture;
using tavrix::testing::TemporaryDirectory;

namespace {

// A failed fan command reports only text, so this description is what marks the one refusal worth
// retrying. The tests send it as the helper would.
const QString pendingUnlock = QString::fromStdString(SMCError::thermalControlUnlockPending().description());
const QString giveUp = QString::fromUtf8(TavrixViewModel::handOffGiveUpMessage);

// A driver with known readings. The default average of 55 is the 55.0 that the publishing test
// expects; other tests replace the surface value or the faults.
std::shared_ptr<MockSMCDriver> simulatedMachine(
    MockFaultConfiguration faults = faultConfiguration(MockFaultPreset::normal), double socMax = 64,
    double socAverage = 55, double surface = 34)
{
    return std::make_shared<MockSMCDriver>(faults, socMax, socAverage, surface);
}

// Reads the raw bytes, without translating line ends. A missing file gives an empty string, just
// like an empty one.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// One view model on fakes of time and of the helper, the real simulated
// driver, the real context monitor on fixture trees and the real settings
// store in a temporary folder.
struct ViewModelFixture {
    // The members above viewModel are destroyed after it, so the folders and trees it reads
    // outlive it. Keep it last.
    SystemFixture system;
    TemporaryDirectory configFolder;
    // A subfolder of the temporary folder that is not created here, so its existence tells whether
    // anything was stored. It is built from configFolder, which therefore has to be declared
    // first.
    std::filesystem::path settingsFolder = configFolder.path() / "tavrix";
    // These three pointers do not own anything: the objects move into the view model. They dangle
    // once it is reset, and another start() points them at new objects.
    ManualScheduler* scheduler = nullptr;
    FakeHelperClient* helper = nullptr;
    SystemWakeNotifier* wake = nullptr;
    // Counts how often the view model asked for the system's settings page to be opened.
    int openedHelperSettings = 0;
    std::unique_ptr<TavrixViewModel> viewModel;

    // A mains supply that is online makes the power source acPower, so the tests start with the
    // decision "On AC power" unless they change the tree.
    ViewModelFixture() { system.addPowerSupply("AC", "Mains", "1"); }

    // A new store on the same folder for each call. It gives the view model its settings and lets
    // a test read back what was written.
    SettingsStorage storage() const { return SettingsStorage(PreferencesStore(settingsFolder)); }

    /// Builds the view model; `prepare` sets the fake helper up before the
    /// constructor talks to it. The first tick's poll is left in flight.
    TavrixViewModel& start(bool mock, std::shared_ptr<MockSMCDriver> mockDriver = {},
        std::shared_ptr<SMCDriverProtocol> liveDriver = {}, const std::function<void(FakeHelperClient&)>& prepare = {})
    {
        TavrixViewModel::Dependencies dependencies;
        dependencies.isUsingMockDriver = mock;
        auto fakeHelper = std::make_unique<FakeHelperClient>();
        // The plain pointer has to be taken before the move below, which empties fakeHelper.
        helper = fakeHelper.get();
        // The constructor already starts the heartbeat and the version check and reads the
        // helper's state, so replies and states have to be set before it runs.
        if (prepare)
            prepare(*helper);
        dependencies.helperClient = std::move(fakeHelper);
        auto manual = std::make_unique<ManualScheduler>();
        scheduler = manual.get();
        dependencies.scheduler = std::move(manual);
        auto notifier = std::make_unique<SystemWakeNotifier>();
        wake = notifier.get();
        dependencies.wakeNotifier = std::move(notifier);
        dependencies.mockDriver = std::move(mockDriver);
        // A live driver is passed even in simulated mode. Without one from the test it is a
        // healthy machine with default readings.
        dependencies.liveReadDriver = liveDriver ? std::move(liveDriver) : simulatedMachine();
        // Both roots point into the fixture's trees, so the power supply and processes of the
        // computer running the tests play no part.
        SystemContextMonitor::Sources sources;
        sources.sysRoot = system.sysRoot();
        sources.procRoot = system.procRoot();
        dependencies.contextMonitor = std::make_unique<SystemContextMonitor>(std::move(sources));
        // The callback keeps the fixture's address, so the fixture must stay where it is while the
        // view model lives.
        dependencies.openHelperSettings = [this] {
            ++openedHelperSettings;
            return false;
        };
        // On a second start() the new view model is built before the old one is destroyed, so a
        // next launch reads only what was stored as the changes were made.
        viewModel = std::make_unique<TavrixViewModel>(storage(), std::move(dependencies));
        return *viewModel;
    }

    /// Started, with the first poll applied.
    TavrixViewModel& run(bool mock, std::shared_ptr<MockSMCDriver> mockDriver = {},
        std::shared_ptr<SMCDriverProtocol> liveDriver = {}, const std::function<void(FakeHelperClient&)>& prepare = {})
    {
        start(mock, std::move(mockDriver), std::move(liveDriver), prepare);
        // Runs the waiting jobs without moving time: the poll in the background, then the
        // main-thread job that applies it.
        scheduler->settle();
        return *viewModel;
    }

    // Has to be called before start(), since the view model loads its configuration when it is
    // built. The assertion needs a function that returns nothing and ends only this one.
    void storeConfig(const AutoSwitchConfig& config) const { ASSERT_TRUE(storage().persistAutoSwitchConfig(config)); }
};

// Only the profile for mains power varies. With the fixture's supply, acPowerUses(buildAI) makes
// the switching choose buildAI when no pin or app rule decides otherwise.
AutoSwitchConfig acPowerUses(ThermalProfile profile)
{
    return AutoSwitchConfig(true, ThermalProfile::auto_, profile, ThermalProfile::auto_, true, AppRule::defaultRules());
}

} // namespace

// MARK: - The control loop

TEST(TavrixViewModel, AutoSendsARestoreAndNoTargetOnEveryTick)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false);
    ASSERT_TRUE(viewModel.reading().has_value());
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::auto_);
    // The first poll accounts for one restore.
    EXPECT_EQ(fixture.helper->restores, 1);

    // Ticks come every two seconds, so six seconds add three restores to the first: 1 + 3 = 4.
    fixture.scheduler->advance(6s);
    EXPECT_EQ(fixture.helper->restores, 4);
    EXPECT_TRUE(fixture.helper->fanCommands.empty());
    EXPECT_EQ(viewModel.autoSwitchDecision().reason, "On AC power");
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
}

TEST(TavrixViewModel, APinnedPresetSurvivesTicksAndAutoFollowsTheSwitchingAgain)
{
    ViewModelFixture fixture;
    // Stored before the start so that the first evaluation already runs a preset with fan targets.
    fixture.storeConfig(acPowerUses(ThermalProfile::buildAI));
    auto& viewModel = fixture.run(false);
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::buildAI);
    // buildAI has sent targets already, so the counts below start from here.
    const std::size_t before = fixture.helper->fanCommands.size();

    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    EXPECT_EQ(viewModel.manualPin(), ThermalProfile::dockedQuiet);
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::dockedQuiet);
    // Evaluated at once: one target per fan, each with its Max Cap ceiling.
    ASSERT_EQ(fixture.helper->fanCommands.size(), before + 2);
    const auto& fans = viewModel.fans();
    // The curve in force after the pin, used to work out the ceilings independently of the
    // commands.
    const FanCurveProfile quiet = viewModel.activeCurveProfile();
    for (std::size_t i = 0; i < 2; ++i) {
        // The offset skips the targets of the earlier preset. The order of the commands has to
        // follow the order of the fans.
        const auto& command = fixture.helper->fanCommands[before + i];
        EXPECT_EQ(command.fanIndex, fans[i].index);
        EXPECT_EQ(
            command.acousticCeiling, CurveEvaluator::acousticCeilingRPM(fans[i], quiet.softAcousticCeilingPercent));
    }

    // Ticks recompute and publish the decision, and keep the pin.
    fixture.scheduler->advance(4s);
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::dockedQuiet);
    EXPECT_EQ(viewModel.autoSwitchDecision().resolvedProfile, ThermalProfile::dockedQuiet);
    EXPECT_EQ(viewModel.autoSwitchDecision().reason, "Pinned manually");
    // Two targets came at once and two ticks added two each: 2 + 2 × 2 = 6.
    EXPECT_EQ(fixture.helper->fanCommands.size(), before + 6);

    // Auto means automatic switching, which chooses Performance on AC here.
    viewModel.selectProfileManually(ThermalProfile::auto_);
    // Choosing auto_ clears the pin; it is not kept as a pin of its own. The stored rule for mains
    // power then decides again.
    EXPECT_EQ(viewModel.manualPin(), std::nullopt);
    EXPECT_EQ(viewModel.selectedProfile(), ThermalProfile::buildAI);
    EXPECT_EQ(viewModel.autoSwitchDecision().reason, "On AC power");
}

// A followed sensor that reads nothing finite: the fans keep what they had
// until three polls in a row showed it, then go back to the firmware.
TEST(TavrixViewModel, ANonFiniteSensorValueFallsBackWithoutTouchingTheAverage)
{
    // followed is the sensor that the curve reads, and fallsBack tells whether the bad surface
    // value should matter to it.
    struct Case {
        const char* name;
        double surface;
        SensorSource followed;
        bool fallsBack;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The third case is the counterpart: the surface is just as unreadable, but the curve follows
    // the SoC average, so control carries on.
    for (const Case& c : {Case{"NaN surface", nan, SensorSource::surface, true},
             Case{"infinite surface", inf, SensorSource::surface, true},
             Case{"NaN surface, curve on the SoC", nan, SensorSource::socAverage, false}}) {
        SCOPED_TRACE(c.name);
        ViewModelFixture fixture;
        auto& viewModel =
            fixture.run(false, {}, simulatedMachine(faultConfiguration(MockFaultPreset::normal), 64, 55, c.surface));
        FanCurveProfile curve = FanCurveProfile::defaultPreset(ThermalProfile::custom);
        curve.sensorSource = c.followed;
        // The curve gets its sensor before the preset is chosen, so that the first evaluation
        // already follows it.
        viewModel.setCurveProfile(ThermalProfile::custom, curve);
        // The start in Auto has sent a restore already; only a rise above this number is the
        // fallback.
        const int restores = fixture.helper->restores;

        viewModel.selectProfileManually(ThermalProfile::custom);
        EXPECT_EQ(fixture.helper->restores, restores) << "a bad reading alone changes nothing";
        // A bad value sends neither a target nor a restore yet. The curve on the SoC sends its two
        // targets at once.
        EXPECT_EQ(fixture.helper->fanCommands.size(), c.fallsBack ? 0U : 2U);
        // Four seconds are two polls, which is still one short of the three that end the waiting.
        fixture.scheduler->advance(4s);
        EXPECT_EQ(fixture.helper->restores, restores) << "nor does a second one";
        // The third poll in a row reaches the limit and gives the fans back.
        fixture.scheduler->advance(2s);
        EXPECT_EQ(fixture.helper->restores > restores, c.fallsBack);
        // With a usable sensor the choice and three ticks send two targets each: 2 + 3 × 2 = 8.
        EXPECT_EQ(fixture.helper->fanCommands.size(), c.fallsBack ? 0U : 8U);
        // A NaN or infinity taken into the average would leave a value here, and a useless one. No
        // value at all shows that it was kept out.
        EXPECT_EQ(viewModel.smoother().emaTemperature().has_value(), !c.fallsBack);
        EXPECT_EQ(viewModel.statusMessageText(),
            c.fallsBack ? QStringLiteral("Temperature sensor unavailable \u2014 the firmware has the fans again.")
                        : QString());
    }
}

TEST(TavrixViewModel, AMachineWithoutFansGetsNoCommandsAndNoFallback)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false, {}, simulatedMachine(faultConfiguration(MockFaultPreset::fanlessAir)));
    // The capability has to be known. A count of zero is a finding about the machine, different
    // from having no answer yet.
    ASSERT_TRUE(viewModel.capability().has_value());
    EXPECT_EQ(viewModel.capability()->fanCount, 0);
    // Even with Auto nothing is asked of the helper.
    EXPECT_EQ(fixture.helper->restores, 0);
    // A preset with targets is the harder case: the choice and the two ticks after it must all
    // stay silent.
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    fixture.scheduler->advance(4s);
    EXPECT_TRUE(fixture.helper->fanCommands.empty());
    EXPECT_EQ(fixture.helper->restores, 0);
}

TEST(TavrixViewModel, TheSimulatedFanlessPresetStopsEveryFanCommand)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    // The precondition for the rest: without fans being driven first, their silence later would
    // prove nothing.
    EXPECT_TRUE(viewModel.mockDriver()->isManualBitmaskSet()); // the simulated fans are driven

    // The setter starts a new poll, and settling applies its result, an empty fan list. buildAI
    // stays pinned throughout.
    viewModel.setMockFaultPreset(MockFaultPreset::fanlessAir);
    fixture.scheduler->settle();
    EXPECT_TRUE(viewModel.fans().empty());
    EXPECT_EQ(viewModel.capability()->fanCount, 0);
    // A command would fail on a fanless machine and show its refusal.
    ASSERT_FALSE(viewModel.mockDriver()->setFanTargetRPM(0, 2000.0));
    // Two more ticks with the pin still set. The refusal tried just above would have reached the
    // status message had a tick sent a target.
    fixture.scheduler->advance(4s);
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_TRUE(fixture.helper->fanCommands.empty()); // the helper is never used with the simulated driver
}

TEST(TavrixViewModel, TheHandOffWindowRetriesForFifteenSecondsThenGivesUp)
{
    ViewModelFixture fixture;
    // Holding the replies lets the test decide when each fan command is answered and with what.
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    // One held reply for each of the two fans.
    ASSERT_EQ(fixture.helper->held.size(), 2U);
    fixture.helper->held.pop_back(); // fan 1's reply never comes in this test

    // T: the first refusal because macOS still holds the fans.
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    // A reply changes the view model only through a main-thread job, so it has to be run first. No
    // time passes, so this moment is T.
    fixture.scheduler->settle();
    EXPECT_TRUE(viewModel.isHandingOffControl());
    // A pending hand-off is a state of its own; the refusal is not shown as an error while retries
    // go on.
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_EQ(viewModel.pendingUnlockFans(), std::set<int>{0});

    // The retry 0.75 s later evaluates again, without waiting for a tick.
    const std::size_t sent = fixture.helper->fanCommands.size();
    // The next tick is due only at two seconds, so the two new targets at 0.75 s can come only
    // from the retry.
    fixture.scheduler->advance(750ms);
    EXPECT_EQ(fixture.helper->fanCommands.size(), sent + 2);

    // T + 14.9 s: still handing off, and another retry is scheduled.
    fixture.scheduler->advance(14'150ms);
    // Ticks and the retry have piled up unanswered commands. Clearing them makes the next answer
    // belong to the command sent on the next line.
    fixture.helper->held.clear();
    // Choosing the same preset again evaluates at once and gives a fresh command to refuse without
    // moving time: 0.75 + 14.15 = 14.9 s after T.
    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    fixture.scheduler->settle();
    EXPECT_TRUE(viewModel.isHandingOffControl());
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_EQ(fixture.scheduler->activeTimers(), 2U); // the control timer and the retry

    // T + 15 s: the give-up message; no more retries.
    fixture.scheduler->advance(100ms);
    // Another 0.1 s makes exactly 15 s since the first refusal. The refusal at 14.9 s did not
    // start the window again.
    fixture.helper->held.clear();
    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    fixture.scheduler->settle();
    // Time alone does not end the hand-off here: a refusal that arrives once the 15 seconds are
    // over does.
    EXPECT_FALSE(viewModel.isHandingOffControl());
    EXPECT_EQ(viewModel.statusMessage(), giveUp);

    // One success for the one pending fan clears the message and the state.
    fixture.helper->held.clear();
    viewModel.selectProfileManually(ThermalProfile::dockedQuiet);
    // An answer without a text is a success. Fan 1 was never refused, so fan 0 is the only one
    // pending and its success is enough.
    ASSERT_TRUE(fixture.helper->answer(0));
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_TRUE(viewModel.pendingUnlockFans().empty());
    EXPECT_FALSE(viewModel.isHandingOffControl());
}

TEST(TavrixViewModel, TheHandOffLastsUntilEveryPendingFanSucceeds)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
    // Both fans get a target, and both are refused below, so the pending set holds two entries.
    viewModel.selectProfileManually(ThermalProfile::lapCool);
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    ASSERT_TRUE(fixture.helper->answer(1, pendingUnlock));
    fixture.scheduler->settle();
    ASSERT_EQ(viewModel.pendingUnlockFans(), (std::set<int>{0, 1}));

    // The retry sends new targets to both fans, which can now be answered differently.
    fixture.scheduler->advance(750ms);
    ASSERT_TRUE(fixture.helper->answer(0));
    fixture.scheduler->settle();
    EXPECT_TRUE(viewModel.isHandingOffControl());
    // A success takes only its own fan out of the set; the other keeps the hand-off going.
    EXPECT_EQ(viewModel.pendingUnlockFans(), std::set<int>{1});

    ASSERT_TRUE(fixture.helper->answer(1));
    fixture.scheduler->settle();
    EXPECT_FALSE(viewModel.isHandingOffControl());
    EXPECT_TRUE(viewModel.pendingUnlockFans().empty());
    // The retry timer goes with the last pending fan, or it would evaluate once more for nothing.
    EXPECT_EQ(fixture.scheduler->activeTimers(), 1U); // only the control timer
}

TEST(TavrixViewModel, OtherFanCommandFailuresEndTheHandOffAndShowTheirText)
{
    // Two connection errors and a refusal by the machine itself. None is the pending unlock text,
    // so waiting would not help and each has to be shown.
    for (const QString& message : {QStringLiteral("Could not connect to TavrixHelper."),
             QStringLiteral("Helper connection error: The connection was invalidated."),
             QString::fromStdString(SMCError::diagnosticUnlockRejected().description())}) {
        SCOPED_TRACE(message.toStdString());
        ViewModelFixture fixture;
        auto& viewModel = fixture.run(
            false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
        viewModel.selectProfileManually(ThermalProfile::lapCool);
        // The hand-off is started first by fan 0, so there is a state and a retry for the other
        // failure to end.
        ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
        fixture.scheduler->settle();
        ASSERT_TRUE(viewModel.isHandingOffControl());

        ASSERT_TRUE(fixture.helper->answer(1, message));
        fixture.scheduler->settle();
        EXPECT_FALSE(viewModel.isHandingOffControl());
        // The failure of fan 1 also drops fan 0 from the set: the hand-off ends for the machine,
        // not for one fan.
        EXPECT_TRUE(viewModel.pendingUnlockFans().empty());
        EXPECT_EQ(viewModel.statusMessage(), message);
        EXPECT_EQ(fixture.scheduler->activeTimers(), 1U); // the retry is cancelled

        // The other fan's success does not hide the refusal; the refused
        // fan's own success does.
        viewModel.selectProfileManually(ThermalProfile::lapCool);
        ASSERT_TRUE(fixture.helper->answer(0));
        fixture.scheduler->settle();
        // The view model remembers which fan was refused. Otherwise a working fan 0 would wipe out
        // the message about fan 1.
        EXPECT_EQ(viewModel.statusMessage(), message);
        ASSERT_TRUE(fixture.helper->answer(1));
        fixture.scheduler->settle();
        EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    }
}

TEST(TavrixViewModel, ChoosingAutoDuringTheHandOffCancelsTheRetryAtOnce)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    // Only fan 0 is answered now. The command to fan 1 stays open for the late refusal at the end.
    ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
    fixture.scheduler->settle();
    ASSERT_TRUE(viewModel.isHandingOffControl());
    const int restores = fixture.helper->restores;
    const std::size_t sent = fixture.helper->fanCommands.size();

    viewModel.selectProfileManually(ThermalProfile::auto_);
    EXPECT_FALSE(viewModel.isHandingOffControl());
    // The restore goes out with the choice itself, without waiting for the next tick.
    EXPECT_EQ(fixture.helper->restores, restores + 1);
    // This is when the retry would have fired, and no tick is due yet, so an unchanged count shows
    // that it was cancelled.
    fixture.scheduler->advance(750ms);
    EXPECT_EQ(fixture.helper->fanCommands.size(), sent);

    // A late refusal for a command sent before the choice is forgotten.
    ASSERT_TRUE(fixture.helper->answer(1, pendingUnlock));
    fixture.scheduler->settle();
    // The refusal belongs to a preset that is no longer chosen. Taking it as a new one would start
    // a hand-off while Auto has given the fans back.
    EXPECT_FALSE(viewModel.isHandingOffControl());
    EXPECT_TRUE(viewModel.pendingUnlockFans().empty());
}

TEST(TavrixViewModel, ATickDuringAPollChangesNothing)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.start(false); // the first poll is in flight
    // The queued background job is the first tick's poll; it stays there until settle().
    ASSERT_EQ(fixture.scheduler->backgroundJobs(), 1U);
    ASSERT_TRUE(viewModel.isRefreshing());
    ASSERT_EQ(viewModel.contextSnapshot()->powerSource, PowerSourceState::acPower);
    // Reads of the helper's state are counted because an early tick must not even ask for it.
    const int stateReads = fixture.helper->stateReads;

    // Unplugged, and the helper's state changed, while the poll runs.
    std::filesystem::remove_all(fixture.system.sysRoot() / "class" / "power_supply" / "AC");
    // The mains supply is gone and a discharging battery has taken its place, so any new look at
    // the tree would give battery.
    fixture.system.addPowerSupply("BAT0", "Battery", "", "Discharging");
    fixture.helper->state = HelperRegistrationState::requiresApproval;
    // One tick is called directly and one comes from the timer below. Passing false lets time go
    // by without running the poll.
    viewModel.tick();
    fixture.scheduler->advance(2s, false);
    EXPECT_EQ(viewModel.contextSnapshot()->powerSource, PowerSourceState::acPower);
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::enabled);
    EXPECT_EQ(fixture.helper->stateReads, stateReads);
    // Still one job: neither tick queued a second poll behind the running one.
    EXPECT_EQ(fixture.scheduler->backgroundJobs(), 1U);

    fixture.scheduler->settle();
    EXPECT_FALSE(viewModel.isRefreshing());
    // The checks follow without settling, because the tick itself reads the power source and the
    // helper's state; only the readings come with the poll.
    viewModel.tick();
    EXPECT_EQ(viewModel.contextSnapshot()->powerSource, PowerSourceState::battery);
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::requiresApproval);
}

TEST(TavrixViewModel, TheSimulatedStaleConnectionShowsItsMessageUntilRebound)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    ASSERT_EQ(viewModel.fans().size(), 2U);
    // A copy of the list while the connection is still good, to compare with after the polls have
    // failed.
    const auto fans = viewModel.fans();

    viewModel.setMockFaultPreset(MockFaultPreset::postSleepStale);
    fixture.scheduler->settle();
    const QString stale = QString::fromStdString(SMCError::staleConnection().description());
    EXPECT_EQ(viewModel.statusMessage(), stale);
    // Three more polls fail the same way. With the live driver the first of them would already
    // have been preceded by a rebind.
    fixture.scheduler->advance(6s); // the view model never rebinds the simulated driver itself
    EXPECT_EQ(viewModel.statusMessage(), stale);
    EXPECT_EQ(viewModel.fans(), fans); // the last telemetry stays

    ASSERT_TRUE(viewModel.mockDriver()->rebindConnection()); // the popover's "Rebind"
    // The rebind only repairs the connection. The message goes once a poll has succeeded, so a
    // tick is needed to start one.
    viewModel.tick();
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
}

TEST(TavrixViewModel, AStaleLiveConnectionIsReboundInTheBackgroundAndFallsBack)
{
    ViewModelFixture fixture;
    auto live = simulatedMachine(faultConfiguration(MockFaultPreset::postSleepStale));
    auto& viewModel = fixture.run(false, {}, live);
    EXPECT_EQ(viewModel.statusMessage(), QString::fromStdString(SMCError::staleConnection().description()));
    // A failed poll still hands the fans to the firmware, since there is no reading to control
    // them by.
    EXPECT_EQ(fixture.helper->restores, 1);
    EXPECT_FALSE(viewModel.reading().has_value());

    // The failed poll started a rebind in the background, so the next poll two seconds later works
    // again without help.
    fixture.scheduler->advance(2s);
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_TRUE(viewModel.reading().has_value());
}

TEST(TavrixViewModel, AWakeRebindsTheLiveDriverResetsTheSmootherAndTicks)
{
    ViewModelFixture fixture;
    auto live = simulatedMachine(faultConfiguration(MockFaultPreset::postSleepStale));
    // This fault preset starts with a stale handle. Rebinding first gives a healthy machine that
    // simulateSleep() can make stale later.
    ASSERT_TRUE(live->rebindConnection());
    auto& viewModel = fixture.run(false, {}, live);
    viewModel.selectProfileManually(ThermalProfile::lapCool);
    // The smoother needs an average from before the sleep, or the reset would leave nothing to
    // see.
    ASSERT_TRUE(viewModel.smoother().emaTemperature().has_value());

    live->simulateSleep(); // the handle is stale now
    Q_EMIT fixture.wake->systemDidWake();
    // The queues are run one at a time here, because settle() would hide the order of rebind,
    // reset and tick.
    fixture.scheduler->runMainJobs();
    ASSERT_EQ(fixture.scheduler->backgroundJobs(), 1U); // the rebind
    fixture.scheduler->runBackgroundJobs();
    // The finished rebind comes back as a main-thread job, which clears the smoother and starts
    // the poll.
    fixture.scheduler->runMainJobs();
    EXPECT_FALSE(viewModel.smoother().emaTemperature().has_value());
    // Old fan targets go as well as the average, so nothing commanded before the sleep shapes the
    // first target after it.
    EXPECT_TRUE(viewModel.smoother().lastCommandedRPMByFan().empty());
    EXPECT_TRUE(viewModel.isRefreshing());
    // The rebind came before the wake's tick, so its poll succeeds.
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    // The poll after the wake has evaluated the curve again and left one commanded speed for each
    // of the two fans.
    EXPECT_EQ(viewModel.smoother().lastCommandedRPMByFan().size(), 2U);

    // With the simulated driver a wake does nothing at all.
    ViewModelFixture simulated;
    simulated.run(true);
    Q_EMIT simulated.wake->systemDidWake();
    simulated.scheduler->runMainJobs();
    // Neither a rebind nor a tick is queued, in the background or on the main thread.
    EXPECT_EQ(simulated.scheduler->backgroundJobs(), 0U);
    EXPECT_EQ(simulated.scheduler->mainJobs(), 0U);
}

TEST(TavrixViewModel, StartUpChecksTheHelperOnlyWithoutTheSimulatedDriver)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.state = HelperRegistrationState::notRegistered; });
    EXPECT_EQ(fixture.helper->heartbeatStarts, 1);
    // The fake keeps the callback of the check instead of calling it, so the test can answer
    // later.
    ASSERT_EQ(fixture.helper->versionChecks.size(), 1U);
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::notRegistered);

    // The check's result is published and ticks at once.
    fixture.helper->state = HelperRegistrationState::enabled;
    // The result is handed over as the real check would do it and becomes visible only after the
    // main-thread job below.
    fixture.helper->versionChecks.front()(HelperRegistrationState::enabled);
    fixture.scheduler->runMainJobs();
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::enabled);
    // The tick that follows the result has started a new poll, well before the timer's next turn.
    EXPECT_TRUE(viewModel.isRefreshing());

    ViewModelFixture simulated;
    simulated.run(true);
    EXPECT_EQ(simulated.helper->heartbeatStarts, 0);
    EXPECT_TRUE(simulated.helper->versionChecks.empty());
}

TEST(TavrixViewModel, QuittingWithTheHelperNeverRegisteredStillRestoresSynchronouslyOnce)
{
    ViewModelFixture fixture;
    auto& viewModel =
        fixture.run(false, {}, {}, [](FakeHelperClient& helper) { helper.state = HelperRegistrationState::notFound; });
    // Each tick reads this state, so an unchanged count at the end shows that the loop has
    // stopped.
    const int stateReads = fixture.helper->stateReads;
    viewModel.handleApplicationWillTerminate();
    // The restore at quit does not depend on the registration state. It is synchronous because no
    // event loop will be left to take a reply.
    EXPECT_EQ(fixture.helper->synchronousRestores, 1);
    // While the helper was not found, the ticks in Auto sent it no ordinary restore.
    EXPECT_EQ(fixture.helper->restores, 0);
    EXPECT_EQ(fixture.helper->heartbeatStops, 1);

    // The loop and the wake notification are stopped.
    fixture.scheduler->advance(10s);
    // Time and a wake are both tried after the quit, as either could start the loop again.
    Q_EMIT fixture.wake->systemDidWake();
    fixture.scheduler->settle();
    EXPECT_EQ(fixture.helper->stateReads, stateReads);
    EXPECT_EQ(fixture.scheduler->activeTimers(), 0U);
}

TEST(TavrixViewModel, QuittingWithTheSimulatedDriverHandsItsFansBack)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    // The simulated fans have to be under manual control first, or there would be nothing to hand
    // back.
    ASSERT_TRUE(viewModel.mockDriver()->isManualBitmaskSet());
    viewModel.handleApplicationWillTerminate();
    EXPECT_FALSE(viewModel.mockDriver()->isManualBitmaskSet());
    // The simulated driver gives its own fans back, so the helper is left out at quit too.
    EXPECT_EQ(fixture.helper->synchronousRestores, 0);
}

TEST(TavrixViewModel, NothingDrivesTheFansAfterTheQuitsRestore)
{
    for (const bool mock : {true, false}) {
        SCOPED_TRACE(mock ? "simulated driver" : "helper");
        ViewModelFixture fixture;
        auto& viewModel = fixture.run(
            mock, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
        // Gives both variants driven fans before the quit. With the helper, the two replies also
        // stay open.
        viewModel.selectProfileManually(ThermalProfile::buildAI);
        if (!mock)
            viewModel.runReadinessCheck();     // still unanswered at quit, like the version check
        fixture.scheduler->advance(2s, false); // the timer's poll is in flight at quit
        ASSERT_EQ(fixture.scheduler->backgroundJobs(), 1U);

        viewModel.handleApplicationWillTerminate();
        // Counted after the quit has done its work, so any later rise comes from something that
        // was still on its way.
        const std::size_t sent = fixture.helper->fanCommands.size();
        const int stateReads = fixture.helper->stateReads;
        fixture.scheduler->settle(); // the poll comes back
        // Then a refusal of a target sent before the quit (which would
        // retry), and the late completions, which would tick.
        if (!mock) {
            // This refusal would normally start a hand-off with a retry 0.75 s later.
            ASSERT_TRUE(fixture.helper->answer(0, pendingUnlock));
            // Both late answers would normally tick. After the quit they may arrive, but must not
            // start the loop again.
            fixture.helper->versionChecks.front()(HelperRegistrationState::enabled);
            fixture.helper->readinessRequests.front()(ReadinessCheckResult{});
        }
        fixture.scheduler->settle();
        // Three seconds are longer than a retry at 0.75 s and a tick at 2 s, so either would have
        // shown itself.
        fixture.scheduler->advance(3s);

        EXPECT_FALSE(viewModel.mockDriver()->isManualBitmaskSet());
        EXPECT_EQ(fixture.helper->fanCommands.size(), sent);
        EXPECT_EQ(fixture.helper->stateReads, stateReads);
        EXPECT_EQ(fixture.scheduler->backgroundJobs(), 0U);
    }
}

TEST(TavrixViewModel, TheReadinessCheckFillsReadinessAndTicks)
{
    ViewModelFixture simulated;
    auto& local = simulated.run(true);
    // With the simulated driver the answer is there as soon as the call returns, so no job has to
    // be run before the checks.
    local.runReadinessCheck();
    ASSERT_TRUE(local.readiness().has_value());
    EXPECT_TRUE(local.readiness()->passed);
    EXPECT_EQ(local.readiness()->fanCount, 2);
    // The check ends with a tick, whose poll is now in flight.
    EXPECT_TRUE(local.isRefreshing());

    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false);
    viewModel.runReadinessCheck();
    ASSERT_EQ(fixture.helper->readinessRequests.size(), 1U);
    ReadinessCheckResult unreachable;
    // Only the message is filled in, as when the helper could not be asked at all.
    unreachable.message = "Could not connect to TavrixHelper.";
    // Calling the kept callback stands for the helper's reply; the result waits in the main-thread
    // queue until the next step.
    fixture.helper->readinessRequests.front()(unreachable);
    EXPECT_FALSE(viewModel.readiness().has_value()); // arrives as a main-thread job
    fixture.scheduler->runMainJobs();
    EXPECT_EQ(viewModel.readiness(), unreachable);
}

TEST(TavrixViewModel, InstallingTheHelperReportsFailuresAndAsksForApproval)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false, {}, {}, [](FakeHelperClient& helper) {
        helper.state = HelperRegistrationState::notRegistered;
        // The registration fails with a text, which the message shown to the user has to contain.
        helper.registrationResult = RegistrationError{QStringLiteral("Access denied")};
    });
    viewModel.installHelper();
    viewModel.installHelper(); // ignored while the first runs
    // Registration is not finished when installHelper() returns, which is why the second call
    // finds it running and is dropped.
    fixture.scheduler->settle();
    EXPECT_EQ(fixture.helper->registrations, 1);
    EXPECT_EQ(viewModel.statusMessage(), QStringLiteral("Couldn\u2019t enable helper: Access denied"));
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::notRegistered);
    // A failed registration needs no approval, so the settings page stays closed.
    EXPECT_EQ(fixture.openedHelperSettings, 0);

    // An empty result means success. The state afterwards is set apart from it, because a
    // registered helper may still wait for approval.
    fixture.helper->registrationResult = {};
    fixture.helper->stateAfterRegistration = HelperRegistrationState::requiresApproval;
    viewModel.installHelper();
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    EXPECT_EQ(viewModel.helperStatus(), HelperRegistrationState::requiresApproval);
    // The page is opened once, since only this second attempt ended in a state that needs the
    // user.
    EXPECT_EQ(fixture.openedHelperSettings, 1);
}

TEST(TavrixViewModel, FanCommandRepliesAfterTheViewModelIsGoneAreDropped)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(
        false, {}, {}, [](FakeHelperClient& helper) { helper.fanReply = FakeHelperClient::FanReply::hold; });
    viewModel.selectProfileManually(ThermalProfile::buildAI);
    // The copy has to be made before the reset: the fake and its own list go away with the view
    // model.
    auto held = fixture.helper->held; // the callbacks outlive the client
    fixture.viewModel.reset();
    // There is no expectation here. The test passes if neither callback touches the destroyed view
    // model, so both kinds of reply are tried.
    held.front().onError(pendingUnlock);
    held.back().onSuccess();
}

// MARK: - Settings and persistence

TEST(TavrixViewModel, AFreshInstallStartsWithTheFactorySettingsAndStoresNothing)
{
    // The mains supply in the fixture's tree is no setting, so the store starts out empty.
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    EXPECT_EQ(viewModel.autoSwitchConfig(), AutoSwitchConfig::applicationDefault());
    EXPECT_EQ(viewModel.curveProfiles().size(), 5U);
    EXPECT_EQ(viewModel.fanSpeedDisplayUnit(), FanSpeedDisplayUnit::percent);
    EXPECT_EQ(viewModel.selectedSettingsTab(), SettingsTab::rules);
    EXPECT_EQ(viewModel.mockFaultPreset(), MockFaultPreset::normal);
    // Checked after a poll has been applied, so running the loop must not write anything either.
    EXPECT_FALSE(std::filesystem::exists(fixture.settingsFolder));
}

TEST(TavrixViewModel, AddingARuleTrimsItsNamesAppendsItAndStoresTheConfiguration)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    const std::size_t before = viewModel.autoSwitchConfig().appRules.size();

    // Four values go in and the rule comes out with five fields: isEnabled is not passed and is
    // true for a new rule.
    viewModel.addAppRule(
        QStringLiteral("  Xcode \n"), QStringLiteral(" com.apple.dt.Xcode"), ThermalProfile::buildAI, false);
    const auto& rules = viewModel.autoSwitchConfig().appRules;
    ASSERT_EQ(rules.size(), before + 1);
    const AppRule& added = rules.back();
    EXPECT_EQ(added.displayName, "Xcode");
    EXPECT_EQ(added.bundleIdentifier, "com.apple.dt.Xcode");
    EXPECT_EQ(added.targetProfile, ThermalProfile::buildAI);
    EXPECT_TRUE(added.isEnabled);
    EXPECT_FALSE(added.matchWhenRunningInBackground);
    // The built-in Xcode rule stays in front of it.
    EXPECT_EQ(rules.front().bundleIdentifier, "com.apple.dt.Xcode");
    // The whole configuration is compared, so storing the new rule must not lose the other
    // settings.
    EXPECT_EQ(fixture.storage().loadAutoSwitchConfig(), viewModel.autoSwitchConfig());

    // Blank names change nothing and store nothing.
    const std::string stored = contents(fixture.settingsFolder / SettingsStorage::autoSwitchConfigKey);
    // With the file gone, writing it again would show, even if the text were the same as before.
    std::filesystem::remove(fixture.settingsFolder / SettingsStorage::autoSwitchConfigKey);
    viewModel.addAppRule(QStringLiteral("   "), QStringLiteral("com.example.app"), ThermalProfile::lapCool, true);
    // Each of the two calls leaves a different name blank, so both names have to be checked.
    viewModel.addAppRule(QStringLiteral("Example"), QStringLiteral("\t\n"), ThermalProfile::lapCool, true);
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules.size(), before + 1);
    EXPECT_FALSE(std::filesystem::exists(fixture.settingsFolder / SettingsStorage::autoSwitchConfigKey));
    EXPECT_FALSE(stored.empty());
}

TEST(TavrixViewModel, RemovingARuleStoresTheConfigurationEvenWhenNothingMatched)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    // Kept by value, because the view model's own list changes below.
    const auto rules = viewModel.autoSwitchConfig().appRules;
    const auto file = fixture.settingsFolder / SettingsStorage::autoSwitchConfigKey;

    // No rule has a fresh random id, so the list stays as it is and only the writing of the file
    // is left to see.
    viewModel.removeAppRule(UUID::random());
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules, rules);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(fixture.storage().loadAutoSwitchConfig(), viewModel.autoSwitchConfig());

    viewModel.removeAppRule(rules[1].id());
    // The expected list is made by taking out the same position by hand, which fixes both the
    // missing rule and the order of the rest.
    auto expected = rules;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules, expected);
    EXPECT_EQ(fixture.storage().loadAutoSwitchConfig().appRules, expected);
}

TEST(TavrixViewModel, TogglingAndRetargetingARuleStoresItAndLeavesTheOthers)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    const auto rules = viewModel.autoSwitchConfig().appRules;
    // The third rule is picked by its id, and the edits below reach it through text alone.
    const QString id = QString::fromStdString(rules[2].id().uuidString());

    bool done = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &viewModel, "setAppRuleEnabled", Q_RETURN_ARG(bool, done), Q_ARG(QString, id), Q_ARG(bool, false)));
    EXPECT_TRUE(done);
    ASSERT_TRUE(QMetaObject::invokeMethod(&viewModel, "setAppRuleTargetProfile", Q_RETURN_ARG(bool, done),
        Q_ARG(QString, id), Q_ARG(QString, QStringLiteral("buildAI"))));
    EXPECT_TRUE(done);
    auto expected = rules;
    expected[2].isEnabled = false;
    expected[2].targetProfile = ThermalProfile::buildAI;
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules, expected);
    EXPECT_EQ(fixture.storage().loadAutoSwitchConfig().appRules, expected);

    // An unknown preset or id changes nothing.
    ASSERT_TRUE(QMetaObject::invokeMethod(&viewModel, "setAppRuleTargetProfile", Q_RETURN_ARG(bool, done),
        Q_ARG(QString, id), Q_ARG(QString, QStringLiteral("turbo"))));
    // The refusal overwrites the true left by the call before, and the comparison below shows that
    // the earlier profile is kept.
    EXPECT_FALSE(done);
    viewModel.setAppRuleEnabled(UUID::random(), true);
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules, expected);
}

TEST(TavrixViewModel, StoredChoicesComeBackAtTheNextLaunch)
{
    ViewModelFixture fixture;
    FanCurveProfile edited = FanCurveProfile::defaultPreset(ThermalProfile::custom);
    // Marks the curve as edited, so the factory curve coming back would fail the comparison.
    edited.softAcousticCeilingPercent = 42;
    {
        // Limits the reference to the first launch; the second run() destroys the view model
        // behind it.
        auto& viewModel = fixture.run(true);
        viewModel.setFanSpeedDisplayUnit(FanSpeedDisplayUnit::rpm);
        viewModel.setCurveProfile(ThermalProfile::custom, edited);
        viewModel.setAutoSwitchConfig(acPowerUses(ThermalProfile::lapCool));
        viewModel.selectProfileManually(ThermalProfile::buildAI); // not stored
        viewModel.setSelectedSettingsTab(SettingsTab::system);    // not stored
    }
    EXPECT_EQ(contents(fixture.settingsFolder / SettingsStorage::fanSpeedDisplayUnitKey), "rpm");

    // Only the settings folder links the two launches, as the fakes are made anew.
    auto& nextLaunch = fixture.run(true);
    EXPECT_EQ(nextLaunch.fanSpeedDisplayUnit(), FanSpeedDisplayUnit::rpm);
    EXPECT_EQ(nextLaunch.curveProfiles().at(ThermalProfile::custom), edited);
    EXPECT_EQ(nextLaunch.autoSwitchConfig(), acPowerUses(ThermalProfile::lapCool));
    EXPECT_EQ(nextLaunch.manualPin(), std::nullopt);
    // The pin on buildAI is forgotten, so the stored configuration chooses lapCool for mains
    // power.
    EXPECT_EQ(nextLaunch.selectedProfile(), ThermalProfile::lapCool);
    EXPECT_EQ(nextLaunch.selectedSettingsTab(), SettingsTab::rules);
}

TEST(TavrixViewModel, WritingTheFaultPresetReconfiguresResetsAndTicksEveryTime)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    // Fills the smoother, so that its being empty after the next write shows the reset.
    viewModel.selectProfileManually(ThermalProfile::lapCool);
    ASSERT_TRUE(viewModel.smoother().emaTemperature().has_value());

    viewModel.setMockFaultPreset(MockFaultPreset::normal); // the same value
    EXPECT_FALSE(viewModel.smoother().emaTemperature().has_value());
    // Writing the value it already has still starts a poll.
    EXPECT_TRUE(viewModel.isRefreshing());
    fixture.scheduler->settle();

    for (MockFaultPreset preset : allMockFaultPresets) {
        viewModel.setMockFaultPreset(preset);
        // Compared before settling: the faults change inside the setter, ahead of the poll.
        EXPECT_EQ(viewModel.mockDriver()->faults(), faultConfiguration(preset)) << rawValue(preset);
        fixture.scheduler->settle();
    }
}

TEST(MockFaultPreset, TextValuesAndConfigurations)
{
    struct Case {
        MockFaultPreset preset;
        const char* text;
        MockFaultConfiguration faults;
    };
    // Each fault sets one flag and normal sets none. macOSOverride differs in a number as well,
    // with 650 where the others have 600.
    const Case cases[] = {
        {MockFaultPreset::normal, "Normal", MockFaultConfiguration(false, false, false, false, false, 600, 0)},
        {MockFaultPreset::macOSOverride, "macOS Override",
            MockFaultConfiguration(false, true, false, false, false, 650, 0)},
        {MockFaultPreset::siriHijack, "Siri Hijack", MockFaultConfiguration(false, false, false, false, true, 600, 0)},
        {MockFaultPreset::postSleepStale, "Stale Post-Sleep",
            MockFaultConfiguration(false, false, false, true, false, 600, 0)},
        {MockFaultPreset::ftstRejected, "Ftst Rejected",
            MockFaultConfiguration(false, false, true, false, false, 600, 0)},
        {MockFaultPreset::fanlessAir, "Fanless Air (FNum=0)",
            MockFaultConfiguration(true, false, false, false, false, 600, 0)},
    };
    // The loop uses one index for both lists, so differing lengths have to stop the test. It also
    // means that a new preset needs a row here.
    ASSERT_EQ(std::size(cases), allMockFaultPresets.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allMockFaultPresets[i], cases[i].preset);
        EXPECT_EQ(rawValue(cases[i].preset), cases[i].text);
        // The text has to lead back to the same preset, as that is how a value written by the
        // interface is read.
        EXPECT_EQ(mockFaultPresetFromRawValue(cases[i].text), cases[i].preset);
        EXPECT_EQ(faultConfiguration(cases[i].preset), cases[i].faults) << cases[i].text;
    }
    // Letter case counts: "Normal" is the text value, while "normal" is only the enumerator's
    // name.
    EXPECT_EQ(mockFaultPresetFromRawValue("normal"), std::nullopt);
}

// MARK: - What the interface and the headless output see

TEST(TavrixViewModel, TheStateLineIsWhatQtWritesForTheObservableValuesAsTheyChange)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.start(true);
    // Kept for the whole test, since its memory of earlier values is what could produce an
    // outdated line.
    ViewStateLine line;
    const auto expectSameAsQt = [&](const char* when) {
        // Qt's writer is the reference, so key order, number format and escaping have to agree as
        // well as the values.
        const QByteArray qt =
            QJsonDocument(ViewStateJSON::observableProperties(viewModel)).toJson(QJsonDocument::Compact);
        EXPECT_EQ(line.next(viewModel).toStdString(), qt.toStdString()) << when;
    };
    expectSameAsQt("before the first poll");
    fixture.scheduler->settle();
    expectSameAsQt("after the first poll");
    fixture.scheduler->advance(2s);
    expectSameAsQt("a poll later");

    // Values kept from line to line are written afresh once they change.
    FanCurveTable curves = viewModel.curveProfiles();
    // A fraction shows that the number is not rounded to a whole percent on the way.
    curves.at(ThermalProfile::lapCool).softAcousticCeilingPercent = 55.5;
    viewModel.setCurveProfiles(curves);
    AutoSwitchConfig config = viewModel.autoSwitchConfig();
    config.acPowerProfile = ThermalProfile::buildAI;
    viewModel.setAutoSwitchConfig(config);
    ASSERT_TRUE(viewModel.setProperty("fanSpeedDisplayUnit", QStringLiteral("rpm")));
    expectSameAsQt("after edits");
    // Looks for the edit itself, which a comparison of two lines that both lack it would miss.
    EXPECT_TRUE(line.next(viewModel).contains("\"softAcousticCeilingPercent\":55.5"));
    fixture.scheduler->advance(2s);
    expectSameAsQt("a poll after the edits");
}

TEST(TavrixViewModel, EveryObservablePropertyIsPublishedUnderItsName)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.start(true);
    const QJsonObject before = ViewStateJSON::observableProperties(viewModel);
    for (const char* name : {"selectedProfile", "manualPin", "selectedSettingsTab", "fanSpeedDisplayUnit",
             "autoSwitchConfig", "curveProfiles", "isUsingMockDriver", "mockFaultPreset", "capability", "reading",
             "fans", "contextSnapshot", "autoSwitchDecision", "readiness", "helperStatus", "statusMessage",
             "isHandingOffControl", "activeCurveProfile"})
        EXPECT_TRUE(before.contains(QLatin1String(name))) << name;
    // Null and not absent: a reader of the state finds the key from the start.
    EXPECT_EQ(before.value(QStringLiteral("capability")), QJsonValue::Null);
    EXPECT_EQ(before.value(QStringLiteral("isUsingMockDriver")), true);
    EXPECT_EQ(before.value(QStringLiteral("fanSpeedDisplayUnit")), QStringLiteral("percent"));
    EXPECT_EQ(
        before.value(QStringLiteral("contextSnapshot"))[QStringLiteral("powerSource")], QStringLiteral("acPower"));

    int readingNotifications = 0;
    int fansNotifications = 0;
    int applied = 0;
    // Connected before settle(), so that the first poll's notifications are counted.
    QObject::connect(&viewModel, &TavrixViewModel::readingChanged, [&] { ++readingNotifications; });
    QObject::connect(&viewModel, &TavrixViewModel::fansChanged, [&] { ++fansNotifications; });
    QObject::connect(&viewModel, &TavrixViewModel::pollApplied, [&] { ++applied; });
    fixture.scheduler->settle();
    EXPECT_EQ(readingNotifications, 1);
    EXPECT_EQ(fansNotifications, 1);
    EXPECT_EQ(applied, 1);
    // The second poll is applied like the first, which raises applied to 2, but equal fans are not
    // announced again.
    fixture.scheduler->advance(2s);
    EXPECT_EQ(fansNotifications, 1); // unchanged fans do not notify
    EXPECT_EQ(applied, 2);

    // Taken again after the polls, because before is a snapshot and does not follow the view
    // model.
    const QJsonObject after = ViewStateJSON::observableProperties(viewModel);
    EXPECT_EQ(after.value(QStringLiteral("capability"))[QStringLiteral("fanCount")], 2);
    EXPECT_EQ(after.value(QStringLiteral("fans")).toArray().size(), 2);
    EXPECT_EQ(after.value(QStringLiteral("reading"))[QStringLiteral("socAverageCelsius")], 55.0);
    EXPECT_EQ(
        after.value(QStringLiteral("autoSwitchDecision"))[QStringLiteral("reason")], QStringLiteral("On AC power"));
    EXPECT_EQ(after.value(QStringLiteral("helperStatus")), QStringLiteral("enabled"));
    EXPECT_EQ(after.value(QStringLiteral("statusMessage")), QJsonValue::Null);
    // The enumerator is auto_ since auto is a C++ keyword; the published text has no underscore.
    EXPECT_EQ(after.value(QStringLiteral("activeCurveProfile"))[QStringLiteral("profile")], QStringLiteral("auto"));

    // The interface writes through the same properties.
    ASSERT_TRUE(viewModel.setProperty("fanSpeedDisplayUnit", QStringLiteral("rpm")));
    EXPECT_EQ(viewModel.fanSpeedDisplayUnit(), FanSpeedDisplayUnit::rpm);
    ASSERT_TRUE(viewModel.setProperty("mockFaultPreset", QStringLiteral("Fanless Air (FNum=0)")));
    EXPECT_EQ(viewModel.mockFaultPreset(), MockFaultPreset::fanlessAir);

    // It reads typed values: records as value types, lists as models.
    AutoSwitchConfig config = viewModel.autoSwitchConfig();
    // Changed from its default so that the record read below can be told from an untouched one.
    config.acPowerProfile = ThermalProfile::buildAI;
    viewModel.setAutoSwitchConfig(config);
    const auto configValue = viewModel.property("autoSwitchConfig").value<AutoSwitchConfigValue>();
    EXPECT_EQ(configValue.acPowerProfile, QStringLiteral("buildAI"));
    EXPECT_TRUE(configValue.isEnabled);
    const auto readingValue = viewModel.property("reading").value<ReadingValue>();
    // An absent reading would still convert to a ReadingValue, so the flag is checked before its
    // numbers.
    EXPECT_TRUE(readingValue.isPresent);
    EXPECT_EQ(readingValue.socAverageCelsius, 55.0);
    EXPECT_EQ(readingValue.overrideState, QStringLiteral("none"));
    EXPECT_TRUE(viewModel.property("capability").value<CapabilityValue>().isPresent);
    auto* fanModel = viewModel.property("fans").value<FanListModel*>();
    ASSERT_NE(fanModel, nullptr);
    EXPECT_EQ(fanModel->rowCount(), 2);
    auto* ruleModel = viewModel.property("appRules").value<AppRuleListModel*>();
    ASSERT_NE(ruleModel, nullptr);
    // The model of the rules has to show the same number of rows as the configuration behind it.
    EXPECT_EQ(static_cast<std::size_t>(ruleModel->rowCount()), viewModel.autoSwitchConfig().appRules.size());
    EXPECT_EQ(viewModel.property("manualPin").toString(), QString());

    // And calls the operations with presets and ids as text.
    bool done = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &viewModel, "selectProfileManually", Q_RETURN_ARG(bool, done), Q_ARG(QString, QStringLiteral("dockedQuiet"))));
    EXPECT_TRUE(done);
    EXPECT_EQ(viewModel.manualPin(), ThermalProfile::dockedQuiet);
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &viewModel, "selectProfileManually", Q_RETURN_ARG(bool, done), Q_ARG(QString, QStringLiteral("Quiet"))));
    // done was true from the accepted call, so the refusal really wrote false.
    EXPECT_FALSE(done);
    EXPECT_EQ(viewModel.manualPin(), ThermalProfile::dockedQuiet);

    const std::size_t rules = viewModel.autoSwitchConfig().appRules.size();
    ASSERT_TRUE(QMetaObject::invokeMethod(&viewModel, "addAppRule", Q_RETURN_ARG(bool, done),
        Q_ARG(QString, QStringLiteral("Blender")), Q_ARG(QString, QStringLiteral("org.blender.Blender")),
        Q_ARG(QString, QStringLiteral("turbo")), Q_ARG(bool, true)));
    EXPECT_FALSE(done);
    ASSERT_TRUE(QMetaObject::invokeMethod(&viewModel, "addAppRule", Q_RETURN_ARG(bool, done),
        Q_ARG(QString, QStringLiteral("Blender")), Q_ARG(QString, QStringLiteral("org.blender.Blender")),
        Q_ARG(QString, QStringLiteral("buildAI")), Q_ARG(bool, true)));
    EXPECT_TRUE(done);
    // Exactly one rule more after two attempts: the one with the unknown preset left no trace.
    ASSERT_EQ(viewModel.autoSwitchConfig().appRules.size(), rules + 1);
    // The id is read from the end of the list, where new rules go, and lowered to show that the
    // case of its letters does not matter.
    const QString id = QString::fromStdString(viewModel.autoSwitchConfig().appRules.back().id().uuidString()).toLower();
    ASSERT_TRUE(QMetaObject::invokeMethod(&viewModel, "removeAppRule", Q_RETURN_ARG(bool, done), Q_ARG(QString, id)));
    EXPECT_TRUE(done);
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules.size(), rules);
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &viewModel, "removeAppRule", Q_RETURN_ARG(bool, done), Q_ARG(QString, QStringLiteral("not-an-id"))));
    EXPECT_FALSE(done);
}

TEST(TavrixViewModel, OnlyTheExactSwitchSelectsTheSimulatedDriver)
{
    // Each refused list differs in one way: the switch is missing, carries a value, or is written
    // in capitals. Only the whole argument, letter for letter, counts.
    EXPECT_TRUE(TavrixViewModel::argumentsRequestMockDriver({QStringLiteral("Tavrix"), QStringLiteral("--mock-smc")}));
    EXPECT_FALSE(TavrixViewModel::argumentsRequestMockDriver({QStringLiteral("Tavrix")}));
    EXPECT_FALSE(
        TavrixViewModel::argumentsRequestMockDriver({QStringLiteral("Tavrix"), QStringLiteral("--mock-smc=1")}));
    EXPECT_FALSE(TavrixViewModel::argumentsRequestMockDriver({QStringLiteral("Tavrix"), QStringLiteral("--MOCK-SMC")}));
}

// MARK: - On the SMC simulator service

TEST(TavrixViewModel, ReadsTheSimulatorThroughTheLiveDriverAndRecoversFromItsSleep)
{
    // Declared before the fixture and so destroyed after it, which keeps the simulator running as
    // long as the view model holds its driver.
    tavrix::testing::Simulator simulator;
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(false, {}, std::shared_ptr<SMCDriverProtocol>(simulator.driver(false)));
    ASSERT_EQ(viewModel.statusMessage(), std::nullopt);
    ASSERT_EQ(viewModel.fans().size(), 2U);
    EXPECT_EQ(viewModel.capability()->fanCount, 2);

    viewModel.selectProfileManually(ThermalProfile::buildAI);
    // The start in Auto sent no targets, so these two all belong to buildAI and the loop may check
    // the whole list.
    ASSERT_EQ(fixture.helper->fanCommands.size(), 2U);
    for (const auto& command : fixture.helper->fanCommands) {
        // The fan index doubles as the position in the list here, with two fans numbered 0 and 1.
        const FanInfo& fan = viewModel.fans()[static_cast<std::size_t>(command.fanIndex)];
        EXPECT_GE(command.rpm, fan.minRPM);
        EXPECT_LE(command.rpm, fan.maxRPM);
        ASSERT_TRUE(command.acousticCeiling.has_value());
        // The target has to respect the ceiling sent with it as well as the fan's own range.
        EXPECT_LE(command.rpm, *command.acousticCeiling);
    }

    // The machine sleeps without a wake notification reaching us: the next
    // poll finds the handle stale, hands the fans back and rebinds.
    simulator.ctl("sleep");
    // buildAI is pinned, so its ticks send targets and no restores. Any rise from here is a
    // fallback.
    const int restores = fixture.helper->restores;
    fixture.scheduler->advance(2s);
    EXPECT_EQ(viewModel.statusMessage(), QString::fromStdString(SMCError::staleConnection().description()));
    // The failed poll gave the fans back once. The rebind that it started makes the next poll, two
    // seconds later, succeed.
    EXPECT_EQ(fixture.helper->restores, restores + 1);
    fixture.scheduler->advance(2s);
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);

    // With the wake notification the rebind comes first: no stale poll.
    simulator.ctl("sleep");
    Q_EMIT fixture.wake->systemDidWake();
    // No time has to pass: the notification itself leads to the rebind and then to a poll on the
    // new handle.
    fixture.scheduler->settle();
    EXPECT_EQ(viewModel.statusMessage(), std::nullopt);
    // The count has not moved since the first sleep, so no poll failed and the fans were not given
    // up in between.
    EXPECT_EQ(fixture.helper->restores, restores + 1);
}
