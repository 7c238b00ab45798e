// The curve editor's rules over curve fixtures: what it draws, the drag
// algorithm, the sensor and Max Cap edits, and the plot's conversions
// between pixels and data.
#include "Tavrix/Presentation/CurveEditorPresenter.h"
#include "Tavrix/Presentation/CurvePlotGeometry.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

FanCurveProfile curveOf(
    std::vector<std::pair<double, double>> points, SensorSource source = SensorSource::socAverage, double ceiling = 80)
{
    std::vector<CurvePoint> stored;
    for (const auto& [celsius, percent] : points)
        stored.emplace_back(UUID::random(), celsius, percent);
    return FanCurveProfile(ThermalProfile::lapCool, source, std::move(stored), ceiling);
}

std::vector<std::pair<double, double>> valuesOf(const std::vector<CurvePoint>& points)
{
    std::vector<std::pair<double, double>> values;
    for (const CurvePoint& point : points)
        values.emplace_back(point.temperatureCelsius, point.fanSpeedPercent);
    return values;
}

ThermalReading readingAt(double socMax, double socAverage, double surface)
{
    return ThermalReading(
        socMax, socAverage, surface, SurfaceMetricKind::palmRest, SMCOverrideState::none(), WallTime{});
}

TEST(CurveEditorPresenter, CurrentCurveIsTheTablesEntryOrTheFactoryCurve)
{
    const FanCurveProfile stored = curveOf({{40, 10}, {90, 90}});
    FanCurveTable table{{ThermalProfile::lapCool, stored}};
    EXPECT_EQ(CurveEditorPresenter::currentCurve(table, ThermalProfile::lapCool), stored);

    const FanCurveProfile factory = FanCurveProfile::defaultPreset(ThermalProfile::custom);
    const FanCurveProfile shown = CurveEditorPresenter::currentCurve(table, ThermalProfile::custom);
    EXPECT_EQ(shown.profile(), ThermalProfile::custom);
    EXPECT_EQ(valuesOf(shown.points), valuesOf(factory.points));
    EXPECT_EQ(shown.softAcousticCeilingPercent, factory.softAcousticCeilingPercent);
    EXPECT_EQ(CurveEditorPresenter::initialPreset, ThermalProfile::lapCool);
}

TEST(CurveEditorPresenter, SortedAndPlottedPointsKeepStoredOrderForEqualTemperaturesAndClampOnlyForDrawing)
{
    // Surface domain 20–60: 10 °C and 75 °C lie outside it.
    const FanCurveProfile curve = curveOf({{50, 60}, {10, 5}, {30, 20}, {30, 25}, {75, 100}}, SensorSource::surface);
    using Values = std::vector<std::pair<double, double>>;
    EXPECT_EQ(valuesOf(CurveEditorPresenter::sortedPoints(curve)),
        (Values{{10, 5}, {30, 20}, {30, 25}, {50, 60}, {75, 100}}));
    EXPECT_EQ(valuesOf(CurveEditorPresenter::plottedPoints(curve)),
        (Values{{20, 5}, {30, 20}, {30, 25}, {50, 60}, {60, 100}}));
    EXPECT_EQ(curve.points[1].temperatureCelsius, 10) << "the stored point keeps its temperature";
}

TEST(CurveEditorPresenter, LivePositionFollowsTheRawReadingOfTheCurvesSource)
{
    const FanCurveProfile curve = curveOf({{40, 0}, {80, 100}});
    EXPECT_EQ(CurveEditorPresenter::livePosition(curve, std::nullopt), std::nullopt) << "no reading, no green dot";

    const auto live = CurveEditorPresenter::livePosition(curve, readingAt(95, 60, 34));
    ASSERT_TRUE(live);
    EXPECT_DOUBLE_EQ(live->temperatureCelsius, 60);
    EXPECT_DOUBLE_EQ(live->fanSpeedPercent, 50);

    // Beyond the domain the dot sits at its edge, at the curve's value for
    // the real temperature.
    const FanCurveProfile surface = curveOf({{20, 10}, {60, 90}}, SensorSource::surface);
    const auto hot = CurveEditorPresenter::livePosition(surface, readingAt(95, 60, 70));
    ASSERT_TRUE(hot);
    EXPECT_DOUBLE_EQ(hot->temperatureCelsius, 60);
    EXPECT_DOUBLE_EQ(hot->fanSpeedPercent, 90);
}

struct DragCase {
    const char* name;
    std::vector<std::pair<double, double>> points;
    std::optional<double> temperature;
    std::optional<double> percent;
    std::optional<std::size_t> grabbed; ///< index in stored order; absent: nothing stored
    std::pair<double, double> stored;   ///< the grabbed point afterwards
};

class CurveEditorDrag : public ::testing::TestWithParam<DragCase> { };

TEST_P(CurveEditorDrag, TheFirstMovementGrabsAndMovesTheNearestPoint)
{
    const DragCase& c = GetParam();
    const FanCurveProfile curve = curveOf(c.points); // SoC domain 30–105
    std::optional<UUID> dragging;
    const auto moved = CurveEditorPresenter::drag(curve, dragging, c.temperature, c.percent);
    if (!c.grabbed) {
        EXPECT_EQ(moved, std::nullopt);
        EXPECT_EQ(dragging, std::nullopt);
        return;
    }
    ASSERT_TRUE(moved);
    ASSERT_EQ(dragging, curve.points[*c.grabbed].id());
    for (std::size_t index = 0; index < curve.points.size(); ++index) {
        const CurvePoint& point = moved->points[index];
        EXPECT_EQ(point.id(), curve.points[index].id()) << "the stored list keeps its order";
        if (index == *c.grabbed)
            EXPECT_EQ(std::make_pair(point.temperatureCelsius, point.fanSpeedPercent), c.stored);
        else
            EXPECT_EQ(point, curve.points[index]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CurveEditorDrag,
    ::testing::Values(
        DragCase{"pressWithoutMovementMovesTheNearest", {{40, 10}, {60, 40}, {80, 80}}, 62, 45, 1, {62, 45}},
        DragCase{"equidistantPointsTheEarliestWins", {{50, 50}, {70, 50}}, 60, 50, 0, {60, 50}},
        DragCase{"equidistantTheEarliestInStoredOrderNotInTemperature", {{70, 50}, {50, 50}}, 60, 50, 0, {60, 50}},
        DragCase{"distanceCountsDegreesAsPercents", {{40, 90}, {80, 10}}, 70, 60, 0, {70, 60}},
        DragCase{"beyondTheDomainStoresItsBound", {{40, 10}, {100, 90}}, 140, 50, 1, {105, 50}},
        DragCase{"belowTheDomainStoresItsLowerBound", {{40, 10}, {100, 90}}, -20, 50, 0, {30, 50}},
        DragCase{"aboveOneHundredPercentStoresOneHundred", {{40, 10}, {100, 90}}, 90, 180, 1, {90, 100}},
        DragCase{"belowZeroPercentStoresZero", {{40, 10}, {100, 90}}, 45, -30, 0, {45, 0}},
        DragCase{"aPercentThatIsNotANumberStoresZero", {{40, 10}}, 50, nan, 0, {50, 0}},
        DragCase{"noTemperatureIgnoresTheEvent", {{40, 10}}, std::nullopt, 50, std::nullopt, {}},
        DragCase{"noPercentIgnoresTheEvent", {{40, 10}}, 50, std::nullopt, std::nullopt, {}},
        DragCase{"noPointsIgnoresTheEvent", {}, 50, 50, std::nullopt, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CurveEditorPresenter, ADragKeepsItsPointPastANeighbourAndStopsWhenTheCurveIsReset)
{
    FanCurveProfile curve = curveOf({{40, 10}, {60, 40}, {80, 80}});
    std::optional<UUID> dragging;
    curve = *CurveEditorPresenter::drag(curve, dragging, 41, 12);
    // Past the right neighbour, still the same point; it is drawn after it.
    curve = *CurveEditorPresenter::drag(curve, dragging, 70, 60);
    EXPECT_EQ(dragging, curve.points[0].id());
    EXPECT_EQ(valuesOf(curve.points), (std::vector<std::pair<double, double>>{{70, 60}, {60, 40}, {80, 80}}));
    EXPECT_EQ(valuesOf(CurveEditorPresenter::sortedPoints(curve)),
        (std::vector<std::pair<double, double>>{{60, 40}, {70, 60}, {80, 80}}));

    // "Reset" gives new point ids: the rest of this drag changes nothing...
    const FanCurveProfile reset = FanCurveProfile::defaultPreset(ThermalProfile::lapCool);
    EXPECT_EQ(CurveEditorPresenter::drag(reset, dragging, 50, 50), std::nullopt);
    EXPECT_EQ(CurveEditorPresenter::drag(reset, dragging, 90, 90), std::nullopt);
    // ...and the next drag grabs anew.
    dragging.reset();
    const auto next = CurveEditorPresenter::drag(reset, dragging, 50, 50);
    ASSERT_TRUE(next);
    EXPECT_TRUE(dragging);
}

TEST(CurveEditorPresenter, SensorSwitchingRemapsOnlyBetweenDifferentDomains)
{
    const FanCurveProfile surface = curveOf({{20, 10}, {40, 50}, {60, 90}}, SensorSource::surface);
    const FanCurveProfile socMax = CurveEditorPresenter::withSensorSource(surface, SensorSource::socMax);
    EXPECT_EQ(socMax.sensorSource, SensorSource::socMax);
    EXPECT_EQ(temperatureDomain(socMax.sensorSource), (TemperatureDomain{30, 105}));
    // 40 °C is halfway through 20–60, so halfway through 30–105, rounded.
    EXPECT_EQ(valuesOf(socMax.points), (std::vector<std::pair<double, double>>{{30, 10}, {68, 50}, {105, 90}}));
    EXPECT_EQ(socMax.points[1].id(), surface.points[1].id());

    const FanCurveProfile average = CurveEditorPresenter::withSensorSource(socMax, SensorSource::socAverage);
    EXPECT_EQ(average.sensorSource, SensorSource::socAverage);
    EXPECT_EQ(average.points, socMax.points);
}

TEST(CurveEditorPresenter, MaxCapIsClampedToItsRangeWhileAStoredLowCeilingShowsAsStored)
{
    const FanCurveProfile low = curveOf({{40, 10}}, SensorSource::socAverage, 12);
    EXPECT_EQ(CurveEditorPresenter::ceilingText(low.softAcousticCeilingPercent), "12%");
    struct Case {
        double slider;
        double stored;
    };
    for (const Case c : {Case{12, 25}, Case{25, 25}, Case{65, 65}, Case{100, 100}, Case{140, 100}, Case{nan, 25}})
        EXPECT_EQ(CurveEditorPresenter::withCeiling(low, c.slider).softAcousticCeilingPercent, c.stored) << c.slider;
    EXPECT_EQ(CurveEditorPresenter::withCeiling(low, 65).points, low.points);
}

TEST(CurveEditorPresenter, CeilingTextsRoundHalvesAwayFromZero)
{
    EXPECT_EQ(CurveEditorPresenter::ceilingAnnotation(70), "Max Cap (70%)");
    EXPECT_EQ(CurveEditorPresenter::ceilingText(72.5), "73%");
    EXPECT_EQ(CurveEditorPresenter::ceilingText(72.49), "72%");
    EXPECT_EQ(CurveEditorPresenter::ceilingText(nan), "\u2014%");
}

TEST(CurvePlotGeometry, ConvertsBetweenPixelsAndDataThroughThePlotRectangle)
{
    // A 600 × 240 chart: the plot is what the margins leave.
    const CurvePlotGeometry geometry(600, 240, temperatureDomain(SensorSource::socAverage));
    const QRectF plot = geometry.plotRect();
    EXPECT_EQ(plot,
        QRectF(CurvePlotGeometry::leftMargin, CurvePlotGeometry::topMargin,
            600 - CurvePlotGeometry::leftMargin - CurvePlotGeometry::rightMargin,
            240 - CurvePlotGeometry::topMargin - CurvePlotGeometry::bottomMargin));

    EXPECT_DOUBLE_EQ(*geometry.temperatureAtLocalX(plot.left()), 30);
    EXPECT_DOUBLE_EQ(*geometry.temperatureAtLocalX(plot.right()), 105);
    EXPECT_DOUBLE_EQ(*geometry.percentAtLocalY(plot.top()), 100);
    EXPECT_DOUBLE_EQ(*geometry.percentAtLocalY(plot.bottom()), 0);
    // Past the plot the scale goes on; the drag clamps.
    EXPECT_GT(*geometry.temperatureAtLocalX(plot.right() + 50), 105);
    EXPECT_LT(*geometry.percentAtLocalY(plot.bottom() + 20), 0);
    // And back.
    for (const double celsius : {30.0, 47.5, 105.0})
        EXPECT_NEAR(*geometry.temperatureAtLocalX(geometry.x(celsius)), celsius, 1e-9);
    for (const double percent : {0.0, 33.0, 100.0})
        EXPECT_NEAR(*geometry.percentAtLocalY(geometry.y(percent)), percent, 1e-9);

    EXPECT_EQ(geometry.temperatureTicks(), (std::vector<double>{30, 45, 60, 75, 90, 105}));
    EXPECT_EQ(CurvePlotGeometry(600, 240, temperatureDomain(SensorSource::surface)).temperatureTicks(),
        (std::vector<double>{20, 30, 40, 50, 60}));
}

TEST(CurvePlotGeometry, GivesNoValueWithoutAPlotOrForAnOffsetThatIsNotFinite)
{
    const CurvePlotGeometry tiny(20, 20, temperatureDomain(SensorSource::surface));
    EXPECT_EQ(tiny.temperatureAt(5), std::nullopt);
    EXPECT_EQ(tiny.percentAt(5), std::nullopt);
    const CurvePlotGeometry geometry(600, 240, temperatureDomain(SensorSource::surface));
    EXPECT_EQ(geometry.temperatureAt(nan), std::nullopt);
    EXPECT_EQ(geometry.percentAt(std::numeric_limits<double>::infinity()), std::nullopt);
}

} // namespace
} // namespace tavrix
