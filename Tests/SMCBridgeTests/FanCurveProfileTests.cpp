#include "SMCBridge/Policy/FanCurveProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

TEST(ThermalProfileTest, IdentifiersAndNames)
{
    struct Case {
        ThermalProfile profile;
        std::string_view rawValue;
        std::string_view displayName;
    };
    const Case cases[] = {
        {ThermalProfile::auto_, "auto", "Auto"},
        {ThermalProfile::lapCool, "lapCool", "Standard"},
        {ThermalProfile::dockedQuiet, "dockedQuiet", "Quiet"},
        {ThermalProfile::buildAI, "buildAI", "Performance"},
        {ThermalProfile::custom, "custom", "Custom"},
    };
    ASSERT_EQ(std::size(cases), allThermalProfiles.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allThermalProfiles[i], c.profile);
        EXPECT_EQ(rawValue(c.profile), c.rawValue);
        EXPECT_EQ(displayName(c.profile), c.displayName);
        EXPECT_EQ(thermalProfileFromRawValue(c.rawValue), c.profile);
    }
    EXPECT_EQ(corePresets,
        (std::array{
            ThermalProfile::auto_, ThermalProfile::dockedQuiet, ThermalProfile::lapCool, ThermalProfile::buildAI}));
    for (const char* text : {"Auto", "AUTO", " auto", "auto ", "", "Standard", "lapcool", "standard"})
        EXPECT_EQ(thermalProfileFromRawValue(text), std::nullopt) << text;
}

TEST(SensorSourceTest, IdentifiersNamesDomainsAndReadings)
{
    struct Case {
        SensorSource source;
        std::string_view rawValue;
        std::string_view displayName;
        TemperatureDomain domain;
        double reads;
    };
    // Distinct temperatures so that reading the wrong field shows.
    const ThermalReading reading(91.5, 73.25, 38.75, SurfaceMetricKind::palmRest, SMCOverrideState::none(), WallTime{});
    const Case cases[] = {
        {SensorSource::surface, "surface", "Surface Comfort", {20, 60}, 38.75},
        {SensorSource::socAverage, "socAverage", "SoC Average", {30, 105}, 73.25},
        {SensorSource::socMax, "socMax", "SoC Max", {30, 105}, 91.5},
    };
    ASSERT_EQ(std::size(cases), allSensorSources.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allSensorSources[i], c.source);
        EXPECT_EQ(rawValue(c.source), c.rawValue);
        EXPECT_EQ(displayName(c.source), c.displayName);
        EXPECT_EQ(sensorSourceFromRawValue(c.rawValue), c.source);
        EXPECT_EQ(temperatureDomain(c.source), c.domain);
        EXPECT_EQ(temperature(c.source, reading), c.reads);
    }
    EXPECT_EQ(sensorSourceFromRawValue("SocMax"), std::nullopt);
    EXPECT_EQ(sensorSourceFromRawValue("Surface"), std::nullopt);
}

using Numbers = std::vector<std::pair<double, double>>;

Numbers numbersOf(const FanCurveProfile& curve)
{
    Numbers numbers;
    for (const auto& point : curve.points)
        numbers.emplace_back(point.temperatureCelsius, point.fanSpeedPercent);
    return numbers;
}

TEST(FanCurveProfileTest, FactoryCurvesToTheNumber)
{
    struct Case {
        ThermalProfile profile;
        SensorSource source;
        double ceiling;
        Numbers points;
    };
    const Case cases[] = {
        {ThermalProfile::auto_, SensorSource::socAverage, 100, {{45, 0}, {75, 35}, {95, 85}}},
        {ThermalProfile::lapCool, SensorSource::surface, 70, {{30, 15}, {35, 35}, {40, 55}, {45, 75}}},
        {ThermalProfile::dockedQuiet, SensorSource::socAverage, 65, {{45, 0}, {65, 20}, {80, 45}, {92, 65}}},
        {ThermalProfile::buildAI, SensorSource::socMax, 90, {{50, 25}, {68, 50}, {82, 78}, {92, 95}}},
        {ThermalProfile::custom, SensorSource::socAverage, 80, {{40, 10}, {60, 35}, {78, 60}, {92, 85}}},
    };
    const FanCurveTable table = FanCurveProfile::defaultPresets();
    ASSERT_EQ(table.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.profile));
        const FanCurveProfile first = FanCurveProfile::defaultPreset(c.profile);
        const FanCurveProfile second = FanCurveProfile::defaultPreset(c.profile);
        for (const FanCurveProfile* curve : {&first, &second, &table.at(c.profile)}) {
            EXPECT_EQ(curve->profile(), c.profile);
            EXPECT_EQ(curve->id(), rawValue(c.profile));
            EXPECT_EQ(curve->sensorSource, c.source);
            EXPECT_EQ(curve->softAcousticCeilingPercent, c.ceiling);
            EXPECT_EQ(numbersOf(*curve), c.points);
        }
        // Same numbers, fresh ids: never equal.
        EXPECT_NE(first, second);
        std::set<std::string> ids;
        for (const FanCurveProfile* curve : {&first, &second, &table.at(c.profile)}) {
            for (const auto& point : curve->points)
                ids.insert(point.id().uuidString());
        }
        EXPECT_EQ(ids.size(), 3 * c.points.size());
    }
}

TEST(FanCurveProfileTest, SwitchSensorSourceRemapsAcrossDomains)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        SensorSource from;
        SensorSource to;
        std::vector<double> temperatures;
        std::vector<double> expected;
    };
    const Case cases[] = {
        // 48.75, 58.125, 67.5 and 76.875: the half goes away from zero.
        {"Standard to socMax", SensorSource::surface, SensorSource::socMax, {30, 35, 40, 45}, {49, 58, 68, 77}},
        {"below the domain", SensorSource::surface, SensorSource::socAverage, {10, 20}, {30, 30}},
        {"above the domain", SensorSource::socMax, SensorSource::surface, {105, 120, 1e308}, {60, 60, 60}},
        {"not a number", SensorSource::surface, SensorSource::socAverage, {nan}, {30}},
        {"back to surface", SensorSource::socAverage, SensorSource::surface, {49, 67.5, 86.25}, {30, 40, 50}},
        {"same domain", SensorSource::socAverage, SensorSource::socMax, {12.3, 67.49, 150}, {12.3, 67.49, 150}},
        {"same domain back", SensorSource::socMax, SensorSource::socAverage, {31.7}, {31.7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CurvePoint> points;
        for (std::size_t i = 0; i < c.temperatures.size(); ++i)
            points.emplace_back(UUID::random(), c.temperatures[i], 10.0 * static_cast<double>(i) + 0.5);
        FanCurveProfile curve(ThermalProfile::custom, c.from, points, 42);
        curve.switchSensorSource(c.to);
        EXPECT_EQ(curve.sensorSource, c.to);
        EXPECT_EQ(curve.profile(), ThermalProfile::custom);
        EXPECT_EQ(curve.softAcousticCeilingPercent, 42);
        ASSERT_EQ(curve.points.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(curve.points[i].id(), points[i].id());
            EXPECT_EQ(curve.points[i].fanSpeedPercent, points[i].fanSpeedPercent);
            EXPECT_EQ(curve.points[i].temperatureCelsius, c.expected[i]) << "point " << i;
        }
    }
}

TEST(FanCurveProfileTest, SwitchToTheSameSourceChangesNothing)
{
    for (auto profile : allThermalProfiles) {
        FanCurveProfile curve = FanCurveProfile::defaultPreset(profile);
        // Off-grid temperatures would be rounded by any remapping.
        curve.points.front().temperatureCelsius = 33.3;
        const FanCurveProfile before = curve;
        curve.switchSensorSource(curve.sensorSource);
        EXPECT_EQ(curve, before) << rawValue(profile);
    }
}

} // namespace
} // namespace tavrix
