#include "Tavrix/Presentation/HistoryPlotGeometry.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {

namespace {

constexpr std::int64_t dayMilliseconds = 24 * 60 * 60'000;
constexpr int tickSteps = 4;

double roundedUp(double value, double step) { return std::ceil(value / step) * step; }

} // namespace

HistoryPlotGeometry::HistoryPlotGeometry(double width, double height, Range range,
    std::span<const HistoryChartRow> rows, QLocale locale, std::optional<QTimeZone> timeZone)
    : m_plot(QPointF(leftMargin, topMargin),
        QPointF(std::max(width - rightMargin, leftMargin + 1), std::max(height - bottomMargin, topMargin + 1)))
    , m_range(range)
    , m_rows(rows)
    , m_locale(std::move(locale))
    , m_timeZone(std::move(timeZone))
{
    for (const HistoryChartRow& row : rows) {
        m_fanCount = std::max<std::size_t>(m_fanCount, std::min<std::size_t>(row.fanCount, history::maxFans));
        for (std::size_t series = 0; series < history::seriesCount; ++series) {
            const auto value = static_cast<double>(row.values[series]);
            if (!std::isfinite(value))
                continue;
            double& highest = series < history::temperatureSeriesCount ? m_highestCelsius : m_highestRPM;
            highest = std::max(highest, value);
        }
    }
    m_highestCelsius = roundedUp(std::min(m_highestCelsius, 150.0), 10);
    m_highestRPM = roundedUp(std::min(m_highestRPM, 20'000.0), 1'000);
}

QDateTime HistoryPlotGeometry::dateTime(std::int64_t wallMilliseconds, const std::optional<QTimeZone>& timeZone)
{
    // Local time goes through the C library's cached zone, not a zone
    // database lookup on every redraw.
    return timeZone ? QDateTime::fromMSecsSinceEpoch(wallMilliseconds, *timeZone)
                    : QDateTime::fromMSecsSinceEpoch(wallMilliseconds);
}

double HistoryPlotGeometry::x(std::int64_t wallMilliseconds) const
{
    const auto span = static_cast<double>(std::max<std::int64_t>(m_range.to - m_range.from, 1));
    return m_plot.left() + static_cast<double>(wallMilliseconds - m_range.from) / span * m_plot.width();
}

double HistoryPlotGeometry::yCelsius(double celsius) const
{
    return m_plot.bottom() - celsius / m_highestCelsius * m_plot.height();
}

double HistoryPlotGeometry::yRPM(double rpm) const { return m_plot.bottom() - rpm / m_highestRPM * m_plot.height(); }

std::vector<HistoryPlotGeometry::Tick> HistoryPlotGeometry::celsiusTicks() const
{
    std::vector<Tick> ticks;
    for (int step = 0; step <= tickSteps; ++step) {
        const double celsius = m_highestCelsius * step / tickSteps;
        ticks.push_back({yCelsius(celsius),
            m_locale.toString(static_cast<qlonglong>(std::llround(celsius))) + QStringLiteral("\u00B0")});
    }
    return ticks;
}

std::vector<HistoryPlotGeometry::Tick> HistoryPlotGeometry::rpmTicks() const
{
    std::vector<Tick> ticks;
    for (int step = 0; step <= tickSteps; ++step) {
        const double rpm = m_highestRPM * step / tickSteps;
        ticks.push_back({yRPM(rpm), m_locale.toString(static_cast<qlonglong>(rpm))});
    }
    return ticks;
}

std::vector<HistoryPlotGeometry::Tick> HistoryPlotGeometry::timeTicks() const
{
    const bool namesDays = m_range.to - m_range.from > dayMilliseconds;
    std::vector<Tick> ticks;
    for (int step = 0; step <= tickSteps; ++step) {
        const std::int64_t time = m_range.from + (m_range.to - m_range.from) * step / tickSteps;
        const QDateTime when = dateTime(time, m_timeZone);
        QString label = m_locale.toString(when.time(), QLocale::ShortFormat);
        if (namesDays)
            label = m_locale.toString(when, QStringLiteral("ddd")) + u' ' + label;
        ticks.push_back({x(time), label});
    }
    return ticks;
}

std::vector<HistoryPlotGeometry::Band> HistoryPlotGeometry::presetBands() const
{
    std::vector<Band> bands;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= m_rows.size(); ++i) {
        if (i < m_rows.size() && m_rows[i].profile == m_rows[start].profile)
            continue;
        // A run reaches the next run's first row; the last one ends at its
        // own last row.
        const double left = std::max(m_plot.left(), x(m_rows[start].wallMilliseconds));
        const double right = i < m_rows.size() ? x(m_rows[i].wallMilliseconds)
                                               : std::min(m_plot.right(), x(m_rows.back().wallMilliseconds));
        bands.push_back({left, std::max(right, left + 1), m_rows[start].profile});
        start = i;
    }
    return bands;
}

std::size_t HistoryPlotGeometry::stride() const
{
    const auto columns = static_cast<std::size_t>(std::max(1.0, m_plot.width()));
    return std::max<std::size_t>((m_rows.size() + columns - 1) / columns, 1);
}

std::vector<std::vector<QPointF>> HistoryPlotGeometry::polylines(std::size_t series) const
{
    const std::size_t step = stride();
    const std::int64_t gap = (m_range.rowMilliseconds * 3 + 1'000) * static_cast<std::int64_t>(step);
    std::vector<std::vector<QPointF>> lines;
    std::vector<QPointF> line;
    auto flush = [&] {
        if (line.size() > 1)
            lines.push_back(std::move(line));
        line.clear();
    };
    std::int64_t last = 0;
    for (std::size_t i = 0; i < m_rows.size(); i += step) {
        const HistoryChartRow& row = m_rows[i];
        const auto value = static_cast<double>(row.values[series]);
        if (!std::isfinite(value)) {
            flush();
            continue;
        }
        if (!line.empty() && row.wallMilliseconds - last > gap)
            flush();
        line.push_back(
            QPointF(x(row.wallMilliseconds), series < history::temperatureSeriesCount ? yCelsius(value) : yRPM(value)));
        last = row.wallMilliseconds;
    }
    flush();
    return lines;
}

std::optional<std::size_t> HistoryPlotGeometry::rowAt(double pointerX) const
{
    if (m_rows.empty() || !(pointerX >= m_plot.left() && pointerX <= m_plot.right()))
        return std::nullopt;
    const double fraction = (pointerX - m_plot.left()) / m_plot.width();
    const auto time =
        m_range.from + static_cast<std::int64_t>(fraction * static_cast<double>(m_range.to - m_range.from));
    auto after = std::lower_bound(m_rows.begin(), m_rows.end(), time,
        [](const HistoryChartRow& row, std::int64_t t) { return row.wallMilliseconds < t; });
    if (after == m_rows.end())
        return m_rows.size() - 1;
    if (after != m_rows.begin() && time - std::prev(after)->wallMilliseconds < after->wallMilliseconds - time)
        --after;
    return static_cast<std::size_t>(after - m_rows.begin());
}

} // namespace tavrix
