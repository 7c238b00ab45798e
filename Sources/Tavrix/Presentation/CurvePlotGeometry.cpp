#include "Tavrix/Presentation/CurvePlotGeometry.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

CurvePlotGeometry::CurvePlotGeometry(double width, double height, TemperatureDomain domain)
    : m_plot(leftMargin, topMargin, std::max(0.0, width - leftMargin - rightMargin),
        std::max(0.0, height - topMargin - bottomMargin))
    , m_domain(domain)
{ }

std::optional<double> CurvePlotGeometry::temperatureAt(double xOffset) const
{
    if (!(m_plot.width() > 0) || !std::isfinite(xOffset))
        return std::nullopt;
    const double span = m_domain.upperCelsius - m_domain.lowerCelsius;
    return m_domain.lowerCelsius + xOffset / m_plot.width() * span;
}

std::optional<double> CurvePlotGeometry::percentAt(double yOffset) const
{
    if (!(m_plot.height() > 0) || !std::isfinite(yOffset))
        return std::nullopt;
    return 100.0 - yOffset / m_plot.height() * 100.0;
}

double CurvePlotGeometry::x(double temperatureCelsius) const
{
    const double span = m_domain.upperCelsius - m_domain.lowerCelsius;
    if (!(span > 0))
        return m_plot.left();
    return m_plot.left() + (temperatureCelsius - m_domain.lowerCelsius) / span * m_plot.width();
}

double CurvePlotGeometry::y(double fanSpeedPercent) const
{
    return m_plot.top() + (100.0 - fanSpeedPercent) / 100.0 * m_plot.height();
}

std::vector<double> CurvePlotGeometry::temperatureTicks() const
{
    const double span = m_domain.upperCelsius - m_domain.lowerCelsius;
    std::vector<double> ticks;
    if (!(span > 0))
        return {m_domain.lowerCelsius};
    // The smallest round step that keeps the axis to about six labels.
    double step = 50;
    for (const double candidate : {5.0, 10.0, 15.0, 20.0, 25.0, 50.0}) {
        if (span / candidate <= 6) {
            step = candidate;
            break;
        }
    }
    for (double value = m_domain.lowerCelsius; value <= m_domain.upperCelsius + 1e-9; value += step)
        ticks.push_back(value);
    return ticks;
}

} // namespace tavrix
