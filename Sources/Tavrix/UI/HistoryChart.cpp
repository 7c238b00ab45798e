#include "Tavrix/UI/HistoryChart.h"

#include "Tavrix/Core/HistoryCSV.h"
#include "Tavrix/Core/HistoryRecorder.h"
#include "Tavrix/Platform/QtText.h"
#include "Tavrix/Presentation/HistoryWindowPresenter.h"
#include "Tavrix/UI/Theme.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

constexpr std::int64_t minuteMs = 60'000;

struct RangeChoice {
    const char* name;
    std::int64_t milliseconds;
    bool perMinute;
};
constexpr RangeChoice rangeChoices[] = {
    {"10m", 10 * minuteMs, false},
    {"1h", 60 * minuteMs, false},
    {"24h", 24 * 60 * minuteMs, true},
    {"7d", 7 * 24 * 60 * minuteMs, true},
};

const RangeChoice& choiceFor(const QString& name)
{
    for (const RangeChoice& choice : rangeChoices) {
        if (name == QLatin1String(choice.name))
            return choice;
    }
    return rangeChoices[1];
}

float roundedUp(float value, float step) { return std::ceil(value / step) * step; }

QString celsiusText(float value)
{
    return std::isfinite(value) ? QStringLiteral("%1 \u00B0C").arg(static_cast<double>(value), 0, 'f', 1)
                                : QStringLiteral("\u2014");
}

QString rpmText(float value)
{
    return std::isfinite(value)
        ? QStringLiteral("%1 rpm").arg(QLocale(QLocale::English).toString(static_cast<int>(std::lround(value))))
        : QStringLiteral("\u2014");
}

} // namespace

HistoryChart::HistoryChart(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    m_rows.reserve(std::max(HistoryStore::tickCapacity, HistoryStore::minuteCapacity));
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

HistoryChart::~HistoryChart() = default;

void HistoryChart::setRecorder(HistoryRecorder* recorder)
{
    if (m_recorder == recorder)
        return;
    disconnect(m_recorded);
    m_recorder = recorder;
    if (recorder)
        m_recorded = connect(recorder, &HistoryRecorder::recorded, this, &HistoryChart::reload);
    Q_EMIT recorderChanged();
    reload();
}

void HistoryChart::setTheme(Theme* theme)
{
    if (m_theme == theme)
        return;
    disconnect(m_themeChanged);
    m_theme = theme;
    if (theme)
        m_themeChanged = connect(theme, &Theme::changed, this, [this] { update(); });
    Q_EMIT themeChanged();
    update();
}

void HistoryChart::setRange(const QString& range)
{
    if (range == m_range || std::none_of(std::begin(rangeChoices), std::end(rangeChoices), [&](const RangeChoice& c) {
            return range == QLatin1String(c.name);
        }))
        return;
    m_range = range;
    Q_EMIT rangeChanged();
    reload();
}

void HistoryChart::setEndTime(double milliseconds)
{
    if (milliseconds == m_endTime)
        return;
    m_endTime = milliseconds;
    Q_EMIT endTimeChanged();
    reload();
}

void HistoryChart::setHoverX(double x)
{
    if (x == m_hoverX)
        return;
    m_hoverX = x;
    Q_EMIT hoverChanged();
    update();
}

bool HistoryChart::perMinute() const { return choiceFor(m_range).perMinute; }

std::int64_t HistoryChart::spanMilliseconds() const { return choiceFor(m_range).milliseconds; }

std::int64_t HistoryChart::shownEnd() const
{
    if (m_endTime > 0)
        return static_cast<std::int64_t>(m_endTime);
    const HistoryRecorder* recorder = m_recorder.data();
    if (recorder == nullptr)
        return 0;
    const HistoryStore& store = recorder->store();
    std::int64_t newest = 0;
    if (!store.samples().empty())
        newest = store.samples().back().wallMilliseconds;
    if (!store.minutes().empty())
        newest = std::max(newest, store.minutes().back().wallMilliseconds + minuteMs - 1);
    return newest;
}

void HistoryChart::reload()
{
    m_rows.clear();
    m_fanCount = 0;
    m_highestCelsius = 100;
    m_highestRPM = 1000;
    m_to = shownEnd();
    m_from = m_to - spanMilliseconds();
    if (const HistoryRecorder* recorder = m_recorder.data()) {
        const HistoryStore& store = recorder->store();
        auto add = [&](std::int64_t time, const auto& values, ThermalProfile profile, std::uint8_t fans) {
            if (time < m_from || time > m_to)
                return;
            m_rows.push_back(Row{time, values, profile, fans});
            m_fanCount = std::max(m_fanCount, fans);
        };
        if (perMinute()) {
            for (std::size_t i = 0; i < store.minutes().size(); ++i) {
                const history::Minute& minute = store.minutes()[i];
                std::array<float, history::seriesCount> means{};
                for (std::size_t s = 0; s < history::seriesCount; ++s)
                    means[s] = minute.values[s].mean;
                add(minute.wallMilliseconds, means, minute.profile, minute.fanCount);
            }
        } else {
            for (std::size_t i = 0; i < store.samples().size(); ++i) {
                const history::Sample& sample = store.samples()[i];
                add(sample.wallMilliseconds, sample.values, sample.profile, sample.fanCount);
            }
        }
    }
    for (const Row& row : m_rows) {
        for (std::size_t s = 0; s < history::seriesCount; ++s) {
            const float value = row.values[s];
            if (!std::isfinite(value))
                continue;
            if (s < history::temperatureSeriesCount)
                m_highestCelsius = std::max(m_highestCelsius, value);
            else
                m_highestRPM = std::max(m_highestRPM, value);
        }
    }
    m_highestCelsius = roundedUp(std::min(m_highestCelsius, 150.0f), 10);
    m_highestRPM = roundedUp(std::min(m_highestRPM, 20'000.0f), 1000);
    Q_EMIT contentChanged();
    Q_EMIT hoverChanged();
    update();
}

QRectF HistoryChart::plotArea() const
{
    return QRectF(QPointF(46, 22), QPointF(std::max(width() - 58, 47.0), std::max(height() - 22, 23.0)));
}

const HistoryChart::Row* HistoryChart::rowAt(double x) const
{
    const QRectF area = plotArea();
    if (m_rows.empty() || x < area.left() || x > area.right())
        return nullptr;
    const double fraction = (x - area.left()) / area.width();
    const auto time = m_from + static_cast<std::int64_t>(fraction * static_cast<double>(m_to - m_from));
    auto after = std::lower_bound(
        m_rows.begin(), m_rows.end(), time, [](const Row& row, std::int64_t t) { return row.wallMilliseconds < t; });
    if (after == m_rows.end())
        return &m_rows.back();
    if (after != m_rows.begin() && time - std::prev(after)->wallMilliseconds < after->wallMilliseconds - time)
        --after;
    return &*after;
}

QString HistoryChart::hoverText() const
{
    if (m_hoverX < 0)
        return {};
    const Row* row = rowAt(m_hoverX);
    if (!row)
        return {};
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(row->wallMilliseconds);
    QString text = QLocale(QLocale::English)
                       .toString(when, perMinute() ? QStringLiteral("ddd HH:mm") : QStringLiteral("HH:mm:ss"));
    text += QStringLiteral(" \u00B7 ") + qText(displayName(row->profile));
    text += QStringLiteral(" \u00B7 SoC max ")
        + celsiusText(row->values[static_cast<std::size_t>(history::Series::socMaxCelsius)]);
    text += QStringLiteral(" \u00B7 SoC avg ")
        + celsiusText(row->values[static_cast<std::size_t>(history::Series::socAverageCelsius)]);
    text += QStringLiteral(" \u00B7 Surface ")
        + celsiusText(row->values[static_cast<std::size_t>(history::Series::surfaceCelsius)]);
    for (std::size_t fan = 0; fan < row->fanCount; ++fan) {
        text += QStringLiteral(" \u00B7 Fan %1 ").arg(fan + 1) + rpmText(row->values[history::fanActualSeries(fan)]);
        if (std::isfinite(row->values[history::fanTargetSeries(fan)]))
            text += QStringLiteral(" (target ") + rpmText(row->values[history::fanTargetSeries(fan)]) + u')';
    }
    return text;
}

QString HistoryChart::hintText() const { return HistoryWindowPresenter::hintText(hoverText(), perMinute()); }

bool HistoryChart::showsHoverValues() const { return HistoryWindowPresenter::showsHoverValues(hoverText()); }

QString HistoryChart::csv() const
{
    const HistoryRecorder* recorder = m_recorder.data();
    if (recorder == nullptr)
        return {};
    const HistoryStore& store = recorder->store();
    const std::string text = perMinute() ? HistoryCSV::minutes(store.minutes(), store.texts(), m_from, m_to)
                                         : HistoryCSV::samples(store.samples(), store.texts(), m_from, m_to);
    return QString::fromStdString(text);
}

bool HistoryChart::writeCSV(const QString& path) const
{
    QSaveFile file(path);
    const QByteArray bytes = csv().toUtf8();
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

void HistoryChart::paint(QPainter* painter)
{
    const Theme* themePointer = m_theme.data();
    if (themePointer == nullptr)
        return;
    const Theme& theme = *themePointer;
    const QRectF area = plotArea();
    const double span = static_cast<double>(std::max<std::int64_t>(m_to - m_from, 1));
    auto xOf = [&](std::int64_t time) {
        return area.left() + static_cast<double>(time - m_from) / span * area.width();
    };
    auto yCelsius = [&](float c) { return area.bottom() - static_cast<double>(c / m_highestCelsius) * area.height(); };
    auto yRPM = [&](float rpm) { return area.bottom() - static_cast<double>(rpm / m_highestRPM) * area.height(); };

    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setFont(theme.caption2());
    const QFontMetricsF metrics(theme.caption2());

    // Preset bands, each run of one preset, labelled when there is room.
    const QColor bandColors[] = {theme.secondary(), theme.accent(), theme.green(), theme.orange(), theme.red()};
    std::size_t start = 0;
    for (std::size_t i = 1; i <= m_rows.size(); ++i) {
        if (i < m_rows.size() && m_rows[i].profile == m_rows[start].profile)
            continue;
        if (!m_rows.empty()) {
            const double left = std::max(area.left(), xOf(m_rows[start].wallMilliseconds));
            const double right = i < m_rows.size() ? xOf(m_rows[i].wallMilliseconds)
                                                   : std::min(area.right(), xOf(m_rows.back().wallMilliseconds));
            const QColor color = bandColors[static_cast<std::size_t>(m_rows[start].profile) % std::size(bandColors)];
            painter->fillRect(QRectF(QPointF(left, area.top()), QPointF(std::max(right, left + 1), area.bottom())),
                theme.withOpacity(color, 0.10));
            const QString label = qText(displayName(m_rows[start].profile));
            if (right - left > metrics.horizontalAdvance(label) + 6) {
                painter->setPen(theme.secondary());
                painter->drawText(QRectF(left + 3, 4, right - left - 6, 16), Qt::AlignLeft | Qt::AlignVCenter, label);
            }
        }
        start = i;
    }

    // Grid and axes.
    painter->setPen(QPen(theme.divider(), 1));
    for (int step = 0; step <= 4; ++step) {
        const double y = area.bottom() - area.height() * step / 4.0;
        painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter->setPen(theme.secondary());
        painter->drawText(QRectF(0, y - 8, area.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
            QStringLiteral("%1\u00B0").arg(static_cast<double>(m_highestCelsius) * step / 4.0, 0, 'f', 0));
        painter->drawText(QRectF(area.right() + 6, y - 8, width() - area.right() - 6, 16),
            Qt::AlignLeft | Qt::AlignVCenter,
            QLocale(QLocale::English).toString(static_cast<int>(m_highestRPM * static_cast<float>(step) / 4.0f)));
        painter->setPen(QPen(theme.divider(), 1));
    }
    const QString timeFormat =
        spanMilliseconds() > 24 * 60 * minuteMs ? QStringLiteral("ddd HH:mm") : QStringLiteral("HH:mm");
    for (int step = 0; step <= 4; ++step) {
        const std::int64_t time = m_from + (m_to - m_from) * step / 4;
        const double x = xOf(time);
        painter->setPen(QPen(theme.divider(), 1));
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter->setPen(theme.secondary());
        const Qt::Alignment alignment = step == 0 ? Qt::AlignLeft : step == 4 ? Qt::AlignRight : Qt::AlignHCenter;
        const QRectF box = step == 0 ? QRectF(x, area.bottom() + 3, 80, 16)
            : step == 4              ? QRectF(x - 80, area.bottom() + 3, 80, 16)
                                     : QRectF(x - 40, area.bottom() + 3, 80, 16);
        painter->drawText(box, static_cast<int>((alignment | Qt::AlignVCenter).toInt()),
            QLocale(QLocale::English).toString(QDateTime::fromMSecsSinceEpoch(time), timeFormat));
    }

    // The series: a gap in the data (three expected rows missing) or an
    // unknown value breaks the line. More rows than pixels are thinned to
    // about one a pixel, and each run is drawn as one polyline.
    const std::int64_t gap = (perMinute() ? minuteMs : 2'000) * 3 + 1'000;
    const auto columns = static_cast<std::size_t>(std::max(1.0, area.width()));
    const std::size_t stride = (m_rows.size() + columns - 1) / columns;
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(columns) + 2);
    auto drawSeries = [&](std::size_t series, const QPen& pen, bool celsius) {
        painter->setPen(pen);
        line.clear();
        std::int64_t last = 0;
        auto flush = [&] {
            if (line.size() > 1)
                painter->drawPolyline(line);
            line.clear();
        };
        for (std::size_t i = 0; i < m_rows.size(); i += std::max<std::size_t>(stride, 1)) {
            const Row& row = m_rows[i];
            const float value = row.values[series];
            if (!std::isfinite(value)) {
                flush();
                continue;
            }
            if (!line.isEmpty()
                && row.wallMilliseconds - last > gap * static_cast<std::int64_t>(std::max<std::size_t>(stride, 1)))
                flush();
            line.append(QPointF(xOf(row.wallMilliseconds), celsius ? yCelsius(value) : yRPM(value)));
            last = row.wallMilliseconds;
        }
        flush();
    };
    painter->setClipRect(area.adjusted(-1, -1, 1, 1));
    for (std::size_t fan = 0; fan < m_fanCount; ++fan) {
        QColor color = theme.accent();
        color.setAlphaF(fan == 0 ? 1.0f : 0.55f);
        QPen target(color, 1.0, Qt::DashLine);
        drawSeries(history::fanTargetSeries(fan), target, false);
        drawSeries(history::fanActualSeries(fan), QPen(color, 1.0), false);
    }
    drawSeries(static_cast<std::size_t>(history::Series::surfaceCelsius), QPen(theme.green(), 1.0), true);
    drawSeries(static_cast<std::size_t>(history::Series::socAverageCelsius), QPen(theme.orange(), 1.0), true);
    drawSeries(static_cast<std::size_t>(history::Series::socMaxCelsius), QPen(theme.red(), 1.0), true);
    painter->setClipping(false);

    if (const Row* row = m_hoverX >= 0 ? rowAt(m_hoverX) : nullptr) {
        const double x = xOf(row->wallMilliseconds);
        painter->setPen(QPen(theme.primary(), 1));
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
}

} // namespace tavrix
