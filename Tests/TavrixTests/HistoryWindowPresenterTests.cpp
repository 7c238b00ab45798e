// The line under the History window's chart: the values under the pointer,
// else the hint for how the range is sampled.
#include "Tavrix/Presentation/HistoryWindowPresenter.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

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
