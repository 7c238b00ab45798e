#include "SMCBridge/Telemetry/FanInfo.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Telemetry/ThermalReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

FanInfo fan(double current, double min = 1200, double max = 5800)
{
    return FanInfo{0, current, min, max, std::nullopt, false};
}

TEST(FanInfoTest, CurrentSpeedPercent)
{
    struct Case {
        FanInfo fan;
        double expected;
    };
    const Case cases[] = {
        {fan(3500), 50},
        {fan(1000), 0},
        {fan(6000), 100},
        {fan(1200), 0},
        {fan(3000, 3000, 3000), 0}, // empty span
        {fan(3000, 4000, 3000), 0}, // inverted span
        {fan(3000, nan, 5800), 0},  // span not a number
        {fan(nan), 0},
        {fan(inf), 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.fan.currentSpeedPercent(), c.expected) << c.fan.currentRPM;
}

TEST(FanInfoTest, ClampedTargetRPM)
{
    const FanInfo f = fan(2000);
    struct Case {
        double rpm;
        std::optional<double> ceiling;
        double expected;
    };
    const Case cases[] = {
        {7000, std::nullopt, 5800},
        {7000, 4000, 4000},
        {500, 4000, 1200},
        {3000, 900, 1200}, // a ceiling below the minimum lets the fan run at its minimum
        {3000, 9000, 3000},
        {nan, std::nullopt, 1200},
        {inf, std::nullopt, 1200},
        {3000, nan, 3000},
        {7000, inf, 5800},
        {-0.0, std::nullopt, 1200},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(f.clampedTargetRPM(c.rpm, c.ceiling), c.expected) << c.rpm;
}

TEST(FanInfoTest, IsManualModeFromSMC)
{
    const std::pair<std::optional<float>, bool> cases[] = {
        {1.0f, true},
        {0.6f, true},
        {1.4f, true},
        {0.5f, true}, // half rounds away from zero
        {1.5f, false},
        {0.0f, false},
        {2.0f, false},
        {-1.0f, false},
        {std::nullopt, false},
        {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
    };
    for (const auto& [mode, manual] : cases)
        EXPECT_EQ(FanInfo::isManualModeFromSMC(mode), manual) << (mode ? *mode : -99.0f);
}

TEST(FanInfoTest, EqualityTreatsTwoAbsentTargetsAsEqual)
{
    EXPECT_EQ(fan(1500), fan(1500));
    FanInfo withTarget = fan(1500);
    withTarget.targetRPM = 1500;
    EXPECT_NE(withTarget, fan(1500));
}

TEST(ComfortLevelTest, Thresholds)
{
    const std::pair<double, ComfortLevel> cases[] = {
        {34.99, ComfortLevel::cool},
        {-10, ComfortLevel::cool},
        {35.0, ComfortLevel::warm},
        {40.99, ComfortLevel::warm},
        {41.0, ComfortLevel::hot},
        {nan, ComfortLevel::hot},
    };
    for (const auto& [celsius, level] : cases)
        EXPECT_EQ(comfortLevelFrom(celsius), level) << celsius;
}

TEST(ComfortLevelTest, ReadingDerivesItFromTheSurface)
{
    const ThermalReading reading(64, 55, 38, SurfaceMetricKind::palmRest, SMCOverrideState::none(), WallTime{});
    EXPECT_EQ(reading.comfortLevel, ComfortLevel::warm);
}

TEST(EnumTextTest, RawValuesRoundTripAndLabels)
{
    for (auto kind : {SurfaceMetricKind::palmRest, SurfaceMetricKind::enclosure, SurfaceMetricKind::socAverage})
        EXPECT_EQ(surfaceMetricKindFromRawValue(rawValue(kind)), kind);
    for (auto level : {ComfortLevel::cool, ComfortLevel::warm, ComfortLevel::hot})
        EXPECT_EQ(comfortLevelFromRawValue(rawValue(level)), level);
    EXPECT_EQ(surfaceMetricKindFromRawValue("PalmRest"), std::nullopt);
    EXPECT_EQ(displayLabel(SurfaceMetricKind::socAverage), "SoC Average");
    EXPECT_EQ(displayLabel(SurfaceMetricKind::palmRest), "Palm Rest");
    EXPECT_EQ(displayLabel(ComfortLevel::hot), "Hot");
}

TEST(SMCOverrideStateTest, BadgeLabelsAndEquality)
{
    EXPECT_EQ(SMCOverrideState::macOSSafetyOverride(0, 3600, 3000).badgeLabel(), "macOS Safety Override");
    EXPECT_EQ(SMCOverrideState::none().badgeLabel(), std::nullopt);
    EXPECT_EQ(SMCOverrideState::siriOrDictationOverride().badgeLabel(), "Siri / Dictation Active");
    EXPECT_EQ(SMCOverrideState::staleConnection().badgeLabel(), "Helper Reconnecting\u2026");

    EXPECT_EQ(
        SMCOverrideState::macOSSafetyOverride(0, 3600, 3000), SMCOverrideState::macOSSafetyOverride(0, 3600, 3000));
    EXPECT_NE(
        SMCOverrideState::macOSSafetyOverride(0, 3600, 3000), SMCOverrideState::macOSSafetyOverride(1, 3600, 3000));
    EXPECT_NE(SMCOverrideState::none(), SMCOverrideState::staleConnection());
}

TEST(HardwareCapabilityTest, SelectSurfaceMetricKind)
{
    const std::pair<std::unordered_set<SMCKey>, SurfaceMetricKind> cases[] = {
        {{SMCKey("Ts0P"), SMCKey("TB0T")}, SurfaceMetricKind::palmRest},
        {{SMCKey("Ts0S"), SMCKey("TB0T")}, SurfaceMetricKind::palmRest},
        {{SMCKey("TB0T"), SMCKey("Tp09")}, SurfaceMetricKind::enclosure},
        {{SMCKey("Tp09")}, SurfaceMetricKind::socAverage},
        {{SMCKey("Ts1S")}, SurfaceMetricKind::socAverage}, // only the two named palm-rest keys count
        {{}, SurfaceMetricKind::socAverage},
    };
    for (const auto& [keys, kind] : cases)
        EXPECT_EQ(HardwareCapability::selectSurfaceMetricKind(keys), kind);
}

TEST(HardwareCapabilityTest, NegativeFanCountBecomesZeroAndFanless)
{
    const HardwareCapability capability(-1, SurfaceMetricKind::socAverage, {});
    EXPECT_EQ(capability.fanCount, 0);
    EXPECT_TRUE(capability.isFanless());
    EXPECT_FALSE(HardwareCapability(2, SurfaceMetricKind::socAverage, {}).isFanless());
}

} // namespace
} // namespace tavrix
