#pragma once

#include "Tavrix/Core/HistoryRecord.h"
#include "Tavrix/Core/HistoryRecorder.h"
#include "Tavrix/Presentation/HistoryPlotGeometry.h"
#include "Tavrix/UI/ImagePaintedItem.h"
#include "Tavrix/UI/Theme.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace tavrix {

/// The History window's chart: temperatures (left axis, °C) and fan speeds
/// (right axis, RPM) on one time axis, the presets as labelled bands
/// behind them, a hover line with the values at that time. The 10-minute
/// and 1-hour ranges show every poll, the 24-hour and 7-day ranges the
/// per-minute means. The range ends at `endTime` (milliseconds since the
/// epoch), or at the newest recorded time when that is 0. Where things go
/// and what the labels say is `HistoryPlotGeometry`'s; `paint` draws it.
class HistoryChart : public ImagePaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrix::HistoryRecorder* recorder READ recorder WRITE setRecorder NOTIFY recorderChanged)
    Q_PROPERTY(tavrix::Theme* theme READ theme WRITE setTheme NOTIFY themeChanged)
    /// "10m", "1h", "24h" or "7d"; anything else is ignored.
    Q_PROPERTY(QString range READ range WRITE setRange NOTIFY rangeChanged)
    Q_PROPERTY(double endTime READ endTime WRITE setEndTime NOTIFY endTimeChanged)
    /// The pointer's x in the item, or below 0 for none.
    Q_PROPERTY(double hoverX READ hoverX WRITE setHoverX NOTIFY hoverChanged)
    /// The values at `hoverX`, one line; empty without a pointer or data.
    Q_PROPERTY(QString hoverText READ hoverText NOTIFY hoverChanged)
    /// The line under the chart: `hoverText`, or the hint without one.
    Q_PROPERTY(QString hintText READ hintText NOTIFY hoverChanged)
    /// Whether `hintText` shows the values under the pointer.
    Q_PROPERTY(bool showsHoverValues READ showsHoverValues NOTIFY hoverChanged)
    /// Rows in the shown range (polls or minutes).
    Q_PROPERTY(int rowCount READ rowCount NOTIFY contentChanged)
    /// Whether the range shows per-minute means.
    Q_PROPERTY(bool perMinute READ perMinute NOTIFY rangeChanged)

public:
    explicit HistoryChart(QQuickItem* parent = nullptr);
    ~HistoryChart() override;

    HistoryRecorder* recorder() const { return m_recorder; }
    void setRecorder(HistoryRecorder* recorder);
    Theme* theme() const { return m_theme; }
    void setTheme(Theme* theme);
    QString range() const { return m_range; }
    void setRange(const QString& range);
    double endTime() const { return m_endTime; }
    void setEndTime(double milliseconds);
    double hoverX() const { return m_hoverX; }
    void setHoverX(double x);
    QString hoverText() const;
    QString hintText() const;
    bool showsHoverValues() const;
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    bool perMinute() const;

    /// The shown range as CSV (`HistoryCSV`), header row first.
    Q_INVOKABLE QString csv() const;
    /// Writes `csv()` to `path` (replaced as a whole); false on failure.
    Q_INVOKABLE bool writeCSV(const QString& path) const;
    /// The span shown, milliseconds.
    std::int64_t spanMilliseconds() const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void recorderChanged();
    void themeChanged();
    void rangeChanged();
    void endTimeChanged();
    void hoverChanged();
    void contentChanged();

private:
    void reload();
    std::int64_t shownEnd() const;
    HistoryPlotGeometry geometry() const;
    void paintBands(QPainter& painter, const Theme& theme, const HistoryPlotGeometry& plot) const;
    void paintAxes(QPainter& painter, const Theme& theme, const HistoryPlotGeometry& plot) const;
    const HistoryChartRow* rowAt(double x) const;

    QPointer<HistoryRecorder> m_recorder;
    QPointer<Theme> m_theme;
    QMetaObject::Connection m_recorded;
    QMetaObject::Connection m_themeChanged;
    QString m_range = QStringLiteral("1h");
    double m_endTime = 0;
    double m_hoverX = -1;
    std::int64_t m_from = 0;
    std::int64_t m_to = 0;
    std::vector<HistoryChartRow> m_rows;
};

} // namespace tavrix
