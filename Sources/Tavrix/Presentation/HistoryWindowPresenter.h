#pragma once

#include "Tavrix/Presentation/HistoryPlotGeometry.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace tavrix {

/// The History window's rules for the line under the chart: the values
/// under the pointer, or, without a pointer, how the range is sampled and
/// how to see the values.
struct HistoryWindowPresenter {
    /// One line: the row's time (to the second for polls; the day and the
    /// minute for per-minute means) in the locale's format, its preset, the
    /// three temperatures and each fan's speed with its target when it had
    /// one; "—" for a value not known.
    static QString hoverText(const HistoryChartRow& row, bool perMinute, const QLocale& locale = QLocale(),
        const std::optional<QTimeZone>& timeZone = std::nullopt);
    static QString hintText(const QString& hoverText, bool perMinute);
    /// Whether the line shows values (in the primary colour) rather than the hint.
    static bool showsHoverValues(const QString& hoverText) { return !hoverText.isEmpty(); }
};

} // namespace tavrix
