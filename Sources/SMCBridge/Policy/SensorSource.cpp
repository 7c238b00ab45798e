#include "SMCBridge/Policy/SensorSource.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto sensorSources = enumTextTable<SensorSource>({
    {SensorSource::surface, "surface", "Surface Comfort"},
    {SensorSource::socAverage, "socAverage", "SoC Average"},
    {SensorSource::socMax, "socMax", "SoC Max"},
});
static_assert(sensorSources.listsCasesInOrder() && sensorSources.values() == allSensorSources);

} // namespace

std::string_view rawValue(SensorSource source) noexcept { return sensorSources.rawValue(source); }
std::string_view displayName(SensorSource source) noexcept { return sensorSources.displayName(source); }
std::optional<SensorSource> sensorSourceFromRawValue(std::string_view text) noexcept
{
    return sensorSources.fromRawValue(text);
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
