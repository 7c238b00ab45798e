#include "SMCBridge/Policy/CurveEvaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<CurvePoint> curve(std::vector<std::pair<double, double>> numbers)
{
    std::vector<CurvePoint> points;
    for (const auto& [celsius, percent] : numbers)
        points.emplace_back(UUID::random(), celsius, percent);
    return points;
}

FanInfo fan(double minRPM, double maxRPM) { return FanInfo{0, minRPM, minRPM, maxRPM, std::nullopt, false}; }

TEST(CurveEvaluatorTest, InterpolatePercent)
{
    const auto quiet = FanCurveProfile::defaultPreset(ThermalProfile::dockedQuiet).points;
    struct Case {
        const char* name;
        std::vector<CurvePoint> points;
        double celsius;
        double expected;
    };
    const Case cases[] = {
        {"no points", {}, 50, 0},
        {"no points, not a number", {}, nan, 0},
        {"one point below", curve({{60, 42}}), 20, 42},
        {"one point at", curve({{60, 42}}), 60, 42},
        {"one point above", curve({{60, 42}}), 200, 42},
        {"before the coolest", quiet, 10, 0},
        {"after the hottest", quiet, 110, 65},
        {"on a point", quiet, 80, 45},
        {"Quiet at 72.5", quiet, 72.5, 32.5},
        {"Quiet at 86", quiet, 86, 55},
        {"stored out of order", curve({{92, 65}, {45, 0}, {80, 45}, {65, 20}}), 72.5, 32.5},
        {"narrow segment takes its upper point", curve({{40, 10}, {40.00005, 90}, {60, 100}}), 40.00002, 90},
        // 2^-13 °C wide, exactly representable, so the midpoint gives exactly 50.
        {"segment just wider than the limit", curve({{40, 10}, {40.0001220703125, 90}}), 40.00006103515625, 50},
        {"above 100 is clamped", curve({{40, 50}, {60, 120}}), 60, 100},
        {"below 0 is clamped", curve({{40, -5}, {60, 50}}), 40, 0},
        {"clamping applies after interpolation", curve({{40, -5}, {60, 115}}), 50, 55},
        // Equal temperatures keep their stored order.
        {"tie below", curve({{50, 20}, {50, 80}, {70, 100}}), 50, 20},
        {"tie below, stored the other way", curve({{50, 80}, {50, 20}, {70, 100}}), 50, 80},
        {"tie in the middle", curve({{40, 0}, {50, 20}, {50, 80}, {60, 100}}), 55, 90},
        {"up to the tie", curve({{40, 0}, {50, 20}, {50, 80}, {60, 100}}), 45, 10},
        {"not a number takes the hottest point", quiet, nan, 65},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CurveEvaluator::interpolatePercent(c.celsius, c.points), c.expected) << c.name;
}

TEST(CurveEvaluatorTest, LongCurvesReadTheSameWhateverTheStoredOrder)
{
    // More points than fit the evaluator's inline buffer take another path.
    std::vector<CurvePoint> sorted;
    for (int i = 0; i < 40; ++i)
        sorted.emplace_back(UUID::random(), 30.0 + 2 * i, 2.5 * i);
    std::vector<CurvePoint> reversed(sorted.rbegin(), sorted.rend());
    std::vector<CurvePoint> shuffled = sorted;
    std::rotate(shuffled.begin(), shuffled.begin() + 17, shuffled.end());
    for (double celsius : {0.0, 30.0, 31.0, 64.5, 107.0, 108.0, 200.0}) {
        const double expected = std::clamp((celsius - 30) / 2 * 2.5, 0.0, 97.5);
        EXPECT_DOUBLE_EQ(CurveEvaluator::interpolatePercent(celsius, sorted), expected) << celsius;
        EXPECT_DOUBLE_EQ(CurveEvaluator::interpolatePercent(celsius, reversed), expected) << celsius;
        EXPECT_DOUBLE_EQ(CurveEvaluator::interpolatePercent(celsius, shuffled), expected) << celsius;
    }
    // A tie among many points still keeps stored order.
    std::vector<CurvePoint> ties = sorted;
    ties.emplace_back(UUID::random(), 30.0, 60.0);
    EXPECT_DOUBLE_EQ(CurveEvaluator::interpolatePercent(30, ties), 0);
}

TEST(CurveEvaluatorTest, ClampPercent)
{
    const std::pair<double, double> cases[] = {
        {50, 50},
        {0, 0},
        {100, 100},
        {-0.5, 0},
        {100.5, 100},
        {nan, 0},
        {inf, 100},
        {-inf, 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(CurveEvaluator::clampPercent(value), expected) << value;
}

TEST(CurveEvaluatorTest, TargetRPM)
{
    const FanCurveProfile quiet = FanCurveProfile::defaultPreset(ThermalProfile::dockedQuiet);
    const FanCurveProfile standard = FanCurveProfile::defaultPreset(ThermalProfile::lapCool);
    auto withCap = [](FanCurveProfile profile, double cap) {
        profile.softAcousticCeilingPercent = cap;
        return profile;
    };
    const FanCurveProfile fullSpeed(ThermalProfile::custom, SensorSource::socAverage, curve({{40, 0}, {60, 100}}), 100);
    struct Case {
        const char* name;
        FanCurveProfile profile;
        FanInfo fan;
        double celsius;
        double expected;
    };
    const Case cases[] = {
        {"Quiet at 72.5, below the cap", quiet, fan(1200, 5000), 72.5, 2435},
        {"Quiet at 95, at the cap", quiet, fan(1200, 5000), 95, 3670},
        {"Quiet when cool", quiet, fan(1200, 5000), 30, 1200},
        {"Standard below its cap", standard, fan(1200, 5000), 42, 1200 + 0.63 * 3800},
        {"Standard at 43.75 reaches the cap", standard, fan(1200, 5000), 43.75, 3860},
        {"Standard above 43.75 is held at the cap", standard, fan(1200, 5000), 45, 3860},
        {"cap 0 holds the minimum", withCap(quiet, 0), fan(1200, 5000), 95, 1200},
        {"cap below 0 holds the minimum", withCap(quiet, -20), fan(1200, 5000), 95, 1200},
        {"cap not a number holds the minimum", withCap(quiet, nan), fan(1200, 5000), 95, 1200},
        {"cap 100 never lowers", fullSpeed, fan(1200, 5000), 60, 5000},
        {"cap above 100 never lowers", withCap(fullSpeed, 250), fan(1200, 5000), 55, 4050},
        {"cap infinite never lowers", withCap(fullSpeed, inf), fan(1200, 5000), 60, 5000},
        {"no span gives the minimum", quiet, fan(3000, 3000), 95, 3000},
        {"inverted span gives the maximum", quiet, fan(3000, 2000), 95, 2000},
        {"inverted span when cool", quiet, fan(3000, 2000), 30, 2000},
        {"infinite maximum gives the minimum", quiet, fan(1200, inf), 95, 1200},
        {"temperature not a number reads the hottest point", quiet, fan(1200, 5000), nan, 3670},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CurveEvaluator::targetRPM(c.celsius, c.fan, c.profile), c.expected) << c.name;
}

TEST(CurveEvaluatorTest, AcousticCeilingRPM)
{
    struct Case {
        FanInfo fan;
        double percent;
        double expected;
    };
    const Case cases[] = {
        {fan(1200, 5000), 65, 3670}, {fan(1200, 5000), 0, 1200}, {fan(1200, 5000), 100, 5000},
        {fan(1200, 5000), 150, 5000}, {fan(1200, 5000), -5, 1200}, {fan(1200, 5000), nan, 1200},
        {fan(3000, 2000), 80, 3000}, // no span above the minimum
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CurveEvaluator::acousticCeilingRPM(c.fan, c.percent), c.expected) << c.percent;
}

} // namespace
} // namespace tavrix
