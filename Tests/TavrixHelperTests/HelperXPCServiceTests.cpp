/*
 * Drives the fan-control service through its public calls and checks each reply against what
 * reached the hardware side. The service and a failsafe controller share one driver, so a test can
 * send a command through the service and then read the failsafe's policy, the driver's counters or
 * the fan state. The driver is a scripted one in most tests, and otherwise the live driver on a
 * simulated SMC or on a file tree of the kernel's fan attributes. Time comes from a manual clock
 * that tests advance by hand, except in the timer test, which runs on real time.
 */
#include "TavrixHelper/HelperXPCService.h"

#include "AppleSMCFixture.h"
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Simulation/InProcessSMCUserClient.h"
#include "SMCBridge/Simulation/SimulatedSMCDevice.h"
#include "ScriptedDriver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using testing::faults;
using testing::ManualClock;
using testing::ScriptedDriver;

class FakeValidator final : public ClientValidating {
public:
    bool isAuthorized(const AuditToken& token, std::string_view teamIdentifier) const override
    {
        // The method is const in the interface, so the team it was asked about is kept in a
        // mutable field for the test to read afterwards.
        lastTeam = std::string(teamIdentifier);
        return token.pid() == acceptedPid;
    }
    // Matches the first argument of the token that the acceptance test expects to be let in; the
    // token made with 1 there is refused.
    pid_t acceptedPid = 4242;
    mutable std::string lastTeam;
};

struct FanReply {
    bool ok = false;
    // A callback that is not run leaves (false, -1, none), which equals no reply expected in these
    // tests, so a missing answer shows up as a mismatch.
    double appliedRPM = -1;
    std::optional<std::string> message;
    // Speeds are compared exactly, with no tolerance, so a target that was clamped or rounded
    // differently by a fraction fails the test.
    friend bool operator==(const FanReply&, const FanReply&) = default;
};

// Lets the test framework print both replies when a comparison fails instead of dumping their
// bytes.
std::ostream& operator<<(std::ostream& out, const FanReply& reply)
{
    return out << "(" << reply.ok << ", " << reply.appliedRPM << ", " << reply.message.value_or("nil") << ")";
}

struct HelperXPCServiceTest : ::testing::Test {
    // The default argument serves plain tests, which need a default constructor; a derived fixture
    // passes other faults. The driver must exist before SetUp, which hands it to both the failsafe
    // and the service.
    explicit HelperXPCServiceTest(MockFaultConfiguration configuration = faults())
        : driver(std::make_shared<ScriptedDriver>(configuration))
    { }

    void SetUp() override
    {
        // The failsafe gets the same clock as the service below. Heartbeats and silence are
        // compared across the two, so separate clocks would make the timeouts meaningless.
        failsafe = FailsafeController::create(driver, {}, clock.function());
        HelperXPCService::Options options;
        options.clock = clock.function();
        // No background ticks: a test calls watchdogTick itself with the instant it wants to try.
        options.watchdogTimer = false;
        // Jobs are stored with their delays instead of being run, so a test can check that nothing
        // has happened yet and then run the job by hand.
        options.scheduler = [this](std::chrono::milliseconds delay, std::function<void()> job) {
            scheduledDelays.push_back(delay);
            scheduledJobs.push_back(std::move(job));
        };
        service = HelperXPCService::create(
            driver, failsafe, validator, [this] { ++terminations; }, options);
    }

    // The default ceiling of -1 means no ceiling. The result is a local filled by reference, which
    // works because the service answers before applyFanTarget returns; a later answer would write
    // to a dead variable.
    FanReply apply(std::int64_t fan, double rpm, double ceiling = -1)
    {
        FanReply result;
        service->applyFanTarget(fan, rpm, ceiling, [&](bool ok, double applied, std::optional<std::string> message) {
            result = {ok, applied, std::move(message)};
        });
        return result;
    }

    // The query counts as a heartbeat itself, so calling this moves the last heartbeat to the
    // current clock time. It also checks that the summary text agrees with the flag.
    bool manual()
    {
        bool reported = false;
        service->queryHealthStatus([&](bool ok, bool active, std::string summary) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(summary, active ? "Manual profile active" : "Automatic (macOS default)");
            reported = active;
        });
        return reported;
    }

    ManualClock clock;
    std::shared_ptr<ScriptedDriver> driver;
    std::shared_ptr<FakeValidator> validator = std::make_shared<FakeValidator>();
    std::shared_ptr<FailsafeController> failsafe;
    std::shared_ptr<HelperXPCService> service;
    std::vector<std::chrono::milliseconds> scheduledDelays;
    std::vector<std::function<void()>> scheduledJobs;
    int terminations = 0;
};

TEST_F(HelperXPCServiceTest, ConnectionAcceptanceRecordsAHeartbeatOnlyWhenAuthorized)
{
    // Moves time away from the heartbeat set at creation. If a refusal recorded one, the last
    // heartbeat would read as now instead of 30 s ago.
    clock.advance(30);
    EXPECT_FALSE(service->shouldAcceptNewConnection(std::nullopt));
    EXPECT_FALSE(service->shouldAcceptNewConnection(AuditToken::make(1, 1000, 1000, 5)));
    EXPECT_EQ(failsafe->policy().lastHeartbeat(), clock.now() - 30s) << "a refused connection leaves no trace";

    EXPECT_TRUE(service->shouldAcceptNewConnection(AuditToken::make(4242, 1000, 1000, 5)));
    EXPECT_EQ(failsafe->policy().lastHeartbeat(), clock.now());
    EXPECT_EQ(validator->lastTeam, TavrixConstants::teamID);

    ASSERT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
    // Losing the connection hands the fans back at once, without waiting for the watchdog's
    // timeout.
    service->connectionInvalidated();
    EXPECT_FALSE(manual());
    EXPECT_FALSE(driver->fan().isManualMode);
}

TEST_F(HelperXPCServiceTest, PingAnswersTheVersionAndEveryCommandButTerminateIsAHeartbeat)
{
    service->pingHeartbeat([](bool ok, std::string text) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(text, "alive:1.0.1");
    });

    // The clock moves one second before the command, so a heartbeat left by the previous command
    // cannot be mistaken for a new one.
    const auto heartbeatAfter = [&](const std::function<void()>& command) {
        clock.advance(1);
        command();
        return failsafe->policy().lastHeartbeat() == clock.now();
    };
    EXPECT_TRUE(heartbeatAfter([&] { service->pingHeartbeat([](bool, std::string) {}); }));
    EXPECT_TRUE(heartbeatAfter([&] { (void)apply(16, 3000); })) << "a refused target still counts";
    EXPECT_TRUE(heartbeatAfter([&] { service->restoreAutomaticControl([](bool, std::optional<std::string>) {}); }));
    EXPECT_TRUE(heartbeatAfter([&] { (void)manual(); }));
    // The last heartbeat stays one second behind the clock here, as terminating does not renew it.
    EXPECT_FALSE(heartbeatAfter([&] { service->terminateForUpgrade([](bool) {}); }));
}

TEST_F(HelperXPCServiceTest, InvalidArgumentsAreRefusedWithoutWriting)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row breaks one argument: a fan index past either end, a negative or non-finite speed,
    // or a ceiling that is neither -1 nor a usable number. NaN needs its own check, since every
    // ordered comparison with it is false and a plain range test written as "less than zero" would
    // let it through.
    const struct {
        std::int64_t fan;
        double rpm;
        double ceiling;
    } cases[] = {
        {16, 3000, -1}, {-1, 3000, -1}, {0, -1, -1}, {0, nan, -1}, {0, inf, -1}, {0, 3000, -2}, {0, 3000, nan}};
    for (const auto& c : cases)
        EXPECT_EQ(apply(c.fan, c.rpm, c.ceiling), (FanReply{false, 0, "Invalid fan target arguments."}))
            << c.fan << " " << c.rpm;
    // The refusal comes before the driver is touched, and its reply carries 0 as the speed, unlike
    // a driver failure, which carries the request or the last target.
    EXPECT_EQ(driver->writes, 0);
    EXPECT_FALSE(manual());

    // -1 is no ceiling; 0 pins the fan to its minimum.
    EXPECT_EQ(apply(0, 3000, 0), (FanReply{true, 1200, std::nullopt}));
    EXPECT_EQ(apply(1, 9000, -1), (FanReply{true, 5800, std::nullopt})) << "clamped to the fan's maximum";
    // Negative zero compares equal to zero, so it passes the check for negative speeds and is then
    // raised to the fan's minimum of 1200.
    EXPECT_EQ(apply(1, -0.0, 4000), (FanReply{true, 1200, std::nullopt}));
}

TEST_F(HelperXPCServiceTest, DeadbandAnswersTheLastTargetWithoutWriting)
{
    EXPECT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
    EXPECT_TRUE(manual());
    // 20 RPM away from the last written target is inside the deadband, so the reply repeats 3000.
    EXPECT_EQ(apply(0, 3020), (FanReply{true, 3000, std::nullopt}));
    EXPECT_EQ(driver->writes, 1);
    EXPECT_EQ(driver->fan().targetRPM, 3000);
    // The distance is measured from the last target written, 3000, not from the skipped request of
    // 3020. That makes it 30, which is enough to write; measured from 3020 it would be 10 and slow
    // drifts would never get through.
    EXPECT_EQ(apply(0, 3030), (FanReply{true, 3030, std::nullopt}));
    EXPECT_EQ(driver->writes, 2);
    // The deadband is per fan.
    EXPECT_EQ(apply(1, 3010), (FanReply{true, 3010, std::nullopt}));
    EXPECT_EQ(service->lastTargetByFan(), (std::map<int, double>{{0, 3030}, {1, 3010}}));

    // After a restore the same target is written again.
    service->restoreAutomaticControl([](bool ok, std::optional<std::string> message) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(message, std::nullopt);
    });
    EXPECT_FALSE(manual());
    EXPECT_TRUE(service->lastTargetByFan().empty());
    EXPECT_EQ(apply(0, 3030), (FanReply{true, 3030, std::nullopt}));
    // Four writes in all: 3000 and 3030 on fan 0, 3010 on fan 1, and 3030 again after the restore.
    EXPECT_EQ(driver->writes, 4);
}

TEST_F(HelperXPCServiceTest, AnIdenticalClampedRequestIsWrittenOnce)
{
    // Above the fan's maximum (5800) and above the acoustic ceiling: the
    // target written is the clamped one, and the same request again is
    // answered with it without writing.
    const struct {
        double rpm;
        double ceiling;
        double applied;
    } cases[] = {{9000, -1, 5800}, {5000, 4000, 4000}, {0, -1, 1200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rpm);
        // Forgets the target left by the previous row, so that the first write of each row cannot
        // fall into the deadband.
        service->restoreAutomaticControl([](bool, std::optional<std::string>) {});
        const int before = driver->writes;
        EXPECT_EQ(apply(0, c.rpm, c.ceiling), (FanReply{true, c.applied, std::nullopt}));
        EXPECT_EQ(driver->writes, before + 1) << "the first write after a restore is unconditional";
        EXPECT_EQ(apply(0, c.rpm, c.ceiling), (FanReply{true, c.applied, std::nullopt}));
        // The deadband compares clamped values: 9010 becomes 5800 again, 5010 with its ceiling
        // becomes 4000, and 10 becomes 1200. Comparing the raw 9010 with the stored 5800 would
        // give 3210 and cause a write on every request.
        EXPECT_EQ(apply(0, c.rpm + 10, c.ceiling), (FanReply{true, c.applied, std::nullopt}));
        EXPECT_EQ(driver->writes, before + 1);
    }
    // A request that clamps elsewhere is written.
    EXPECT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
    EXPECT_EQ(driver->fan().targetRPM, 3000);
}

// The excess of 200 RPM lies beyond the 150 RPM margin, so each accepted write also counts as an
// override.
struct OverriddenFanTest : HelperXPCServiceTest {
    // The firmware runs every fan 200 RPM above its target: an override.
    OverriddenFanTest()
        : HelperXPCServiceTest(faults(true, 200))
    { }
};

TEST_F(OverriddenFanTest, FourOverridesInARowPauseWritesForTwoSeconds)
{
    // The steps of 100 RPM are larger than the deadband, so all four requests reach the driver and
    // each adds to the streak.
    const double targets[] = {2000, 2100, 2200, 2300};
    for (double target : targets)
        EXPECT_EQ(apply(0, target), (FanReply{true, target, std::nullopt})) << "replied as a write";
    EXPECT_EQ(driver->writes, 4);
    EXPECT_EQ(failsafe->policy().consecutiveOverrides(), 4);

    clock.advance(1.9);
    // A paused request still succeeds, but its speed is the last target written, 2300, which tells
    // the caller that 3000 was not applied.
    EXPECT_EQ(apply(0, 3000), (FanReply{true, 2300, std::nullopt}));
    EXPECT_EQ(driver->writes, 4) << "paused";
    clock.advance(0.1);
    // The pause ends at the two-second mark itself: 1.9 s plus 0.1 s is already enough to write.
    EXPECT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
    EXPECT_EQ(driver->writes, 5);
    EXPECT_EQ(failsafe->policy().nextAllowedWrite(), clock.now() + 10s) << "the fifth override pauses for 10 s";

    // Within the 150 RPM margin the write is accepted and the streak ends.
    driver->mock.setFaults(faults(true, 150));
    // Reaches the end of the ten-second pause; without this the next request would be held back
    // and could not end the streak.
    clock.advance(10);
    EXPECT_EQ(apply(0, 4000), (FanReply{true, 4000, std::nullopt}));
    EXPECT_EQ(failsafe->policy().consecutiveOverrides(), 0);
}

TEST_F(HelperXPCServiceTest, DriverFailuresAreBookedByKind)
{
    const std::string pending = "Waiting for macOS thermal daemon to hand off fan control.";
    // Failures fall into separate groups. Bad requests and a pending unlock do not count towards
    // the pause, while the others do. A pending unlock, an unsupported type and a failed read or
    // write also mark the fans manual, because the mode may already have changed and the watchdog
    // must cover it. A stale connection makes the driver bind again.
    const struct {
        SMCError error;
        bool countsAsOverride;
        bool marksManual;
        bool rebinds;
    } cases[] = {
        {SMCError::invalidFanIndex(0), false, false, false},
        {SMCError::invalidArguments("x"), false, false, false},
        {SMCError::fanlessHardwareUnsupported(), false, false, false},
        {SMCError::thermalControlUnlockPending(), false, true, false},
        {SMCError::staleConnection(), true, false, true},
        {SMCError::invalidPayload(4, 2), true, false, false},
        {SMCError::unsupportedDataType("ch8*"), true, true, false},
        {SMCError::readFailed("F0Ac", 132), true, true, false},
        {SMCError::writeFailed("F0Tg", 130), true, true, false},
        {SMCError::writeFailed("Ftst", 130), true, true, false},
        {SMCError::serviceUnavailable(), true, false, false},
        {SMCError::diagnosticUnlockRejected(), true, false, false},
        {SMCError::noValidThermalSensors(), true, false, false},
        {SMCError::writeRestrictedToHelper(), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description());
        // Clears the streak, the manual mark and the last target left by the previous row. Without
        // it the override count would reach 2 and the first reply would carry an old target.
        failsafe->restoreAutomaticControl();
        const int rebindsBefore = driver->rebinds;

        // Without an earlier write the reply carries the request.
        driver->failNextWrite(c.error);
        EXPECT_EQ(apply(0, 2500), (FanReply{false, 2500, c.error.description()}));
        EXPECT_EQ(failsafe->policy().consecutiveOverrides(), c.countsAsOverride ? 1 : 0);
        EXPECT_EQ(failsafe->manualControlActive(), c.marksManual);
        EXPECT_EQ(driver->rebinds - rebindsBefore, c.rebinds ? 1 : 0);

        // After a write it carries the last target written.
        ASSERT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
        // 3500 is far outside the deadband around 3000, so the request does reach the driver and
        // meets the scripted failure.
        driver->failNextWrite(c.error);
        EXPECT_EQ(apply(0, 3500), (FanReply{false, 3000, c.error.description()}));
    }

    // Three SMC failures in a row are tolerated; the fourth pauses writes.
    failsafe->restoreAutomaticControl();
    ASSERT_TRUE(apply(0, 2000).ok);
    // Requests of 2500, 2600, 2700 and 2800 all fail, so the last target stays at 2000 while the
    // streak grows to four.
    for (int i = 0; i < 4; ++i) {
        driver->failNextWrite(SMCError::writeFailed("F0Tg", 130));
        (void)apply(0, 2500 + 100 * i);
    }
    const int writes = driver->writes;
    // The clock has not moved since the fourth failure, so the pause still holds and the reply
    // repeats 2000 as a success.
    EXPECT_EQ(apply(0, 4000), (FanReply{true, 2000, std::nullopt}));
    EXPECT_EQ(driver->writes, writes);

    // A pending unlock leaves the watchdog in charge.
    failsafe->restoreAutomaticControl();
    // The restore just before also lifted the pause; otherwise this request would be answered
    // without reaching the driver and the scripted error would not appear.
    driver->failNextWrite(SMCError::thermalControlUnlockPending());
    EXPECT_EQ(apply(0, 3000), (FanReply{false, 3000, pending}));
    EXPECT_TRUE(manual());
}

TEST_F(HelperXPCServiceTest, WatchdogRestoresAfterTenSecondsOfSilence)
{
    // Automatic fans: nothing to do, however long the silence.
    clock.advance(60);
    service->watchdogTick(clock.now());
    EXPECT_EQ(driver->restores, 0);

    // Applying a target is a heartbeat, so the silence is counted from here and not from the
    // minute that passed before.
    ASSERT_TRUE(apply(0, 3000).ok);
    // The tick is given a future instant while the clock stands still, which tests the limit
    // without changing any recorded time.
    service->watchdogTick(clock.now() + 10s);
    EXPECT_TRUE(manual()) << "exactly ten seconds is not yet silence";

    // Pings every two seconds keep the fans manual.
    for (int i = 0; i < 10; ++i) {
        clock.advance(2);
        service->pingHeartbeat([](bool, std::string) {});
        // Twenty seconds pass over the loop, yet each tick sees a silence of exactly ten, because
        // the ping just before it renewed the heartbeat.
        service->watchdogTick(clock.now() + 10s);
    }
    EXPECT_TRUE(driver->fan().isManualMode);
    EXPECT_EQ(driver->restores, 0);

    // One millisecond past the limit is enough to restore.
    service->watchdogTick(clock.now() + 10001ms);
    EXPECT_FALSE(driver->fan().isManualMode);
    EXPECT_FALSE(failsafe->manualControlActive());
    EXPECT_TRUE(service->lastTargetByFan().empty());
}

TEST_F(HelperXPCServiceTest, WatchdogCoversAFanLeftManualByARefusedWrite)
{
    // The first write after a restore: the mode key went manual, then the
    // target write was refused.
    driver->failNextWriteAfterWriting(SMCError::writeFailed("F0Tg", 134));
    EXPECT_EQ(apply(0, 3000), (FanReply{false, 3000, SMCError::writeFailed("F0Tg", 134).description()}));
    // Confirms the dangerous state first: the command was reported as failed, yet the fan no
    // longer follows the system.
    ASSERT_TRUE(driver->fan().isManualMode);

    // The watchdog leaves fans alone that it believes automatic, so this works because the failed
    // write was still booked as manual control.
    service->watchdogTick(clock.now() + 10001ms);
    EXPECT_FALSE(driver->fan().isManualMode) << "the application went quiet with the fan manual";
    EXPECT_FALSE(manual());
}

// The service on the live driver, in front of a simulated SMC with two fans
// of 1200–5800 RPM that change speed by 1000 RPM a second.
struct HelperXPCServiceLiveTest : ::testing::Test {
    static SimulatedMachine twoFans()
    {
        SimulatedMachine machine;
        machine.name = "two fans";
        machine.fans = {SimulatedFan{1200, 5800, 1500, 1000}, SimulatedFan{1200, 5800, 1500, 1000}};
        return machine;
    }

    FanReply apply(std::int64_t fan, double rpm)
    {
        FanReply result;
        service->applyFanTarget(fan, rpm, -1, [&](bool ok, double applied, std::optional<std::string> message) {
            result = {ok, applied, std::move(message)};
        });
        return result;
    }

    SimulatedFanState fan0() const { return device->state().fans.at(0); }

    // Members are initialised in the order they are declared, and each one uses those above it.
    // Moving the clock below the failsafe, or the device below the driver, would use an object
    // before it exists. The device is kept so that tests can inject faults and read the fans
    // directly.
    std::shared_ptr<SimulatedSMCDevice> device = SimulatedSMCDevice::create(twoFans()).value();
    std::shared_ptr<LiveSMCDriver> driver = std::make_shared<LiveSMCDriver>(
        SMCUserClientSettings::userClient(std::make_shared<InProcessSMCUserClient>(device)), true);
    ManualClock clock;
    std::shared_ptr<FailsafeController> failsafe = FailsafeController::create(driver, {}, clock.function());
    // No exit callback and no scheduler are given, as the tests on this fixture do not terminate
    // the service.
    std::shared_ptr<HelperXPCService> service =
        HelperXPCService::create(driver, failsafe, std::make_shared<FakeValidator>(), {},
            HelperXPCService::Options{.clock = clock.function(), .scheduler = {}, .watchdogTimer = false});
};

TEST_F(HelperXPCServiceLiveTest, WatchdogCoversAFanLeftManualByATargetKeyThatCannotBeWritten)
{
    // The SMC answers no key information for the target key: the unlock and
    // the mode key go through, then the target write fails before it is sent.
    SimulatedSMCFaults deviceFaults;
    deviceFaults.failingKeys["F0Tg"] = SimulatedKeyFailure{SMCResultCode::keyNotFound, false, false, true};
    device->setFaults(deviceFaults);

    // The error is a failed read, not a failed write, because looking up the key is what goes
    // wrong.
    EXPECT_EQ(apply(0, 3000),
        (FanReply{false, 3000, SMCError::readFailed("F0Tg", SMCResultCode::keyNotFound).description()}));
    ASSERT_TRUE(fan0().isManual);

    service->watchdogTick(clock.now() + 10001ms);
    EXPECT_FALSE(fan0().isManual) << "the application went quiet with the fan manual";
}

TEST_F(HelperXPCServiceLiveTest, AFanSlowingDownAsCommandedIsNoFirmwareOverride)
{
    ASSERT_EQ(apply(0, 5000), (FanReply{true, 5000, std::nullopt}));
    // The simulated fans move when the device is stepped and the service's time moves with the
    // clock. Neither advances the other, so a test has to move both.
    device->step(100);
    ASSERT_DOUBLE_EQ(fan0().actualRPM, 5000);

    // Every two seconds the target falls by 250 RPM. Right after each write
    // the fan still runs at the previous target: it has not had time to slow.
    for (double target = 4750; target >= 3250; target -= 250) {
        clock.advance(2);
        EXPECT_EQ(apply(0, target), (FanReply{true, target, std::nullopt}));
        EXPECT_DOUBLE_EQ(fan0().targetRPM, target) << "written, not held back";
        device->step(20);
    }
    EXPECT_EQ(failsafe->policy().consecutiveOverrides(), 0);

    // The firmware raising the fan above the previous target is still seen.
    SimulatedSMCFaults raised;
    // 600 RPM above the previous target of 3250 is well past the margin, so it cannot be explained
    // by a fan that is still slowing down.
    raised.overrideBoostRPM = 600;
    device->setFaults(raised);
    device->step(20);
    clock.advance(2);
    EXPECT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
    EXPECT_EQ(failsafe->policy().consecutiveOverrides(), 1);
}

TEST_F(HelperXPCServiceTest, ARestoreDuringAWriteLeavesNoTargetForTheDeadband)
{
    // The watchdog or the end of a self-test hands the fans back while the
    // write is still under way, after it reached the SMC.
    bool restorePending = false;
    driver->duringWrite = [&] {
        // The flag is cleared before the restore is called, so one write is interrupted and the
        // later one is left alone. The restore runs on the same thread, inside applyFanTarget.
        if (std::exchange(restorePending, false))
            failsafe->restoreAutomaticControl();
    };
    ASSERT_TRUE(apply(0, 2000).ok);
    restorePending = true;
    // The write itself went through, so the reply is a success even though the fans are automatic
    // again by the time it arrives.
    EXPECT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
    ASSERT_FALSE(driver->fan().isManualMode);
    // If the finished write still recorded 3000 after the restore, the next request for 3000 would
    // be skipped and the fan would stay automatic while the caller believed it was held.
    EXPECT_TRUE(service->lastTargetByFan().empty());

    // The same target again is written, not skipped as already in place.
    const int writes = driver->writes;
    EXPECT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
    EXPECT_EQ(driver->writes, writes + 1);
    EXPECT_TRUE(driver->fan().isManualMode);
    EXPECT_DOUBLE_EQ(driver->fan().targetRPM.value_or(0), 3000);
}

TEST_F(HelperXPCServiceTest, WatchdogTimerRestoresWhenTheHeartbeatsStop)
{
    // The real boot clock and timer, with a timeout of 0.75 s.
    auto watched = FailsafeController::createWithPolicy(driver,
        FailsafePolicy(0.75, FailsafePolicy::defaultWriteDeadbandRPM, FailsafePolicy::defaultMaxOverridesBeforeBackoff,
            {}, BootClock::now()));
    // Default options keep the timer running, unlike those in SetUp, and the failsafe has its own
    // policy, so the fixture's manual clock plays no part here.
    auto ticking = HelperXPCService::create(driver, watched, validator, {}, HelperXPCService::Options());
    bool applied = false;
    ticking->applyFanTarget(0, 3000, -1, [&](bool ok, double, std::optional<std::string>) { applied = ok; });
    ASSERT_TRUE(applied);

    // Each heartbeat pushes the deadline back: over more than two timeouts
    // nothing is restored.
    for (const auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
        // Pings come every 20 ms, far inside the 0.75 s timeout, to leave room for a slow machine.
        ticking->pingHeartbeat([](bool, std::string) {});
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(watched->manualControlActive());
    EXPECT_EQ(driver->restores, 0);

    // Then silence: the fans go back without any call.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Asks the failsafe directly. A health query through the service would be a heartbeat and
    // would keep the fans manual for as long as the loop ran. The 30 s limit is there to stop a
    // hang, not to measure the delay.
    while (watched->manualControlActive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(watched->manualControlActive());
    EXPECT_FALSE(driver->fan().isManualMode);
    // Exactly one restore: once the fans are automatic, further ticks have nothing to do.
    EXPECT_EQ(driver->restores, 1);
}

TEST_F(HelperXPCServiceTest, SelfTestRunsOffTheCallersThreadAndLeavesTheFansAutomatic)
{
    // Starts with a manual fan and a remembered target, so the later checks can show that the
    // self-test cleared both.
    ASSERT_TRUE(apply(0, 3000).ok);
    std::mutex mutex;
    std::condition_variable done;
    std::optional<ReadinessCheckResult> result;
    std::thread::id replyThread;
    service->runReadinessSelfTest([&](ReadinessCheckResult r) {
        std::lock_guard lock(mutex);
        result = std::move(r);
        replyThread = std::this_thread::get_id();
        // Notifying while the mutex is held keeps the waiting test from going on, and destroying
        // the condition variable, before this call is finished.
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate covers a reply that arrived before the wait began, whose notification would
    // otherwise be missed.
    ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return result.has_value(); }));
    EXPECT_NE(replyThread, std::this_thread::get_id());
    EXPECT_TRUE(result->passed) << result->message;
    EXPECT_EQ(result->fanCount, 2);
    EXPECT_EQ(result->message, "Hardware ready \u2014 silent write and automatic failsafe restore verified.");
    lock.unlock();

    // The test handed the fans back; the helper knows, so the same target is
    // written again instead of being skipped by the deadband.
    EXPECT_FALSE(manual());
    const int writes = driver->writes;
    EXPECT_EQ(apply(0, 3000), (FanReply{true, 3000, std::nullopt}));
    EXPECT_EQ(driver->writes, writes + 1);
}

TEST_F(HelperXPCServiceTest, TerminateForUpgradeRestoresRepliesAndSchedulesTheExit)
{
    ASSERT_TRUE(apply(0, 3000).ok);
    std::vector<std::string> order;
    // The state of the fan is noted at the moment of the reply, which proves the order: restored
    // first, answered second. Checking it after the call could not tell the two apart.
    service->terminateForUpgrade([&](bool ok) {
        EXPECT_TRUE(ok);
        order.push_back(driver->fan().isManualMode ? "reply while manual" : "reply after restore");
    });
    EXPECT_EQ(order, std::vector<std::string>{"reply after restore"});
    // The exit waits 50 ms after the reply is given.
    ASSERT_EQ(scheduledDelays, std::vector<std::chrono::milliseconds>{50ms});
    EXPECT_EQ(terminations, 0) << "not before the delay";
    // Runs the stored job in place of the scheduler; this is what calls the exit callback.
    scheduledJobs.front()();
    EXPECT_EQ(terminations, 1);
}

TEST_F(HelperXPCServiceTest, RestoreCallbackDoesNothingOnceTheServiceIsGone)
{
    ASSERT_TRUE(apply(0, 3000).ok);
    service.reset();
    // The failsafe outlives the service that registered with it. The callback must cope with the
    // missing service, and the fans must still be handed back.
    failsafe->restoreAutomaticControl();
    EXPECT_FALSE(driver->fan().isManualMode);
}

// The helper on the kernel's applesmc driver: a T2 Mac's firmware clears a
// fan's manual flag by itself after a resume and then ignores its target.
TEST(HelperXPCServiceAppleSMCTest, AFanTheFirmwareTookBackIsTakenAgainWithinTheDeadband)
{
    testing::AppleSMCFixture tree("macbookpro-two-fan");
    auto driver = std::make_shared<LiveSMCDriver>(SMCUserClientSettings::appleSMC(tree.sysfsRoot()), true);
    ManualClock clock;
    auto failsafe = FailsafeController::create(driver, {}, clock.function());
    auto service = HelperXPCService::create(driver, failsafe, std::make_shared<FakeValidator>(), {},
        HelperXPCService::Options{.clock = clock.function(), .scheduler = {}, .watchdogTimer = false});
    const auto apply = [&](double rpm) {
        FanReply result;
        service->applyFanTarget(0, rpm, -1, [&](bool ok, double applied, std::optional<std::string> message) {
            result = {ok, applied, std::move(message)};
        });
        return result;
    };

    ASSERT_EQ(apply(3000), (FanReply{true, 3000, std::nullopt}));
    // The service counts fans from 0 and the files count from 1, so fan 0 is fan1 here.
    ASSERT_EQ(tree.read("fan1_manual"), "1");
    clock.advance(2);
    // The value also acts as a marker: any write by the service would replace it with 3000 or
    // 3010.
    tree.write("fan1_output", "2999"); // as the kernel would show it, unchanged
    EXPECT_EQ(apply(3010), (FanReply{true, 3000, std::nullopt})) << "held and within the deadband: skipped";
    EXPECT_EQ(tree.read("fan1_output"), "2999");

    // Plays the firmware's part by clearing the flag behind the service's back; the remembered
    // target is still 3000.
    tree.write("fan1_manual", "0");
    clock.advance(2);
    // The same request as before, 10 RPM from the last target, is written this time. The deadband
    // applies only while the fan is still in manual mode; otherwise the service would go on
    // reporting a target that the fan ignores.
    EXPECT_EQ(apply(3010), (FanReply{true, 3010, std::nullopt}));
    EXPECT_EQ(tree.read("fan1_manual"), "1");
    EXPECT_EQ(tree.read("fan1_output"), "3010");
}

} // namespace
} // namespace tavrix
