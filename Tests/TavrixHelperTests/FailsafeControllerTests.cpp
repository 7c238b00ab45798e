#include "TavrixHelper/FailsafeController.h"

#include "ScriptedDriver.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tavrix {
namespace {

using testing::ManualClock;
using testing::ScriptedDriver;

// A power source the test fires by hand; it records what the controller
// acknowledges.
class FakePowerSource final : public PowerNotificationSource {
public:
    explicit FakePowerSource(bool available = true)
        : m_available(available)
    { }

    bool start(Handler handler) override
    {
        ++starts;
        if (!m_available)
            return false;
        m_handler = std::move(handler);
        return true;
    }
    void stop() override
    {
        ++stops;
        m_handler = nullptr;
    }
    /// Delivers a message as the platform would; false when nobody listens.
    bool fire(std::uint32_t message, std::function<void()> acknowledge)
    {
        if (!m_handler)
            return false;
        m_handler(message, std::move(acknowledge));
        return true;
    }

    int starts = 0;
    int stops = 0;

private:
    bool m_available;
    Handler m_handler;
};

struct FailsafeControllerTest : ::testing::Test {
    ManualClock clock;
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    std::shared_ptr<FailsafeController> controller = FailsafeController::create(driver, {}, clock.function());
};

TEST_F(FailsafeControllerTest, WriteGateHoldsNothingBackWhileAutomatic)
{
    // Automatic: yes, even 10 RPM away and in the middle of a back-off pause.
    for (int i = 0; i < 4; ++i)
        (void)controller->recordFirmwareOverride(clock.now());
    EXPECT_TRUE(controller->shouldIssueWrite(2000, 2010, clock.now()));
    EXPECT_TRUE(controller->shouldIssueWrite(std::nullopt, 2010, clock.now()));

    controller->markManualControlActive(true);
    EXPECT_FALSE(controller->shouldIssueWrite(std::nullopt, 2010, clock.now())) << "paused";
    clock.advance(2);
    const struct {
        std::optional<double> current;
        double requested;
        bool write;
    } cases[] = {
        {2000, 2020, false}, {2000, 2030, true}, {2000, 1970, true}, {2000, 1990, false}, {std::nullopt, 2000, true}};
    for (const auto& c : cases)
        EXPECT_EQ(controller->shouldIssueWrite(c.current, c.requested, clock.now()), c.write) << c.requested;
}

TEST_F(FailsafeControllerTest, FourthOverridePausesWritesUntilARestore)
{
    controller->markManualControlActive(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(controller->recordFirmwareOverride(clock.now()), std::nullopt);
    EXPECT_EQ(controller->recordFirmwareOverride(clock.now()), 2.0);
    EXPECT_FALSE(controller->shouldIssueWrite(std::nullopt, 3000, clock.now()));

    controller->restoreAutomaticControl();
    EXPECT_FALSE(controller->manualControlActive());
    controller->markManualControlActive(true);
    EXPECT_TRUE(controller->shouldIssueWrite(std::nullopt, 3000, clock.now())) << "a restore ends the pause at once";
    EXPECT_EQ(controller->policy().consecutiveOverrides(), 0);

    // An accepted write also ends a streak.
    for (int i = 0; i < 4; ++i)
        (void)controller->recordFirmwareOverride(clock.now());
    controller->recordWriteAccepted();
    EXPECT_TRUE(controller->shouldIssueWrite(std::nullopt, 3000, clock.now()));
}

TEST_F(FailsafeControllerTest, HeartbeatExpiresJustAfterTenSeconds)
{
    EXPECT_FALSE(controller->hasHeartbeatExpired(clock.now() + std::chrono::seconds(10)));
    EXPECT_TRUE(controller->hasHeartbeatExpired(clock.now() + std::chrono::milliseconds(10001)));
    clock.advance(5);
    controller->recordHeartbeat(clock.now());
    EXPECT_FALSE(controller->hasHeartbeatExpired(clock.now() + std::chrono::seconds(10)));
}

TEST_F(FailsafeControllerTest, TimeUntilTheHeartbeatExpiresEndsAtTheFirstExpiredMoment)
{
    using namespace std::chrono_literals;
    const BootTime heartbeat = clock.now();
    const struct {
        std::chrono::nanoseconds after;
        std::chrono::nanoseconds left;
    } cases[] = {{0ns, 10s + 1ns}, {4s, 6s + 1ns}, {10s, 1ns}, {10s + 1ns, 0ns}, {1h, 0ns},
        {-2h, 1h + 1ns}}; // a heartbeat in the future: capped at an hour
    for (const auto& c : cases) {
        const auto left = controller->timeUntilHeartbeatExpires(heartbeat + c.after);
        EXPECT_EQ(left, c.left) << c.after.count();
        if (c.left > 0ns && c.after >= 0ns) { // not capped: exactly the first expired moment
            EXPECT_TRUE(controller->hasHeartbeatExpired(heartbeat + c.after + left)) << c.after.count();
            EXPECT_FALSE(controller->hasHeartbeatExpired(heartbeat + c.after + left - 1ns)) << c.after.count();
        }
    }
}

TEST_F(FailsafeControllerTest, RestoreWhoseDriverFailsStillClearsAndCallsBack)
{
    ASSERT_TRUE(driver->setFanTargetRPM(0, 3000));
    controller->markManualControlActive(true);
    driver->failRestores(true);

    // The callback takes the controller's lock again: it must not be held.
    std::vector<bool> seenByCallback;
    controller->setOnAutoRestored([&] { seenByCallback.push_back(controller->manualControlActive()); });
    controller->restoreAutomaticControl();

    EXPECT_EQ(driver->restores, 1);
    EXPECT_FALSE(controller->manualControlActive());
    EXPECT_EQ(seenByCallback, std::vector<bool>{false});

    driver->failRestores(false);
    controller->restoreAutomaticControl();
    EXPECT_FALSE(driver->fan().isManualMode);
    EXPECT_EQ(seenByCallback.size(), 2u);
}

TEST_F(FailsafeControllerTest, SlowRestoreBlocksNobody)
{
    // A restore stuck in the SMC must not hold the controller's lock: the
    // command path and the watchdog keep answering meanwhile.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    driver->duringRestore = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    controller->markManualControlActive(true);
    std::thread restorer([&] { controller->restoreAutomaticControl(); });
    entered.get_future().wait();

    auto answered = std::async(std::launch::async, [&] {
        controller->recordHeartbeat(clock.now());
        return controller->shouldIssueWrite(std::nullopt, 3000, clock.now()) && !controller->manualControlActive();
    });
    const bool inTime = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    restorer.join();
    ASSERT_TRUE(inTime) << "the controller's lock was held across the driver call";
    EXPECT_TRUE(answered.get());
}

TEST_F(FailsafeControllerTest, PowerMessagesDispatch)
{
    auto source = std::make_shared<FakePowerSource>();
    controller->startPowerNotifications(source);
    ASSERT_EQ(source->starts, 1);

    ASSERT_TRUE(driver->setFanTargetRPM(0, 3000));
    controller->markManualControlActive(true);

    // Will sleep: the fans are automatic by the time the acknowledgement goes out.
    std::vector<std::string> events;
    ASSERT_TRUE(source->fire(
        0xE0000280, [&] { events.push_back(driver->fan().isManualMode ? "ack while manual" : "ack after restore"); }));
    EXPECT_EQ(events, std::vector<std::string>{"ack after restore"});
    EXPECT_FALSE(controller->manualControlActive());

    // May sleep: agreed at once, nothing restored.
    events.clear();
    ASSERT_TRUE(source->fire(0xE0000270, [&] { events.push_back("ack"); }));
    EXPECT_EQ(events, std::vector<std::string>{"ack"});
    EXPECT_EQ(driver->restores, 1);

    // Powered on: the driver is rebound; no acknowledgement needed.
    driver->mock.setFaults(testing::faults(false, 600, true));
    ASSERT_FALSE(driver->readFans());
    ASSERT_TRUE(source->fire(0xE0000300, [&] { events.push_back("unexpected ack"); }));
    EXPECT_EQ(driver->rebinds, 1);
    EXPECT_TRUE(driver->readFans());

    // Anything else is ignored.
    ASSERT_TRUE(source->fire(0xE0000100, [&] { events.push_back("unexpected ack"); }));
    EXPECT_EQ(events, std::vector<std::string>{"ack"});
    EXPECT_EQ(driver->restores, 1);
    EXPECT_EQ(driver->rebinds, 1);

    controller->stopPowerNotifications();
    EXPECT_EQ(source->stops, 1);
    EXPECT_FALSE(source->fire(0xE0000280, {}));
    controller->stopPowerNotifications();
    EXPECT_EQ(source->stops, 1) << "stopping twice stops once";
}

TEST_F(FailsafeControllerTest, UnavailableSourceLeavesTheHelperWithoutNotifications)
{
    auto source = std::make_shared<FakePowerSource>(false);
    controller->startPowerNotifications(source);
    controller->startPowerNotifications(nullptr);
    EXPECT_EQ(source->starts, 1);
    controller->stopPowerNotifications();
    EXPECT_EQ(source->stops, 0);

    // Without a registration, a message dispatched by hand acts but sends no
    // acknowledgement.
    int acknowledgements = 0;
    controller->handlePowerMessage(0xE0000280, [&] { ++acknowledgements; });
    EXPECT_EQ(acknowledgements, 0);
    EXPECT_EQ(driver->restores, 1);
}

TEST_F(FailsafeControllerTest, CallbacksOutliveNoController)
{
    auto source = std::make_shared<FakePowerSource>();
    controller->startPowerNotifications(source);
    controller.reset();
    int acknowledgements = 0;
    EXPECT_TRUE(source->fire(0xE0000280, [&] { ++acknowledgements; }));
    EXPECT_EQ(acknowledgements, 0);
    EXPECT_EQ(driver->restores, 0);
}

} // namespace
} // namespace tavrix
