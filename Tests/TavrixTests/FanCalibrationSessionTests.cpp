// The fan calibration in the application: the System tab's rules for its
// row, the session that starts it and follows it, and the control loop
// leaving the fans to it while it runs.
#include "Tavrix/Core/ControlLoop.h"
#include "Tavrix/Core/FanCalibrationSession.h"
#include "Tavrix/Presentation/SystemTabPresenter.h"

#include "Support/EventLoopWait.h"
#include "Support/FakeHelperClient.h"
#include "Support/ManualScheduler.h"
#include "Support/QStringPrinter.h"
#include "Support/SystemFixture.h"

#include <gtest/gtest.h>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::FakeHelperClient;
using tavrix::testing::waitUntil;
using State = FanCalibrationStatus::State;
using Helper = HelperRegistrationState;

namespace {

TEST(FanCalibrationPresenter, TheRowFollowsWhatTheHelperSays)
{
    const QString offer = QStringLiteral(
        "Fans are only read until they are calibrated. Calibrating runs each fan from full speed down to a stop "
        "and back up, about two minutes; the fans are loud meanwhile.");
    const struct {
        const char* name;
        Helper helper;
        std::optional<FanCalibrationStatus> status;
        bool shows, canStart, progress;
        double fraction;
        QString caption;
        bool warning;
    } cases[] = {
        {"not asked yet", Helper::enabled, std::nullopt, false, false, false, 0, {}, false},
        {"nothing to calibrate", Helper::enabled, FanCalibrationStatus{State::unavailable, 0, {}, {}}, false, false,
            false, 0, {}, false},
        {"helper not enabled", Helper::notRegistered, FanCalibrationStatus{State::uncalibrated, 0, {}, {}}, false, true,
            false, 0, offer, false},
        {"uncalibrated", Helper::enabled, FanCalibrationStatus{State::uncalibrated, 0, {}, {}}, true, true, false, 0,
            offer, false},
        {"stored tables refused", Helper::enabled,
            FanCalibrationStatus{State::uncalibrated, 0, {}, QStringLiteral("The calibration file F is damaged.")},
            true, true, false, 0, QStringLiteral("The calibration file F is damaged. ") + offer, true},
        {"calibrated", Helper::enabled, FanCalibrationStatus{State::calibrated, 0, {}, {}}, true, true, false, 0,
            QStringLiteral("The fans are calibrated. Calibrate again after changing or cleaning a fan."), false},
        {"starting", Helper::enabled, FanCalibrationStatus{State::running, 0, {}, {}}, true, false, true, 0,
            QStringLiteral("Starting the calibration\u2026"), false},
        {"running", Helper::enabled,
            FanCalibrationStatus{State::running, 0.42, QStringLiteral("pwm2: duty 143: 1320 RPM"), {}}, true, false,
            true, 0.42, QStringLiteral("Calibrating\u2026 pwm2: duty 143: 1320 RPM"), false},
        {"a fraction out of range", Helper::enabled, FanCalibrationStatus{State::running, 7, {}, {}}, true, false, true,
            1, QStringLiteral("Starting the calibration\u2026"), false},
        {"succeeded", Helper::enabled,
            FanCalibrationStatus{
                State::succeeded, 1, QStringLiteral("pwm1: calibrated"), QStringLiteral("Calibrated pwm1, pwm2.")},
            true, true, false, 0, QStringLiteral("Calibrated pwm1, pwm2."), false},
        {"failed", Helper::enabled,
            FanCalibrationStatus{State::failed, 1, {},
                QStringLiteral("The calibration was stopped. Every fan was handed back as it was found.")},
            true, true, false, 0,
            QStringLiteral("The calibration was stopped. Every fan was handed back as it was found."), true},
        {"stopped by a temperature", Helper::enabled,
            FanCalibrationStatus{State::failed, 1, QStringLiteral("pwm1: duty 111: 1277 RPM"),
                QStringLiteral("The calibration stopped: k10temp \u201cTctl\u201d reached 66.5 \u00b0C (limit 65 "
                               "\u00b0C). Every fan was handed back as it was found.")},
            true, true, false, 0,
            QStringLiteral("The calibration stopped: k10temp \u201cTctl\u201d reached 66.5 \u00b0C (limit 65 \u00b0C). "
                           "Every fan was handed back as it was found."),
            true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemTabPresenter::showsCalibration(c.helper, c.status), c.shows) << c.name;
        EXPECT_EQ(SystemTabPresenter::canCalibrate(c.status), c.canStart) << c.name;
        EXPECT_EQ(SystemTabPresenter::showsCalibrationProgress(c.status), c.progress) << c.name;
        EXPECT_EQ(SystemTabPresenter::calibrationProgress(c.status), c.fraction) << c.name;
        EXPECT_EQ(SystemTabPresenter::calibrationCaption(c.status), c.caption) << c.name;
        EXPECT_EQ(SystemTabPresenter::calibrationCaptionIsWarning(c.status), c.warning) << c.name;
    }
    EXPECT_EQ(SystemTabPresenter::calibrateButtonText(), QStringLiteral("Calibrate\u2026"));
}

struct SessionFixture {
    FakeHelperClient helper;
    FanCalibrationSession session{helper, 1ms};
    std::vector<bool> running;

    SessionFixture()
    {
        QObject::connect(&session, &FanCalibrationSession::runningChanged, [this](bool r) { running.push_back(r); });
    }
    // Answers the next query the session's timer sends.
    void answerNextQuery(Result<FanCalibrationStatus, QString> answer)
    {
        const auto asked = helper.calibrationQueries.size();
        ASSERT_TRUE(waitUntil([&] { return helper.calibrationQueries.size() > asked; }));
        helper.calibrationQueries.back()(std::move(answer));
    }
};

TEST(FanCalibrationSession, StartsFollowsAndStopsAskingOnceItHasEnded)
{
    SessionFixture fixture;
    fixture.session.start();
    ASSERT_EQ(fixture.helper.calibrationStarts.size(), 1u);
    EXPECT_TRUE(fixture.session.isRunning()) << "shown at once, before the helper answers";
    fixture.session.start();
    EXPECT_EQ(fixture.helper.calibrationStarts.size(), 1u) << "one at a time";
    fixture.helper.calibrationStarts[0](std::nullopt);

    fixture.answerNextQuery(FanCalibrationStatus{State::running, 0.5, QStringLiteral("pwm1: duty 127: 900 RPM"), {}});
    EXPECT_EQ(fixture.session.status()->fraction, 0.5);
    const FanCalibrationStatus done{State::succeeded, 1, {}, QStringLiteral("Calibrated pwm1.")};
    fixture.answerNextQuery(done);
    EXPECT_EQ(fixture.session.status(), done);
    EXPECT_EQ(fixture.running, (std::vector{true, false}));

    // Nothing more is asked once it has ended.
    const auto asked = fixture.helper.calibrationQueries.size();
    EXPECT_FALSE(waitUntil([&] { return fixture.helper.calibrationQueries.size() > asked; }, 200ms));
}

TEST(FanCalibrationSession, ARefusalOrALostHelperEndsItWithTheReason)
{
    SessionFixture refused;
    refused.session.start();
    refused.helper.calibrationStarts[0](QStringLiteral("A fan calibration is already running."));
    ASSERT_TRUE(refused.session.status());
    EXPECT_EQ(refused.session.status()->state, State::failed);
    EXPECT_EQ(refused.session.status()->message, QStringLiteral("A fan calibration is already running."));
    EXPECT_EQ(refused.running, (std::vector{true, false}));

    SessionFixture lost;
    lost.session.start();
    lost.helper.calibrationStarts[0](std::nullopt);
    lost.answerNextQuery(QStringLiteral("Could not connect to TavrixHelper."));
    EXPECT_EQ(lost.session.status()->state, State::failed);
    EXPECT_EQ(lost.session.status()->message, QStringLiteral("Could not connect to TavrixHelper."));

    // Asked while none runs, an unreachable helper leaves nothing to show.
    SessionFixture idle;
    idle.session.refresh();
    ASSERT_EQ(idle.helper.calibrationQueries.size(), 1u);
    idle.helper.calibrationQueries[0](FanCalibrationStatus{State::uncalibrated, 0, {}, {}});
    EXPECT_EQ(idle.session.status()->state, State::uncalibrated);
    idle.session.refresh();
    idle.helper.calibrationQueries[1](QStringLiteral("Could not connect to TavrixHelper."));
    EXPECT_FALSE(idle.session.status());
}

TEST(FanCalibrationSession, TheControlLoopLeavesTheFansToARunningCalibration)
{
    tavrix::testing::SystemFixture system;
    system.addPowerSupply("AC", "Mains", "1");
    ControlSettings settings;
    settings.manualPin = ThermalProfile::lapCool;
    ControlLoop::Dependencies dependencies;
    auto fake = std::make_unique<FakeHelperClient>();
    FakeHelperClient* helper = fake.get();
    dependencies.helperClient = std::move(fake);
    auto manual = std::make_unique<tavrix::testing::ManualScheduler>();
    auto* scheduler = manual.get();
    dependencies.scheduler = std::move(manual);
    auto driver = ControlLoop::makeStandardMockDriver();
    dependencies.liveReadDriver = driver;
    SystemContextMonitor::Sources sources;
    sources.sysRoot = system.sysRoot();
    sources.procRoot = system.procRoot();
    dependencies.contextMonitor = std::make_unique<SystemContextMonitor>(std::move(sources));
    ControlLoop loop(settings, std::move(dependencies));
    loop.start();
    scheduler->settle();
    loop.applyManualPin();
    ASSERT_EQ(helper->fanCommands.size(), 2u);
    const int restores = helper->restores;

    loop.fanCalibration().start();
    helper->calibrationStarts.at(0)(std::nullopt);
    loop.tick();
    scheduler->settle();
    EXPECT_EQ(helper->fanCommands.size(), 2u) << "no targets while it runs";
    EXPECT_EQ(helper->restores, restores) << "the calibration hands the fans back itself";

    ASSERT_TRUE(waitUntil([&] { return !helper->calibrationQueries.empty(); }));
    helper->calibrationQueries.back()(FanCalibrationStatus{State::succeeded, 1, {}, QStringLiteral("Calibrated.")});
    scheduler->settle();
    EXPECT_GT(helper->fanCommands.size(), 2u) << "the curve drives the fans again";
}

} // namespace
