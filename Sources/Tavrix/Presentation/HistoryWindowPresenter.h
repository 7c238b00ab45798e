#pragma once

#include <QString>

namespace tavrix {

/// The History window's rules for the line under the chart: the values
/// under the pointer, or, without a pointer, how the range is sampled and
/// how to see the values.
struct HistoryWindowPresenter {
    static QString hintText(const QString& hoverText, bool perMinute);
    /// Whether the line shows values (in the primary colour) rather than the hint.
    static bool showsHoverValues(const QString& hoverText) { return !hoverText.isEmpty(); }
};

} // namespace tavrix
