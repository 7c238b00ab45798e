// The History chart's geometry over small row fixtures: the axes' scales
// and ticks in several locales, where a series breaks, the thinning of
// more rows than pixels, the preset bands and the row under the pointer.
#include "Tavrix/Presentation/HistoryPlotGeometry.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace tavrix {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads stay in tavrix, the
// namespace around HistoryPlotGeometry. Moved into the unnamed namespace below, they would not be
// found.
void PrintTo(const HistoryPlotGeometry::Tick& tick, std::ostream* out)
{
    *out << '{' << tick.position << ", \"" << tick.label.toStdString() << "\"}";
}

// The two edges and the preset's name, so that a failed comparison of bands can be read.
void PrintTo(const HistoryPlotGeometry::Band& band, std::ostream* out)
{
    *out << '{' << band.left << ", " << band.right << ", " << displayName(band.profile) << '}';
}

namespace {

// An unknown value. NaN never equals itself, so tests look at its effect on the geometry instead
// of comparing against it.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// Times are in milliseconds; test tables multiply plain seconds by this.
constexpr std::int64_t second = 1'000;
constexpr std::int64_t poll = 2 * second;
// Sun 14 Nov 2027 15:00:00 UTC.
constexpr std::int64_t start = 1'826'204'400'000;
// The series whose lines most tests look at, as an index into a row's values.
constexpr auto socMax = static_cast<std::size_t>(history::Series::socMaxCelsius);

// With the defaults only the SoC maximum is known and there are no fans. A test that passes a fan
// speed passes a fan count of 1 with it.
HistoryChartRow row(std::int64_t time, float socMaxCelsius = 60, ThermalProfile profile = ThermalProfile::lapCool,
    float fanRPM = nan, std::uint8_t fans = 0)
{
    HistoryChartRow r;
    r.wallMilliseconds = time;
    // Must come before the two assignments below, which it would otherwise wipe out.
    r.values.fill(nan);
    r.values[socMax] = socMaxCelsius;
    r.values[history::fanActualSeries(0)] = fanRPM;
    r.profile = profile;
    r.fanCount = fans;
    return r;
}

/// Rows `poll` apart from `start`, one per value.
std::vector<HistoryChartRow> polls(const std::vector<float>& socMaxValues)
{
    std::vector<HistoryChartRow> rows;
    for (std::size_t i = 0; i < socMaxValues.size(); ++i)
        rows.push_back(row(start + static_cast<std::int64_t>(i) * poll, socMaxValues[i]));
    return rows;
}

// The number of points in each line drawn for a series, in drawing order. A break shows as one
// more entry, and a series without lines gives an empty vector.
std::vector<std::size_t> lineSizes(const HistoryPlotGeometry& geometry, std::size_t series = socMax)
{
    std::vector<std::size_t> sizes;
    for (const std::vector<QPointF>& line : geometry.polylines(series))
        sizes.push_back(line.size());
    return sizes;
}

// A fixed zone keeps the expected tick labels the same on machines in other time zones.
const QTimeZone utc = QTimeZone::utc();

TEST(HistoryPlotGeometry, PlotsTimeAcrossTheRangeAndValuesFromZeroToTheRoundedUpHighest)
{
    // The highest values, 61.3 degrees and 2,369 RPM, give scales that end at 100 and 3,000.
    const std::vector<HistoryChartRow> rows = {row(start, 61.3f, ThermalProfile::lapCool, 2'369, 1)};
    const HistoryPlotGeometry geometry(760, 400, {start, start + 3'600 * second, poll}, rows, QLocale::c(), utc);
    // These are two corners: the margins are 46 left, 58 right and 22 above and below, which
    // leaves 656 by 356 pixels. Half the hour is therefore at x = 46 + 328 = 374.
    EXPECT_EQ(geometry.plotRect(), QRectF(QPointF(46, 22), QPointF(760 - 58, 400 - 22)));
    EXPECT_DOUBLE_EQ(geometry.x(start), 46);
    EXPECT_DOUBLE_EQ(geometry.x(start + 1'800 * second), 46 + (760 - 58 - 46) / 2.0);
    EXPECT_DOUBLE_EQ(geometry.x(start + 3'600 * second), 760 - 58);
    // Pixels count downwards, so zero is at the bottom edge, 378, and the scale's highest value at
    // the top edge, 22.
    EXPECT_DOUBLE_EQ(geometry.yCelsius(0), 378);
    EXPECT_DOUBLE_EQ(geometry.yCelsius(100), 22);
    EXPECT_DOUBLE_EQ(geometry.yRPM(3'000), 22);
    EXPECT_EQ(geometry.fanCount(), 1u);

    // A window too small for margins keeps a plot of one pixel.
    const HistoryPlotGeometry tiny(10, 10, {start, start + 60 * second, poll}, rows, QLocale::c(), utc);
    // Here the last two numbers are width and height, not a corner. The margins alone would leave
    // 10 - 46 - 58 = -94 pixels across.
    EXPECT_EQ(tiny.plotRect(), QRectF(46, 22, 1, 1));
}

TEST(HistoryPlotGeometry, ScalesRoundUpTheHighestKnownValueWithinBounds)
{
    struct Case {
        float celsius;
        float rpm;
        double highestCelsius;
        double highestRPM;
    };
    // Temperatures end between 100 and 150, speeds between 1,000 and 20,000. In between, 100.5
    // goes up to 110 and 2,369 to 3,000, while 6,000 is already round and stays. An infinite
    // temperature counts as unknown: it gives the lowest scale, 100, not the 150 that 500 gives.
    for (const Case c : {
             Case{nan, nan, 100, 1'000},
             Case{40, 800, 100, 1'000},
             Case{61.3f, 2'369, 100, 3'000},
             Case{100.5f, 6'000, 110, 6'000},
             Case{500, 90'000, 150, 20'000},
             Case{std::numeric_limits<float>::infinity(), -5, 100, 1'000},
         }) {
        const std::vector<HistoryChartRow> rows = {row(start, c.celsius, ThermalProfile::lapCool, c.rpm, 1)};
        const HistoryPlotGeometry geometry(760, 400, {start, start + 60 * second, poll}, rows, QLocale::c(), utc);
        EXPECT_EQ(geometry.highestCelsius(), c.highestCelsius) << c.celsius;
        EXPECT_EQ(geometry.highestRPM(), c.highestRPM) << c.rpm;
    }
}

TEST(HistoryPlotGeometry, TickLabelsFollowTheLocaleAndNameTheDayOnlyBeyondADay)
{
    const std::vector<HistoryChartRow> rows = {row(start, 70, ThermalProfile::lapCool, 4'321, 1)};
    struct Case {
        QLocale locale;
        std::int64_t span;
        std::vector<QString> times;
        std::vector<QString> rpm;
    };
    // The highest speed, 4,321, gives a scale to 5,000 with a tick every 1,250. Seven days in four
    // steps are 42 hours each, so Sunday 15:00 is followed by Tuesday 09:00; without the day such
    // labels would be ambiguous.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 3'600 * second,
            {"3:00 PM", "3:15 PM", "3:30 PM", "3:45 PM", "4:00 PM"}, {"0", "1,250", "2,500", "3,750", "5,000"}},
        {QLocale(QLocale::German, QLocale::Germany), 3'600 * second, {"15:00", "15:15", "15:30", "15:45", "16:00"},
            {"0", "1.250", "2.500", "3.750", "5.000"}},
        {QLocale(QLocale::German, QLocale::Germany), 7 * 24 * 3'600 * second,
            {"So. 15:00", "Di. 09:00", "Do. 03:00", "Fr. 21:00", "So. 15:00"},
            {"0", "1.250", "2.500", "3.750", "5.000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const HistoryPlotGeometry geometry(760, 400, {start, start + c.span, poll}, rows, c.locale, utc);
        const std::vector<HistoryPlotGeometry::Tick> times = geometry.timeTicks();
        const std::vector<HistoryPlotGeometry::Tick> rpm = geometry.rpmTicks();
        const std::vector<HistoryPlotGeometry::Tick> celsius = geometry.celsiusTicks();
        // The sizes are asserted, not just expected, because the loop below indexes all three
        // vectors.
        ASSERT_EQ(times.size(), 5u);
        ASSERT_EQ(rpm.size(), 5u);
        ASSERT_EQ(celsius.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            // Ticks are 656 / 4 = 164 pixels apart across and 356 / 4 = 89 upwards. Both are whole
            // numbers, so the positions can be compared exactly.
            EXPECT_EQ(times[i], (HistoryPlotGeometry::Tick{46 + 656.0 * static_cast<double>(i) / 4, c.times[i]}));
            EXPECT_EQ(rpm[i], (HistoryPlotGeometry::Tick{378 - 356.0 * static_cast<double>(i) / 4, c.rpm[i]}));
            EXPECT_EQ(celsius[i].position, rpm[i].position);
        }
        EXPECT_EQ(celsius[1].label, "25\u00B0");
        EXPECT_EQ(celsius[4].label, "100\u00B0");
    }
}

TEST(HistoryPlotGeometry, ASeriesBreaksWhereThreeRowsAreMissingOrAValueIsUnknown)
{
    // The gap allowed between two rows: three rows' worth and a second.
    struct Case {
        const char* name;
        std::int64_t rowMilliseconds;
        // Seconds after start; the loop below turns them into milliseconds.
        std::vector<std::int64_t> times;
        std::vector<float> values;
        // Points expected in each line, in the form lineSizes() returns.
        std::vector<std::size_t> lines;
    };
    const std::vector<float> five(5, 60);
    // For polls the limit is 3 * 2 + 1 = 7 s: a step from 2 to 9 still joins, from 2 to 10 breaks.
    // For minutes it is 181 s, so 180 joins and 240 breaks. An unknown value breaks the line even
    // though its neighbours are only 4 s apart, and a point with no neighbour to join gives no
    // line at all.
    const Case cases[] = {
        {"every poll", poll, {0, 2, 4, 6, 8}, five, {5}},
        {"two polls missing", poll, {0, 2, 8, 10, 12}, five, {5}},
        {"three polls missing, within the second", poll, {0, 2, 9, 11, 13}, five, {5}},
        {"three polls missing and a bit more", poll, {0, 2, 10, 12, 14}, five, {2, 3}},
        {"an unknown value", poll, {0, 2, 4, 6, 8}, {60, 61, nan, 62, 63}, {2, 2}},
        {"a lone point between breaks", poll, {0, 2, 4, 6, 8}, {60, nan, 61, nan, nan}, {}},
        {"minutes, two missing", 60 * second, {0, 60, 240, 300}, {60, 61, 62, 63}, {4}},
        {"minutes, three missing", 60 * second, {0, 60, 300, 360}, {60, 61, 62, 63}, {2, 2}},
    };
    for (const Case& c : cases) {
        std::vector<HistoryChartRow> rows;
        for (std::size_t i = 0; i < c.times.size(); ++i)
            rows.push_back(row(start + c.times[i] * second, c.values[i]));
        const HistoryPlotGeometry geometry(
            760, 400, {start, start + 600 * second, c.rowMilliseconds}, rows, QLocale::c(), utc);
        EXPECT_EQ(lineSizes(geometry), c.lines) << c.name;
    }
}

TEST(HistoryPlotGeometry, ThinsRowsToAboutOneAPixelAndWidensTheGapAlike)
{
    // 100 pixels across, 1,000 polls: every tenth row is drawn, 20 s apart,
    // which is no gap; 90 s without a row (more than ten times three polls
    // and a second) still is.
    std::vector<HistoryChartRow> rows = polls(std::vector<float>(1'000, 60));
    // Built from the margins themselves, so the plot stays 100 pixels wide if they change.
    const double width = 100 + HistoryPlotGeometry::leftMargin + HistoryPlotGeometry::rightMargin;
    const HistoryPlotGeometry thinned(width, 400, {start, start + 2'000 * second, poll}, rows, QLocale::c(), utc);
    EXPECT_EQ(lineSizes(thinned), (std::vector<std::size_t>{100}));
    const std::vector<QPointF> line = thinned.polylines(socMax).front();
    EXPECT_DOUBLE_EQ(line[1].x() - line[0].x(), 1.0) << "one point a pixel";

    // Row 500 moves from 1,000 s to 1,090 s, now 92 s after row 499, and all later rows move with
    // it, so there is exactly one gap.
    for (std::size_t i = 500; i < rows.size(); ++i)
        rows[i].wallMilliseconds += 90 * second;
    // The range grows by 100 s because the last row is now at 2,088 s, past the earlier end of
    // 2,000 s.
    const HistoryPlotGeometry broken(width, 400, {start, start + 2'100 * second, poll}, rows, QLocale::c(), utc);
    EXPECT_EQ(lineSizes(broken), (std::vector<std::size_t>{50, 50}));

    // Points sit at their row's time and value.
    const std::vector<HistoryChartRow> two = polls({0, 50});
    // The second row, 2 s into a range of 4 s, is halfway across, and 50 of 100 degrees is halfway
    // up: 378 - 178 = 200.
    const HistoryPlotGeometry plain(760, 400, {start, start + 4 * second, poll}, two, QLocale::c(), utc);
    EXPECT_EQ(plain.polylines(socMax).front(), (std::vector<QPointF>{{46, 378}, {46 + 656 / 2.0, 200}}));
}

TEST(HistoryPlotGeometry, BandsRunFromEachPresetsFirstRowToTheNextOnes)
{
    using P = ThermalProfile;
    // At 10 pixels a second the rows are at x = 46, 146, 246, 346 and 446. A band ends where the
    // next preset's first row is, so neighbouring bands touch without a gap. The preset that
    // returns at the end gets a band of its own.
    const std::vector<HistoryChartRow> rows = {row(start - 10 * second, 60, P::buildAI), row(start, 60, P::buildAI),
        row(start + 10 * second, 60, P::lapCool), row(start + 20 * second, 60, P::lapCool),
        row(start + 30 * second, 60, P::buildAI)};
    const HistoryPlotGeometry geometry(
        46 + 58 + 400, 400, {start - 10 * second, start + 30 * second, poll}, rows, QLocale::c(), utc);
    using Band = HistoryPlotGeometry::Band;
    EXPECT_EQ(geometry.presetBands(),
        (std::vector<Band>{{46, 246, P::buildAI}, {246, 446, P::lapCool}, {446, 447, P::buildAI}}))
        << "the last run is its one row wide, at least a pixel";
    // Without rows there is no preset to show, so there are no bands.
    EXPECT_TRUE(
        HistoryPlotGeometry(500, 400, {start, start + 10 * second, poll}, {}, QLocale::c(), utc).presetBands().empty());
}

TEST(HistoryPlotGeometry, ThePointerPicksTheNearestRowInsideThePlot)
{
    const std::vector<HistoryChartRow> rows = polls({60, 61, 62});
    // 400 pixels for 40 s: a row every 20 pixels from x = 46.
    const HistoryPlotGeometry geometry(46 + 58 + 400, 400, {start, start + 40 * second, poll}, rows, QLocale::c(), utc);
    struct Case {
        double x;
        std::optional<std::size_t> row;
    };
    // The rows are at 46, 66 and 86. 55 is 9 pixels from the first and 11 from the second; 57 is
    // the other way round. Both edges of the plot, 46 and 446, count as inside, and there is no
    // limit on distance: 446 still picks the last row, 360 pixels away.
    for (const Case c : {Case{45, std::nullopt}, Case{46, 0}, Case{55, 0}, Case{57, 1}, Case{86, 2}, Case{446, 2},
             Case{447, std::nullopt}, Case{std::nan(""), std::nullopt}})
        EXPECT_EQ(geometry.rowAt(c.x), c.row) << c.x;
    // 100 is inside the plot, but there is no row to pick.
    EXPECT_EQ(HistoryPlotGeometry(500, 400, {start, start + 40 * second, poll}, {}, QLocale::c(), utc).rowAt(100),
        std::nullopt);
}

} // namespace
} // namespace tavrix
