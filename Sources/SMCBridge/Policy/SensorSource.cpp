#include "SMCBridge/Policy/SensorSource.h"

namespace tavrix {

std::string_view rawValue(SensorSource source) noexcept
{
    switch (source) {
    case SensorSource::surface:
        return "surface";
    case SensorSource::socAverage:
        return "socAverage";
    case SensorSource::socMax:
        return "socMax";
    }
    return {};
}

std::string_view displayName(SensorSource source) noexcept
{
    switch (source) {
    case SensorSource::surface:
        return "Surface Comfort";
    case SensorSource::socAverage:
        return "SoC Average";
    case SensorSource::socMax:
        return "SoC Max";
    }
    return {};
}

std::optional<SensorSource> sensorSourceFromRawValue(std::string_view text) noexcept
{
    for (auto source : allSensorSources) {
        if (rawValue(source) == text)
            return source;
    }
    return std::nullopt;
}

TemperatureDomain temperatureDomain(SensorSource source) noexcept
{
    switch (source) {
    case SensorSource::surface:
        return {20, 60};
    case SensorSource::socAverage:
    case SensorSource::socMax:
        break;
    }
    return {30, 105};
}

double temperature(SensorSource source, const ThermalReading& reading) noexcept
{
    switch (source) {
    case SensorSource::surface:
        return reading.surfaceCelsius;
    case SensorSource::socAverage:
        return reading.socAverageCelsius;
    case SensorSource::socMax:
        break;
    }
    return reading.socMaxCelsius;
}

} // namespace tavrix
