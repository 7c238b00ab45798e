#pragma once

#include "SMCBridge/Policy/SensorSource.h"

#include <QRectF>

#include <optional>
#include <vector>

namespace tavrix {

/// The curve chart's plot area and its scales: temperature across the
/// source's domain, fan speed from 0 (bottom) to 100 (top). Conversions
/// from pixels extrapolate past the plot's edges (the drag clamps), and give
/// no value when the plot has no size or the offset is not finite.
class CurvePlotGeometry {
public:
    /// Room around the plot for the axes' tick labels and titles.
    static constexpr double leftMargin = 46;
    static constexpr double rightMargin = 10;
    static constexpr double topMargin = 18;
    static constexpr double bottomMargin = 38;

    /// The plot area of a chart `width` × `height` drawing `domain`.
    CurvePlotGeometry(double width, double height, TemperatureDomain domain);

    const QRectF& plotRect() const { return m_plot; }
    const TemperatureDomain& domain() const { return m_domain; }

    /// The temperature at a horizontal offset from the plot's left edge.
    std::optional<double> temperatureAt(double xOffset) const;
    /// The percentage at a vertical offset from the plot's top edge.
    std::optional<double> percentAt(double yOffset) const;
    /// A local pointer position converted through the plot rectangle.
    std::optional<double> temperatureAtLocalX(double x) const { return temperatureAt(x - m_plot.left()); }
    std::optional<double> percentAtLocalY(double y) const { return percentAt(y - m_plot.top()); }

    /// Local coordinates of data values.
    double x(double temperatureCelsius) const;
    double y(double fanSpeedPercent) const;

    /// Tick values along the temperature axis: the domain's bounds and
    /// round steps between them.
    std::vector<double> temperatureTicks() const;
    static std::vector<double> percentTicks() { return {0, 25, 50, 75, 100}; }

private:
    QRectF m_plot;
    TemperatureDomain m_domain;
};

} // namespace tavrix
