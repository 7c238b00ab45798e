/*
 * Turns a set of sensors and one reading of each into a per-sensor limit list, then compares later
 * readings with that list. Limits are fixed once, when the guard is built, and checking changes
 * nothing in it. Readings are matched to sensors by position alone, so each later reading list
 * must keep the order of the original sensors, including those that were left out.
 */
#include "SMCBridge/Driver/FanCalibrationThermalGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrix {

namespace {

// Nothing comes back for a missing, non-finite or out-of-range value, so the caller can fall back.
// The range applies to the raw value, before the margin: 40 with a margin of 5 passes and gives
// 35, while 127 is dropped.
std::optional<double> kernelLimit(const std::optional<double>& value, double margin)
{
    if (!value || !std::isfinite(*value) || *value < FanCalibrationThermalGuard::lowestKernelLimit
        || *value > FanCalibrationThermalGuard::highestKernelLimit)
        return std::nullopt;
    return *value - margin;
}

} // namespace

// With a max of 80 and a crit of 95 the candidates are 75 and 85, so 75 wins. A usable kernel
// value replaces the ceiling of the kind even when it is higher: a board sensor with only a max of
// 100 gets 95, not 70.
double FanCalibrationThermalGuard::limitFor(const FanCalibrationSensor& sensor)
{
    const auto fromMax = kernelLimit(sensor.maxCelsius, maxMargin);
    const auto fromCrit = kernelLimit(sensor.critCelsius, critMargin);
    if (fromMax && fromCrit)
        return std::min(*fromMax, *fromCrit);
    if (fromMax)
        return *fromMax;
    if (fromCrit)
        return *fromCrit;
    switch (sensor.kind) {
    case FanCalibrationSensorKind::cpuPackage:
        return cpuPackageCeiling;
    case FanCalibrationSensorKind::gpu:
        return gpuCeiling;
    case FanCalibrationSensorKind::board:
        break;
    }
    return boardCeiling;
}

std::string FanCalibrationThermalGuard::celsiusText(double celsius)
{
    char text[32];
    // Rounding comes first so that the choice of format and the sign both see the printed value:
    // 47.96 prints as 48 without a decimal, and -0.04 prints as 0 without a minus.
    const double rounded = std::round(std::fabs(celsius) * 10) / 10;
    if (rounded == std::round(rounded))
        std::snprintf(text, sizeof text, "%.0f °C", rounded);
    else
        std::snprintf(text, sizeof text, "%.1f °C", rounded);
    // A typographic minus, as people write temperatures.
    return (celsius < 0 && rounded != 0 ? "−" : "") + std::string(text);
}

Result<FanCalibrationThermalGuard, std::string> FanCalibrationThermalGuard::start(
    const std::vector<FanCalibrationSensor>& sensors, const std::vector<FanCalibrationTemperature>& readings)
{
    FanCalibrationThermalGuard guard;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const auto& sensor = sensors[i];
        const FanCalibrationTemperature missing = std::string("no reading");
        // A reading list shorter than the sensor list counts as failed readings for the rest,
        // instead of being indexed past its end.
        const auto& reading = i < readings.size() ? readings[i] : missing;
        if (!reading) {
            guard.m_leftOut.push_back(sensor.name + " cannot be read (" + reading.error() + ")");
            continue;
        }
        if (!std::isfinite(*reading) || *reading < lowestReading) {
            guard.m_leftOut.push_back(sensor.name + " reads " + celsiusText(*reading));
            continue;
        }
        const double limit = limitFor(sensor);
        // The comparison includes the edge: with a limit of 70, a reading of 60 already refuses.
        // One such sensor is enough, whatever the others read.
        if (*reading >= limit - startHeadroom)
            return "The machine is too hot to calibrate its fans: " + sensor.name + " reads " + celsiusText(*reading)
                + ", within " + celsiusText(startHeadroom) + " of its limit of " + celsiusText(limit)
                + ", and the fans were left alone. Let it cool down (end what keeps it busy) and try again.";
        // The index into the original list is kept because skipped sensors make positions in the
        // watched list differ from those in the readings.
        guard.m_watched.push_back({i, sensor.name, limit});
    }
    if (guard.m_watched.empty()) {
        std::string why = "No temperature can be watched during the calibration: no CPU package or board sensor "
                          "could be read";
        if (!guard.m_leftOut.empty()) {
            why += " (";
            for (std::size_t i = 0; i < guard.m_leftOut.size(); ++i)
                why += (i == 0 ? "" : "; ") + guard.m_leftOut[i];
            why += ")";
        }
        return why + ". The fans were left alone: with them slowed, the machine could overheat unnoticed.";
    }
    return guard;
}

// The first offending sensor, in watch order, gives the message; later ones are not looked at.
// Unlike at the start, a lost or impossible reading stops the run here instead of dropping the
// sensor.
std::optional<std::string> FanCalibrationThermalGuard::check(
    const std::vector<FanCalibrationTemperature>& readings) const
{
    for (const auto& watched : m_watched) {
        if (watched.index >= readings.size() || !readings[watched.index])
            return watched.name + " could no longer be read ("
                + (watched.index < readings.size() ? readings[watched.index].error() : std::string("no reading"))
                + "), and with the fans slowed the machine could overheat unnoticed.";
        const double celsius = *readings[watched.index];
        if (!std::isfinite(celsius) || celsius < lowestReading)
            return watched.name + " read " + celsiusText(celsius)
                + ", which is no temperature, and with the fans slowed the machine could overheat unnoticed.";
        if (celsius >= watched.limit)
            return watched.name + " reached " + celsiusText(celsius) + " (limit " + celsiusText(watched.limit) + ").";
    }
    return std::nullopt;
}

std::string FanCalibrationThermalGuard::watchedText() const
{
    std::string text;
    for (std::size_t i = 0; i < m_watched.size(); ++i)
        text += (i == 0 ? "" : ", ") + m_watched[i].name + " (limit " + celsiusText(m_watched[i].limit) + ")";
    return text;
}

} // namespace tavrix
