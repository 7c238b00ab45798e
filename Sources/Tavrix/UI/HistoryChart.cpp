#include "Tavrix/UI/HistoryChart.h"

#include "Tavrix/Core/ControlLoop.h"
#include "Tavrix/Core/HistoryCSV.h"
#include "Tavrix/Core/HistoryRecorder.h"
#include "Tavrix/Platform/QtText.h"
#include "Tavrix/Presentation/HistoryWindowPresenter.h"
#include "Tavrix/UI/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <optional>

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

} // namespace

HistoryChart::HistoryChart(QQuickItem* parent)
    : ImagePaintedItem(parent)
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
    m_to = shownEnd();
    m_from = m_to - spanMilliseconds();
    if (const HistoryRecorder* recorder = m_recorder.data()) {
        const HistoryStore& store = recorder->store();
        auto add = [&](std::int64_t time, const auto& values, ThermalProfile profile, std::uint8_t fans) {
            if (time >= m_from && time <= m_to)
                m_rows.push_back(HistoryChartRow{time, values, profile, fans});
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
    Q_EMIT contentChanged();
    Q_EMIT hoverChanged();
    update();
}

HistoryPlotGeometry HistoryChart::geometry() const
{
    const std::int64_t rowMilliseconds = perMinute() ? minuteMs : ControlLoop::controlInterval.count();
    return HistoryPlotGeometry(width(), height(), {m_from, m_to, rowMilliseconds}, m_rows);
}

const HistoryChartRow* HistoryChart::rowAt(double x) const
{
    const std::optional<std::size_t> row = geometry().rowAt(x);
    return row ? &m_rows[*row] : nullptr;
}

QString HistoryChart::hoverText() const
{
    const HistoryChartRow* row = m_hoverX >= 0 ? rowAt(m_hoverX) : nullptr;
    return row ? HistoryWindowPresenter::hoverText(*row, perMinute()) : QString();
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
    const HistoryPlotGeometry plot = geometry();
    const QRectF area = plot.plotRect();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setFont(theme.caption2());
    paintBands(*painter, theme, plot);
    paintAxes(*painter, theme, plot);

    painter->setClipRect(area.adjusted(-1, -1, 1, 1));
    auto drawSeries = [&](std::size_t series, const QPen& pen) {
        painter->setPen(pen);
        for (const std::vector<QPointF>& line : plot.polylines(series))
            painter->drawPolyline(line.data(), static_cast<int>(line.size()));
    };
    for (std::size_t fan = 0; fan < plot.fanCount(); ++fan) {
        QColor color = theme.accent();
        color.setAlphaF(fan == 0 ? 1.0f : 0.55f);
        drawSeries(history::fanTargetSeries(fan), QPen(color, 1.0, Qt::DashLine));
        drawSeries(history::fanActualSeries(fan), QPen(color, 1.0));
    }
    drawSeries(static_cast<std::size_t>(history::Series::surfaceCelsius), QPen(theme.green(), 1.0));
    drawSeries(static_cast<std::size_t>(history::Series::socAverageCelsius), QPen(theme.orange(), 1.0));
    drawSeries(static_cast<std::size_t>(history::Series::socMaxCelsius), QPen(theme.red(), 1.0));
    painter->setClipping(false);

    if (const std::optional<std::size_t> row = m_hoverX >= 0 ? plot.rowAt(m_hoverX) : std::nullopt) {
        const double x = plot.x(m_rows[*row].wallMilliseconds);
        painter->setPen(QPen(theme.primary(), 1));
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
}

void HistoryChart::paintBands(QPainter& painter, const Theme& theme, const HistoryPlotGeometry& plot) const
{
    // Each run of one preset, labelled when there is room.
    const QColor bandColors[] = {theme.secondary(), theme.accent(), theme.green(), theme.orange(), theme.red()};
    const QFontMetricsF metrics(theme.caption2());
    const QRectF area = plot.plotRect();
    for (const HistoryPlotGeometry::Band& band : plot.presetBands()) {
        const QColor color = bandColors[static_cast<std::size_t>(band.profile) % std::size(bandColors)];
        painter.fillRect(
            QRectF(QPointF(band.left, area.top()), QPointF(band.right, area.bottom())), theme.withOpacity(color, 0.10));
        const QString label = qText(displayName(band.profile));
        if (band.right - band.left > metrics.horizontalAdvance(label) + 6) {
            painter.setPen(theme.secondary());
            painter.drawText(
                QRectF(band.left + 3, 4, band.right - band.left - 6, 16), Qt::AlignLeft | Qt::AlignVCenter, label);
        }
    }
}

void HistoryChart::paintAxes(QPainter& painter, const Theme& theme, const HistoryPlotGeometry& plot) const
{
    const QRectF area = plot.plotRect();
    const std::vector<HistoryPlotGeometry::Tick> celsius = plot.celsiusTicks();
    const std::vector<HistoryPlotGeometry::Tick> rpm = plot.rpmTicks();
    for (std::size_t i = 0; i < celsius.size(); ++i) {
        const double y = celsius[i].position;
        painter.setPen(QPen(theme.divider(), 1));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(theme.secondary());
        painter.drawText(QRectF(0, y - 8, area.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter, celsius[i].label);
        painter.drawText(QRectF(area.right() + 6, rpm[i].position - 8, width() - area.right() - 6, 16),
            Qt::AlignLeft | Qt::AlignVCenter, rpm[i].label);
    }
    const std::vector<HistoryPlotGeometry::Tick> times = plot.timeTicks();
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double x = times[i].position;
        painter.setPen(QPen(theme.divider(), 1));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.setPen(theme.secondary());
        // The first label starts at its line, the last ends at it, the others centre on it.
        const bool first = i == 0;
        const bool last = i + 1 == times.size();
        const QRectF box(first ? x : last ? x - 80 : x - 40, area.bottom() + 3, 80, 16);
        const Qt::Alignment alignment = first ? Qt::AlignLeft : last ? Qt::AlignRight : Qt::AlignHCenter;
        painter.drawText(box, static_cast<int>((alignment | Qt::AlignVCenter).toInt()), times[i].label);
    }
}

} // namespace tavrix
