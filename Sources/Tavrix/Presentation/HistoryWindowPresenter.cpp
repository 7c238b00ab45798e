#include "Tavrix/Presentation/HistoryWindowPresenter.h"

#include "Tavrix/Platform/QtText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

QString celsiusText(float value, const QLocale& locale)
{
    return std::isfinite(value) ? locale.toString(static_cast<double>(value), 'f', 1) + QStringLiteral(" \u00B0C")
                                : QStringLiteral("\u2014");
}

QString rpmText(float value, const QLocale& locale)
{
    return std::isfinite(value) ? locale.toString(static_cast<qlonglong>(std::llround(value))) + QStringLiteral(" rpm")
                                : QStringLiteral("\u2014");
}

/// The locale's time of day to the second: its long format without the
/// time zone ("h:mm:ss AP t" → "h:mm:ss AP", "H:mm:ss (t)" → "H:mm:ss").
QString secondsFormat(const QLocale& locale)
{
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?\\bt+\\b\\)?"));
    return locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed();
}

} // namespace

QString HistoryWindowPresenter::hoverText(
    const HistoryChartRow& row, bool perMinute, const QLocale& locale, const std::optional<QTimeZone>& timeZone)
{
    const QDateTime when = HistoryPlotGeometry::dateTime(row.wallMilliseconds, timeZone);
    QString text = perMinute
        ? locale.toString(when, QStringLiteral("ddd")) + u' ' + locale.toString(when.time(), QLocale::ShortFormat)
        : locale.toString(when.time(), secondsFormat(locale));
    auto value = [&](history::Series series) { return row.values[static_cast<std::size_t>(series)]; };
    text += QStringLiteral(" \u00B7 ") + qText(displayName(row.profile));
    text += QStringLiteral(" \u00B7 SoC max ") + celsiusText(value(history::Series::socMaxCelsius), locale);
    text += QStringLiteral(" \u00B7 SoC avg ") + celsiusText(value(history::Series::socAverageCelsius), locale);
    text += QStringLiteral(" \u00B7 Surface ") + celsiusText(value(history::Series::surfaceCelsius), locale);
    for (std::size_t fan = 0; fan < std::min<std::size_t>(row.fanCount, history::maxFans); ++fan) {
        text +=
            QStringLiteral(" \u00B7 Fan %1 ").arg(fan + 1) + rpmText(row.values[history::fanActualSeries(fan)], locale);
        if (const float target = row.values[history::fanTargetSeries(fan)]; std::isfinite(target))
            text += QStringLiteral(" (target ") + rpmText(target, locale) + u')';
    }
    return text;
}

QString HistoryWindowPresenter::hintText(const QString& hoverText, bool perMinute)
{
    if (showsHoverValues(hoverText))
        return hoverText;
    return perMinute ? QStringLiteral("Per-minute means. Point at the chart for the values at that time.")
                     : QStringLiteral("Every poll. Point at the chart for the values at that time.");
}

} // namespace tavrix
