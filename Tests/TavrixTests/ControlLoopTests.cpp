#include "Tavrix/Core/ControlLoop.h"

#include "SMCBridge/Common/SMCError.h"

#include "Support/FakeHelperClient.h"
#include "Support/ManualScheduler.h"
#include "Support/SystemFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::FakeHelperClient;
using tavrix::testing::ManualScheduler;
using tavrix::testing::SystemFixture;

namespace {

// The loop alone: no view model, no properties, only the settings it reads
// and the state changes it reports.
struct LoopFixture {
    SystemFixture system;
    ControlSettings settings;
    ManualScheduler* scheduler = nullptr;
    FakeHelperClient* helper = nullptr;
    std::vector<ControlLoop::Field> changes;
    int pollsApplied = 0;
    std::unique_ptr<ControlLoop> loop;

    LoopFixture() { system.addPowerSupply("AC", "Mains", "1"); }

    ControlLoop& start(std::shared_ptr<SMCDriverProtocol> liveDriver = {})
    {
        ControlLoop::Dependencies dependencies;
        auto fakeHelper = std::make_unique<FakeHelperClient>();
        helper = fakeHelper.get();
        dependencies.helperClient = std::move(fakeHelper);
        auto manual = std::make_unique<ManualScheduler>();
        scheduler = manual.get();
        dependencies.scheduler = std::move(manual);
        dependencies.liveReadDriver = liveDriver ? std::move(liveDriver) : ControlLoop::makeStandardMockDriver();
        SystemContextMonitor::Sources sources;
        sources.sysRoot = system.sysRoot();
        sources.procRoot = system.procRoot();
        dependencies.contextMonitor = std::make_unique<SystemContextMonitor>(std::move(sources));
        loop = std::make_unique<ControlLoop>(settings, std::move(dependencies));
        QObject::connect(
            loop.get(), &ControlLoop::stateChanged, [this](ControlLoop::Field field) { changes.push_back(field); });
        QObject::connect(loop.get(), &ControlLoop::pollApplied, [this] { ++pollsApplied; });
        loop->start();
        scheduler->settle();
        return *loop;
    }

    bool changed(ControlLoop::Field field) const
    {
        return std::find(changes.begin(), changes.end(), field) != changes.end();
    }
};

} // namespace

TEST(ControlLoop, APollPublishesTelemetryAndAPinnedCurveSendsOneTargetPerFan)
{
    LoopFixture fixture;
    fixture.settings.manualPin = ThermalProfile::lapCool;
    auto& loop = fixture.start();

    EXPECT_EQ(fixture.pollsApplied, 1);
    ASSERT_TRUE(loop.state().reading.has_value());
    EXPECT_EQ(loop.state().fans.size(), 2u);
    for (ControlLoop::Field field : {ControlLoop::Field::capability, ControlLoop::Field::reading,
             ControlLoop::Field::fans, ControlLoop::Field::contextSnapshot, ControlLoop::Field::autoSwitchDecision})
        EXPECT_TRUE(fixture.changed(field)) << static_cast<int>(field);
    EXPECT_EQ(loop.state().selectedProfile, ThermalProfile::auto_) << "a pin takes effect when applied, not by itself";

    loop.applyManualPin();
    EXPECT_EQ(loop.state().selectedProfile, ThermalProfile::lapCool);
    ASSERT_EQ(fixture.helper->fanCommands.size(), 2u);
    EXPECT_EQ(fixture.helper->fanCommands[0].fanIndex, 0);
    EXPECT_EQ(fixture.helper->fanCommands[1].fanIndex, 1);
}

TEST(ControlLoop, ACurveChangedInTheSettingsDrivesTheNextTick)
{
    LoopFixture fixture;
    fixture.settings.manualPin = ThermalProfile::custom;
    auto& loop = fixture.start();
    loop.applyManualPin();
    ASSERT_FALSE(fixture.helper->fanCommands.empty());

    // Flat at 0 % with no Max Cap room: every fan at its minimum.
    FanCurveProfile flat = FanCurveProfile::defaultPreset(ThermalProfile::custom);
    for (CurvePoint& point : flat.points)
        point.fanSpeedPercent = 0;
    fixture.settings.curveProfiles.insert_or_assign(ThermalProfile::custom, flat);
    for (int tick = 0; tick < 20; ++tick) // the slew limit needs a few ticks
        fixture.scheduler->advance(2s);

    const auto& fans = loop.state().fans;
    const auto& last = fixture.helper->fanCommands.back();
    const auto fan =
        std::find_if(fans.begin(), fans.end(), [&](const FanInfo& info) { return info.index == last.fanIndex; });
    ASSERT_NE(fan, fans.end());
    EXPECT_DOUBLE_EQ(last.rpm, fan->minRPM);
}

TEST(ControlLoop, TheFirmwareHoldingTheFansIsRetriedThenGivenUpWithAMessage)
{
    LoopFixture fixture;
    fixture.settings.manualPin = ThermalProfile::lapCool;
    auto& loop = fixture.start();
    fixture.helper->fanReply = FakeHelperClient::FanReply::fail;
    fixture.helper->failureMessage = QString::fromStdString(SMCError::thermalControlUnlockPending().description());

    loop.applyManualPin();
    fixture.scheduler->settle(); // the helper's answers come back as main-thread jobs
    EXPECT_TRUE(loop.state().isHandingOffControl);
    EXPECT_EQ(loop.state().statusMessage, std::nullopt);
    const std::size_t first = fixture.helper->fanCommands.size();
    fixture.scheduler->advance(ControlLoop::handOffRetryDelay);
    EXPECT_GT(fixture.helper->fanCommands.size(), first) << "a retry 0.75 s later";

    fixture.scheduler->advance(ControlLoop::handOffWindow);
    EXPECT_FALSE(loop.state().isHandingOffControl);
    EXPECT_EQ(loop.state().statusMessage, QString::fromUtf8(ControlLoop::handOffGiveUpMessage));
    EXPECT_TRUE(fixture.changed(ControlLoop::Field::isHandingOffControl));
}
