// The health rules as the control loop applies them: hand-back, hold,
// status messages, the stall signal, and the way back.
#include "Tavrix/Core/ControlLoop.h"

#include "Support/FakeHelperClient.h"
#include "Support/ManualScheduler.h"
#include "Support/QStringPrinter.h"
#include "Support/SystemFixture.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace tavrix;
using tavrix::testing::FakeHelperClient;
using tavrix::testing::ManualScheduler;
using tavrix::testing::SystemFixture;

namespace {

// A driver whose next polls the test writes: two fans of 1200–5800 RPM and
// one reading.
class ScriptedPollDriver final : public SMCDriverProtocol {
public:
    /// The next polls; without `celsius`, no sensor reads at all.
    void setPoll(std::vector<FanInfo> fans, std::optional<double> celsius)
    {
        std::lock_guard lock(m_mutex);
        m_fans = std::move(fans);
        m_celsius = celsius;
    }

    SMCResult<HardwareCapability> hardwareCapability() override
    {
        std::lock_guard lock(m_mutex);
        return HardwareCapability(static_cast<int>(m_fans.size()), SurfaceMetricKind::palmRest, {});
    }
    SMCResult<std::vector<FanInfo>> readFans() override
    {
        std::lock_guard lock(m_mutex);
        return m_fans;
    }
    SMCResult<ThermalReading> readThermalReading() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_celsius)
            return SMCError::noValidThermalSensors();
        const double celsius = *m_celsius;
        return ThermalReading(
            celsius, celsius, celsius, SurfaceMetricKind::palmRest, SMCOverrideState::none(), WallTime{});
    }
    SMCResult<void> unlockManualControl() override { return {}; }
    SMCResult<double> setFanTargetRPM(int, double rpm, std::optional<double>) override { return rpm; }
    SMCResult<void> restoreAutomaticControl() override { return {}; }
    SMCResult<void> rebindConnection() override { return {}; }
    ReadinessCheckResult runReadinessSelfTest() override { return ReadinessCheckResult::fanless(); }

private:
    std::mutex m_mutex;
    std::vector<FanInfo> m_fans;
    std::optional<double> m_celsius = 50.0;
};

FanInfo fan(int index, double actual, bool manual = true) { return FanInfo{index, actual, 1200, 5800, 3000.0, manual}; }

struct HealthFixture {
    SystemFixture system;
    ControlSettings settings;
    std::shared_ptr<ScriptedPollDriver> driver = std::make_shared<ScriptedPollDriver>();
    ManualScheduler* scheduler = nullptr;
    FakeHelperClient* helper = nullptr;
    std::vector<QString> stallSignals;
    std::unique_ptr<ControlLoop> loop;

    HealthFixture()
    {
        system.addPowerSupply("AC", "Mains", "1");
        settings.manualPin = ThermalProfile::lapCool;
        driver->setPoll({fan(0, 3000, false), fan(1, 3000, false)}, 40);
        ControlLoop::Dependencies dependencies;
        auto fakeHelper = std::make_unique<FakeHelperClient>();
        helper = fakeHelper.get();
        dependencies.helperClient = std::move(fakeHelper);
        auto manual = std::make_unique<ManualScheduler>();
        scheduler = manual.get();
        dependencies.scheduler = std::move(manual);
        dependencies.liveReadDriver = driver;
        SystemContextMonitor::Sources sources;
        sources.sysRoot = system.sysRoot();
        sources.procRoot = system.procRoot();
        dependencies.contextMonitor = std::make_unique<SystemContextMonitor>(std::move(sources));
        loop = std::make_unique<ControlLoop>(settings, std::move(dependencies));
        QObject::connect(
            loop.get(), &ControlLoop::fanStalled, [this](const QString& message) { stallSignals.push_back(message); });
        loop->start();
        scheduler->settle();
        loop->applyManualPin(); // the pinned preset takes the fans
    }

    /// One tick with this poll; the commands it sent.
    std::size_t poll(std::vector<FanInfo> fans, std::optional<double> celsius = 40.0)
    {
        driver->setPoll(std::move(fans), celsius);
        const std::size_t before = helper->fanCommands.size();
        loop->tick();
        scheduler->settle();
        return helper->fanCommands.size() - before;
    }

    QString status() const { return loop->state().statusMessage.value_or(QString()); }
};

const QString stalledFan2 = QStringLiteral("Fan 2 stopped responding \u2014 the firmware has the fans again.");
const QString sensorLost = QStringLiteral("Temperature sensor unavailable \u2014 the firmware has the fans again.");

TEST(FanHealthControlLoop, AStalledFanHandsTheFansBackOnceAndHoldsThemUntilAPresetIsChosen)
{
    HealthFixture f;
    ASSERT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}), 2u);
    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 0)}), 2u);
    const int restoresBefore = f.helper->restores;
    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 0)}), 2u) << "the second poll of a stopped fan changes nothing";
    EXPECT_EQ(f.helper->restores, restoresBefore);
    EXPECT_TRUE(f.status().isEmpty());

    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 0)}), 0u) << "the third hands the fans back";
    EXPECT_GT(f.helper->restores, restoresBefore);
    EXPECT_EQ(f.status(), stalledFan2);
    ASSERT_EQ(f.stallSignals.size(), 1u);
    EXPECT_EQ(f.stallSignals[0], stalledFan2);

    // The fan spinning again does not take the fans back.
    EXPECT_EQ(f.poll({fan(0, 3000, false), fan(1, 3000, false)}), 0u);
    EXPECT_EQ(f.status(), stalledFan2);
    EXPECT_EQ(f.stallSignals.size(), 1u);

    f.loop->applyManualPin(); // the user chose a preset again
    EXPECT_TRUE(f.status().isEmpty());
    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}), 2u);
}

TEST(FanHealthControlLoop, ASingleFanIsNamedAsThePopoverNamesIt)
{
    HealthFixture f;
    for (int i = 0; i < 4; ++i)
        (void)f.poll({fan(0, 0)});
    EXPECT_EQ(f.status(), QStringLiteral("Fan stopped responding \u2014 the firmware has the fans again."));
}

TEST(FanHealthControlLoop, ALostSensorHandsTheFansBackAndControlResumesWhenItReadsAgain)
{
    HealthFixture f;
    ASSERT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}), 2u);
    const int restoresBefore = f.helper->restores;
    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}, 140.0), 0u) << "a bad poll keeps the last targets";
    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}, std::nan("")), 0u);
    EXPECT_EQ(f.helper->restores, restoresBefore);
    EXPECT_TRUE(f.status().isEmpty());

    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}, -40.0), 0u);
    EXPECT_GT(f.helper->restores, restoresBefore);
    EXPECT_EQ(f.status(), sensorLost);
    EXPECT_TRUE(f.stallSignals.empty());

    EXPECT_EQ(f.poll({fan(0, 3000, false), fan(1, 3000, false)}, 45.0), 2u) << "back without the user";
    EXPECT_TRUE(f.status().isEmpty());
}

TEST(FanHealthControlLoop, NoSensorReadingAtAllCountsAsALostSensor)
{
    HealthFixture f;
    ASSERT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}), 2u);
    const int restoresBefore = f.helper->restores;
    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}, std::nullopt), 0u);
    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}, std::nullopt), 0u);
    EXPECT_EQ(f.helper->restores, restoresBefore) << "two failed polls keep the targets";
    EXPECT_TRUE(f.status().isEmpty());
    EXPECT_EQ(f.poll({fan(0, 3000), fan(1, 3000)}, std::nullopt), 0u);
    EXPECT_GT(f.helper->restores, restoresBefore);
    EXPECT_EQ(f.status(), sensorLost);
    EXPECT_EQ(f.poll({fan(0, 3000, false), fan(1, 3000, false)}, 45.0), 2u);
    EXPECT_TRUE(f.status().isEmpty());
}

TEST(FanHealthControlLoop, AutoNeverCountsAStall)
{
    HealthFixture f;
    f.settings.manualPin.reset();
    f.loop->applyManualPin();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.poll({fan(0, 0, true), fan(1, 0, true)}, 200.0), 0u);
    EXPECT_TRUE(f.status().isEmpty());
    EXPECT_TRUE(f.stallSignals.empty());
}

} // namespace
