#pragma once

#include "SMCBridge/Policy/ThermalProfile.h"
#include "Tavrix/Core/HistoryRecord.h"

#include <QDateTime>
#include <QLocale>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimeZone>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavrix {

/// One row as the History chart draws it: a poll, or a minute's means.
struct HistoryChartRow {
    std::int64_t wallMilliseconds = 0;
    std::array<float, history::seriesCount> values{};
    ThermalProfile profile = ThermalProfile::auto_;
    std::uint8_t fanCount = 0;
};

/// What the History chart draws, from the rows of the shown range:
/// temperatures on the left axis and fan speeds on the right, both from 0,
/// on one time axis across the range; the presets as bands; each series as
/// polylines. A series breaks where a value is not finite or where three
/// rows in a row are missing (plus a second's slack); more rows than the
/// plot has pixels are thinned to about one a pixel, the gap growing by the
/// same factor. Tick labels follow the locale (digits, grouping, its short
/// time format, day names) in the given time zone, else in local time.
class HistoryPlotGeometry {
public:
    /// Room around the plot for the preset labels and the axes' ticks.
    static constexpr double leftMargin = 46;
    static constexpr double rightMargin = 58;
    static constexpr double topMargin = 22;
    static constexpr double bottomMargin = 22;

    /// The shown range, milliseconds since the epoch, and how far apart its
    /// rows are when none is missing.
    struct Range {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::int64_t rowMilliseconds = 0;
    };
    struct Tick {
        double position; ///< y on the value axes, x on the time axis
        QString label;
        friend bool operator==(const Tick&, const Tick&) = default;
    };
    /// One run of one preset, between two x positions.
    struct Band {
        double left;
        double right;
        ThermalProfile profile;
        friend bool operator==(const Band&, const Band&) = default;
    };

    /// `rows` in time order, all inside `range`; they must outlive the geometry.
    HistoryPlotGeometry(double width, double height, Range range, std::span<const HistoryChartRow> rows,
        QLocale locale = QLocale(), std::optional<QTimeZone> timeZone = std::nullopt);
    /// A time in `timeZone`, or in the system's local time without one.
    static QDateTime dateTime(std::int64_t wallMilliseconds, const std::optional<QTimeZone>& timeZone);

    const QRectF& plotRect() const { return m_plot; }
    double x(std::int64_t wallMilliseconds) const;
    double yCelsius(double celsius) const;
    double yRPM(double rpm) const;
    /// The axes' tops: the highest value shown, rounded up to 10 °C or
    /// 1,000 RPM, at least 100 °C and 1,000 RPM, at most 150 °C and 20,000 RPM.
    double highestCelsius() const { return m_highestCelsius; }
    double highestRPM() const { return m_highestRPM; }
    /// The most fans any row has (up to `history::maxFans`).
    std::size_t fanCount() const { return m_fanCount; }

    /// Five ticks a axis, from the bottom (0) or the range's start.
    std::vector<Tick> celsiusTicks() const;
    std::vector<Tick> rpmTicks() const;
    /// Times of day, with the day's name when the range is longer than a day.
    std::vector<Tick> timeTicks() const;

    std::vector<Band> presetBands() const;
    /// The series' lines in plot coordinates; a lone point draws nothing
    /// and is left out.
    std::vector<std::vector<QPointF>> polylines(std::size_t series) const;
    /// The row nearest to a pointer at `x`; absent without rows or outside the plot.
    std::optional<std::size_t> rowAt(double x) const;

private:
    std::size_t stride() const;

    QRectF m_plot;
    Range m_range;
    std::span<const HistoryChartRow> m_rows;
    QLocale m_locale;
    std::optional<QTimeZone> m_timeZone;
    double m_highestCelsius = 100;
    double m_highestRPM = 1'000;
    std::size_t m_fanCount = 0;
};

} // namespace tavrix
