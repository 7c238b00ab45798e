// The line under the History window's chart: the values under the pointer
// in the locale's formats, else the hint for how the range is sampled.
#include "Tavrix/Presentation/HistoryWindowPresenter.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrix {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Sun 14 Nov 2027 15:48:02 UTC, under Standard, two fans, the second without a target.
HistoryChartRow twoFanRow()
{
    HistoryChartRow row;
    row.wallMilliseconds = 1'826'207'282'000;
    row.values.fill(nan);
    row.values[static_cast<std::size_t>(history::Series::socMaxCelsius)] = 68.14f;
    row.values[static_cast<std::size_t>(history::Series::socAverageCelsius)] = 61.06f;
    row.values[static_cast<std::size_t>(history::Series::surfaceCelsius)] = 35.6f;
    row.values[history::fanActualSeries(0)] = 2'313.4f;
    row.values[history::fanTargetSeries(0)] = 2'366.5f;
    row.values[history::fanActualSeries(1)] = 2'353;
    row.profile = ThermalProfile::lapCool;
    row.fanCount = 2;
    return row;
}

TEST(HistoryWindowPresenter, HoverTextGivesTheRowsValuesInTheLocalesFormats)
{
    struct Case {
        QLocale locale;
        bool perMinute;
        const char* text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), false,
            "3:48:02 PM \u00B7 Standard \u00B7 SoC max 68.1 \u00B0C \u00B7 SoC avg 61.1 \u00B0C \u00B7 Surface 35.6 "
            "\u00B0C \u00B7 Fan 1 2,313 rpm (target 2,367 rpm) \u00B7 Fan 2 2,353 rpm"},
        {QLocale(QLocale::English, QLocale::UnitedStates), true,
            "Sun 3:48 PM \u00B7 Standard \u00B7 SoC max 68.1 \u00B0C \u00B7 SoC avg 61.1 \u00B0C \u00B7 Surface 35.6 "
            "\u00B0C \u00B7 Fan 1 2,313 rpm (target 2,367 rpm) \u00B7 Fan 2 2,353 rpm"},
        {QLocale(QLocale::German, QLocale::Germany), false,
            "15:48:02 \u00B7 Standard \u00B7 SoC max 68,1 \u00B0C \u00B7 SoC avg 61,1 \u00B0C \u00B7 Surface 35,6 "
            "\u00B0C \u00B7 Fan 1 2.313 rpm (target 2.367 rpm) \u00B7 Fan 2 2.353 rpm"},
        {QLocale(QLocale::Japanese, QLocale::Japan), false,
            "15\u664248\u520602\u79D2 \u00B7 Standard \u00B7 SoC max 68.1 \u00B0C \u00B7 SoC avg 61.1 \u00B0C "
            "\u00B7 Surface 35.6 \u00B0C \u00B7 Fan 1 2,313 rpm (target 2,367 rpm) \u00B7 Fan 2 2,353 rpm"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryWindowPresenter::hoverText(twoFanRow(), c.perMinute, c.locale, QTimeZone::utc()),
            QString::fromUtf8(c.text))
            << c.locale.name().toStdString();
}

TEST(HistoryWindowPresenter, HoverTextShowsADashForWhatIsNotKnownAndNoMoreFansThanRecorded)
{
    HistoryChartRow row = twoFanRow();
    row.values.fill(nan);
    row.profile = ThermalProfile::auto_;
    EXPECT_EQ(HistoryWindowPresenter::hoverText(row, false, QLocale::c(), QTimeZone::utc()),
        QString::fromUtf8("15:48:02 \u00B7 Auto \u00B7 SoC max \u2014 \u00B7 SoC avg \u2014 \u00B7 Surface \u2014 "
                          "\u00B7 Fan 1 \u2014 \u00B7 Fan 2 \u2014"));
    row.fanCount = 200;
    EXPECT_EQ(
        HistoryWindowPresenter::hoverText(row, false, QLocale::c(), QTimeZone::utc()).count(QStringLiteral("Fan ")),
        static_cast<qsizetype>(history::maxFans));
}

TEST(HistoryWindowPresenter, ShowsTheValuesUnderThePointerElseHowTheRangeIsSampled)
{
    const QString values = QStringLiteral("12:00:00 \u00B7 Standard \u00B7 SoC max 61.0 \u00B0C");
    struct Case {
        QString hover;
        bool perMinute;
        QString text;
        bool showsValues;
    };
    for (const Case& c : {
             Case{{}, false, QStringLiteral("Every poll. Point at the chart for the values at that time."), false},
             Case{{}, true, QStringLiteral("Per-minute means. Point at the chart for the values at that time."), false},
             Case{values, false, values, true},
             Case{values, true, values, true},
         }) {
        EXPECT_EQ(HistoryWindowPresenter::hintText(c.hover, c.perMinute), c.text);
        EXPECT_EQ(HistoryWindowPresenter::showsHoverValues(c.hover), c.showsValues) << c.text.toStdString();
    }
}

} // namespace
} // namespace tavrix
