#include "SMCBridge/Driver/MockSMCDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavrix {
namespace {

MockFaultConfiguration faults(bool fanless = false, bool override = false, bool ftstRejection = false,
    bool staleHandle = false, bool siri = false, double boost = 600, int pending = 0)
{
    return MockFaultConfiguration(fanless, override, ftstRejection, staleHandle, siri, boost, pending);
}

MockFaultConfiguration noFaults() { return faults(); }

// The simulated machine the application builds for "--mock-smc".
MockSMCDriver applicationDriver(MockFaultConfiguration config = noFaults())
{
    return MockSMCDriver(config, 64, 55, 34);
}

std::vector<std::string> keyTexts(const HardwareCapability& capability)
{
    std::vector<std::string> texts;
    for (const SMCKey& key : capability.availableSensorKeys)
        texts.emplace_back(key.description());
    return texts;
}

const std::string stale = "SMC connection handle is stale after sleep and must be reopened.";

TEST(MockFaultConfigurationTest, NegativePendingCyclesBecomeZero)
{
    EXPECT_EQ(faults(false, false, false, false, false, 600, -5).pendingUnlockCycles, 0);
    EXPECT_EQ(faults(false, false, false, false, false, 600, 3).pendingUnlockCycles, 3);
    EXPECT_NE(faults(), faults(false, false, false, false, false, 601, 0));
}

TEST(MockSMCDriverTest, DefaultMachine)
{
    auto driver = applicationDriver();
    auto capability = driver.hardwareCapability();
    ASSERT_TRUE(capability);
    EXPECT_EQ(capability->fanCount, 2);
    EXPECT_EQ(capability->surfaceMetricKind, SurfaceMetricKind::palmRest);
    EXPECT_EQ(keyTexts(*capability), (std::vector<std::string>{"TB0T", "Tp09", "Tp0T", "Ts0P"}));

    EXPECT_EQ(driver.readFans().value(), MockSMCDriver::defaultFans());

    auto reading = driver.readThermalReading();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->socMaxCelsius, 64);
    EXPECT_EQ(reading->socAverageCelsius, 55);
    EXPECT_EQ(reading->surfaceCelsius, 34);
    EXPECT_EQ(reading->comfortLevel, ComfortLevel::cool);
    EXPECT_EQ(reading->overrideState, SMCOverrideState::none());
}

TEST(MockSMCDriverTest, KeySetDecidesTheSurfaceKind)
{
    const std::pair<std::unordered_set<SMCKey>, SurfaceMetricKind> cases[] = {
        {{SMCKey("TB0T"), SMCKey("Tp09")}, SurfaceMetricKind::enclosure},
        {{SMCKey("Tp09")}, SurfaceMetricKind::socAverage},
    };
    for (const auto& [keys, kind] : cases) {
        MockSMCDriver driver(noFaults(), 64, 55, 34, keys);
        EXPECT_EQ(driver.hardwareCapability()->surfaceMetricKind, kind);
        EXPECT_EQ(driver.readThermalReading()->surfaceMetricKind, kind);
    }
}

TEST(MockSMCDriverTest, TargetWritesClampAndTakeManualControl)
{
    struct Case {
        double rpm;
        std::optional<double> ceiling;
        double expected;
    };
    const Case cases[] = {
        {3000, std::nullopt, 3000}, {3000, 2500, 2500}, {100, std::nullopt, 1200}, {9000, std::nullopt, 5800}};
    for (const auto& c : cases) {
        auto driver = applicationDriver();
        auto target = driver.setFanTargetRPM(0, c.rpm, c.ceiling);
        ASSERT_TRUE(target);
        EXPECT_EQ(*target, c.expected);
        const FanInfo fan0 = driver.readFans()->at(0);
        EXPECT_EQ(fan0.currentRPM, c.expected);
        EXPECT_EQ(fan0.targetRPM, c.expected);
        EXPECT_TRUE(fan0.isManualMode);
        EXPECT_FALSE(driver.readFans()->at(1).isManualMode);
        EXPECT_TRUE(driver.isDiagnosticLockActive()); // the write unlocked by itself
        EXPECT_TRUE(driver.isManualBitmaskSet());
    }
}

TEST(MockSMCDriverTest, InvalidFanIndex)
{
    auto driver = applicationDriver();
    for (int index : {2, -1, 100}) {
        auto target = driver.setFanTargetRPM(index, 3000);
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error(), SMCError::invalidFanIndex(index));
        EXPECT_EQ(target.error().description(), "Invalid fan index: " + std::to_string(index) + ".");
    }
}

TEST(MockSMCDriverTest, RestoreHandsBackControlAndKeepsSpeeds)
{
    auto driver = applicationDriver();
    ASSERT_TRUE(driver.setFanTargetRPM(1, 4000));
    ASSERT_TRUE(driver.restoreAutomaticControl());
    const FanInfo fan1 = driver.readFans()->at(1);
    EXPECT_EQ(fan1.currentRPM, 4000);
    EXPECT_EQ(fan1.targetRPM, std::nullopt);
    EXPECT_FALSE(fan1.isManualMode);
    EXPECT_FALSE(driver.isDiagnosticLockActive());
    EXPECT_FALSE(driver.isManualBitmaskSet());
}

TEST(MockSMCDriverTest, FirmwareOverride)
{
    struct Case {
        double boost;
        double target;
        double actual;
        bool reported;
    };
    const Case cases[] = {
        {600, 3000, 3600, true}, {600, 5500, 5800, true},   // capped at the maximum, still 300 above the target
        {100, 3000, 3100, false}, {150, 3000, 3150, false}, // exactly the margin is not an override
    };
    for (const auto& c : cases) {
        auto driver = applicationDriver(faults(false, true, false, false, false, c.boost));
        ASSERT_EQ(driver.setFanTargetRPM(0, c.target).value(), c.target);
        EXPECT_EQ(driver.readFans()->at(0).currentRPM, c.actual);
        const auto expected =
            c.reported ? SMCOverrideState::macOSSafetyOverride(0, c.actual, c.target) : SMCOverrideState::none();
        EXPECT_EQ(driver.readThermalReading()->overrideState, expected) << c.boost << " " << c.target;
    }
}

TEST(MockSMCDriverTest, OverrideReportsTheFirstRaisedFanInOrder)
{
    auto driver = applicationDriver(faults(false, true));
    ASSERT_TRUE(driver.setFanTargetRPM(1, 2000));
    ASSERT_TRUE(driver.setFanTargetRPM(0, 3000));
    EXPECT_EQ(driver.readThermalReading()->overrideState, SMCOverrideState::macOSSafetyOverride(0, 3600, 3000));
}

TEST(MockSMCDriverTest, SiriHijackKeepsFansAutomatic)
{
    auto driver = applicationDriver(faults(false, true, false, false, true));
    ASSERT_EQ(driver.setFanTargetRPM(0, 3000).value(), 3000);
    EXPECT_FALSE(driver.readFans()->at(0).isManualMode);
    // Siri wins over a firmware override.
    EXPECT_EQ(driver.readThermalReading()->overrideState, SMCOverrideState::siriOrDictationOverride());

    const ReadinessCheckResult result = driver.runReadinessSelfTest();
    EXPECT_FALSE(result.passed);
    EXPECT_FALSE(result.diagnosticUnlockVerified);
    EXPECT_TRUE(result.autoRestoreVerified);
    EXPECT_EQ(result.message, "Readiness check detected firmware override or incomplete restore.");
}

TEST(MockSMCDriverTest, PendingCyclesCountDownAndRefillOnEveryReset)
{
    auto driver = applicationDriver(faults(false, false, false, false, false, 600, 3));
    const auto writeFourTimes = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto target = driver.setFanTargetRPM(0, 3000);
            ASSERT_FALSE(target);
            EXPECT_EQ(target.error().description(), "Waiting for macOS thermal daemon to hand off fan control.");
            EXPECT_TRUE(driver.isDiagnosticLockActive()); // the unlock stays in force
        }
        EXPECT_EQ(driver.setFanTargetRPM(0, 3000).value(), 3000);
    };
    writeFourTimes();
    ASSERT_TRUE(driver.restoreAutomaticControl());
    EXPECT_FALSE(driver.isManualBitmaskSet());
    writeFourTimes();
    driver.simulateSleep();
    writeFourTimes();
    driver.setFaults(faults(false, false, false, false, false, 600, 3));
    writeFourTimes();
}

TEST(MockSMCDriverTest, SelfTestWaitsThroughThirtyNinePendingWritesButNotForty)
{
    {
        auto driver = applicationDriver(faults(false, false, false, false, false, 600, 39));
        const ReadinessCheckResult result = driver.runReadinessSelfTest();
        EXPECT_TRUE(result.passed) << result.message;
        EXPECT_EQ(result.fanCount, 2);
        EXPECT_EQ(result.message, "Hardware ready \u2014 silent write and automatic failsafe restore verified.");
    }
    for (int pending : {40, 41}) {
        auto driver = applicationDriver(faults(false, false, false, false, false, 600, pending));
        const ReadinessCheckResult expected{.autoRestoreVerified = true,
            .message = "Readiness check failed: Waiting for macOS thermal daemon to hand off fan control."};
        EXPECT_EQ(driver.runReadinessSelfTest(), expected);
        EXPECT_FALSE(driver.isDiagnosticLockActive()); // the failure restored automatic control
    }
}

TEST(MockSMCDriverTest, PassingSelfTestLeavesFansAutomaticAtTheirSpeeds)
{
    auto driver = applicationDriver();
    const ReadinessCheckResult expected{.passed = true,
        .fanCount = 2,
        .diagnosticUnlockVerified = true,
        .autoRestoreVerified = true,
        .message = "Hardware ready \u2014 silent write and automatic failsafe restore verified."};
    EXPECT_EQ(driver.runReadinessSelfTest(), expected);
    EXPECT_EQ(driver.readFans().value(), MockSMCDriver::defaultFans());
    EXPECT_FALSE(driver.isDiagnosticLockActive());
    EXPECT_FALSE(driver.isManualBitmaskSet());
}

TEST(MockSMCDriverTest, StaleHandleUntilRebind)
{
    auto driver = applicationDriver(faults(false, false, false, true));
    const auto expectAllStale = [&] {
        EXPECT_EQ(driver.hardwareCapability().error().description(), stale);
        EXPECT_EQ(driver.readFans().error().description(), stale);
        EXPECT_EQ(driver.readThermalReading().error().description(), stale);
        EXPECT_EQ(driver.unlockManualControl().error().description(), stale);
        EXPECT_EQ(driver.setFanTargetRPM(0, 3000).error().description(), stale);
        EXPECT_EQ(driver.restoreAutomaticControl().error().description(), stale);
    };
    expectAllStale();
    const ReadinessCheckResult expected{.autoRestoreVerified = true, .message = "Readiness check failed: " + stale};
    EXPECT_EQ(driver.runReadinessSelfTest(), expected);

    ASSERT_TRUE(driver.rebindConnection());
    EXPECT_TRUE(driver.hardwareCapability());
    ASSERT_TRUE(driver.setFanTargetRPM(0, 3000));

    driver.simulateSleep();
    expectAllStale();
    ASSERT_TRUE(driver.rebindConnection());
    // The sleep handed the fans back.
    EXPECT_FALSE(driver.readFans()->at(0).isManualMode);
    EXPECT_EQ(driver.readFans()->at(0).currentRPM, 3000);
}

TEST(MockSMCDriverTest, SleepWithoutTheStaleSwitchOnlyResets)
{
    auto driver = applicationDriver();
    ASSERT_TRUE(driver.setFanTargetRPM(0, 3000));
    driver.simulateSleep();
    EXPECT_TRUE(driver.readFans());
    EXPECT_FALSE(driver.readFans()->at(0).isManualMode);
    EXPECT_FALSE(driver.isDiagnosticLockActive());
}

TEST(MockSMCDriverTest, FanlessOnAndOffAgain)
{
    auto driver = applicationDriver();
    ASSERT_TRUE(driver.setFanTargetRPM(0, 3000));
    driver.setFaults(faults(true));
    EXPECT_EQ(driver.hardwareCapability()->fanCount, 0);
    EXPECT_TRUE(driver.hardwareCapability()->isFanless());
    EXPECT_TRUE(driver.readFans()->empty());
    EXPECT_EQ(driver.unlockManualControl().error(), SMCError::fanlessHardwareUnsupported());
    EXPECT_EQ(driver.setFanTargetRPM(0, 3000).error().description(),
        "Fanless Mac detected \u2014 fan control is unsupported.");
    const ReadinessCheckResult fanless{.isFanless = true,
        .autoRestoreVerified = true,
        .message = "Fanless Mac detected \u2014 fan control is unsupported."};
    EXPECT_EQ(driver.runReadinessSelfTest(), fanless);

    driver.setFaults(noFaults());
    EXPECT_EQ(driver.readFans().value(), MockSMCDriver::defaultFans());
}

TEST(MockSMCDriverTest, NewConfigurationKeepsAnExistingFanList)
{
    auto driver = applicationDriver();
    ASSERT_TRUE(driver.setFanTargetRPM(0, 3000));
    driver.setFaults(faults(false, true));
    const FanInfo fan0 = driver.readFans()->at(0);
    EXPECT_EQ(fan0.currentRPM, 3000);
    EXPECT_TRUE(fan0.isManualMode);
    EXPECT_TRUE(driver.isDiagnosticLockActive()); // not touched by a configuration
}

TEST(MockSMCDriverTest, FanlessMachineFromConstruction)
{
    auto driver = applicationDriver(faults(true));
    EXPECT_TRUE(driver.readFans()->empty());
    EXPECT_EQ(driver.hardwareCapability()->fanCount, 0);
}

TEST(MockSMCDriverTest, FtstRejection)
{
    auto driver = applicationDriver(faults(false, false, true));
    const std::string rejected = "macOS firmware rejected Ftst diagnostic unlock.";
    EXPECT_EQ(driver.unlockManualControl().error().description(), rejected);
    EXPECT_EQ(driver.setFanTargetRPM(0, 3000).error().description(), rejected);
    const ReadinessCheckResult expected{.autoRestoreVerified = true, .message = "Readiness check failed: " + rejected};
    EXPECT_EQ(driver.runReadinessSelfTest(), expected);
}

TEST(MockSMCDriverTest, SelfTestUsesTheCurrentSpeedAsSilentTarget)
{
    auto driver = applicationDriver();
    ASSERT_TRUE(driver.setFanTargetRPM(0, 2222));
    ASSERT_TRUE(driver.restoreAutomaticControl());
    EXPECT_TRUE(driver.runReadinessSelfTest().passed);
    EXPECT_EQ(driver.readFans()->at(0).currentRPM, 2222);
}

TEST(MockSMCDriverTest, ManyThreadsOnOneDriver)
{
    // Run under the sanitizer build: every access must be under the lock.
    auto driver = std::make_shared<MockSMCDriver>(noFaults(), 64, 55, 34);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([driver, t, &failed] {
            for (int i = 0; i < 300; ++i) {
                switch ((t + i) % 7) {
                case 0:
                    (void)driver->setFanTargetRPM(i % 2, 1200.0 + i * 10);
                    break;
                case 1:
                    if (!driver->readFans())
                        failed = true;
                    break;
                case 2:
                    if (!driver->readThermalReading())
                        failed = true;
                    break;
                case 3:
                    (void)driver->restoreAutomaticControl();
                    break;
                case 4:
                    driver->simulateSleep();
                    break;
                case 5:
                    if (i % 50 == 0)
                        (void)driver->runReadinessSelfTest();
                    break;
                default:
                    driver->setFaults(MockFaultConfiguration(false, i % 3 == 0, false, false, false, 600, i % 4));
                    (void)driver->faults();
                    (void)driver->isManualBitmaskSet();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    ASSERT_TRUE(driver->restoreAutomaticControl());
    for (const FanInfo& fan : driver->readFans().value())
        EXPECT_FALSE(fan.isManualMode);
}

} // namespace
} // namespace tavrix
