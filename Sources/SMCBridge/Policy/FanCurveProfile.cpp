#include "SMCBridge/Policy/FanCurveProfile.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace tavrix {

namespace {

std::vector<CurvePoint> freshPoints(std::initializer_list<std::pair<double, double>> temperatureToPercent)
{
    std::vector<CurvePoint> points;
    points.reserve(temperatureToPercent.size());
    for (const auto& [celsius, percent] : temperatureToPercent)
        points.emplace_back(UUID::random(), celsius, percent);
    return points;
}

} // namespace

void FanCurveProfile::switchSensorSource(SensorSource newSource)
{
    if (newSource == sensorSource)
        return;
    const TemperatureDomain from = temperatureDomain(sensorSource);
    const TemperatureDomain to = temperatureDomain(newSource);
    if (from != to) {
        for (auto& point : points) {
            double fraction = (point.temperatureCelsius - from.lowerCelsius) / (from.upperCelsius - from.lowerCelsius);
            if (std::isnan(fraction) || fraction < 0)
                fraction = 0;
            else if (fraction > 1)
                fraction = 1;
            // std::round rounds halves away from zero.
            point.temperatureCelsius = std::round(to.lowerCelsius + (to.upperCelsius - to.lowerCelsius) * fraction);
        }
    }
    sensorSource = newSource;
}

FanCurveProfile FanCurveProfile::defaultPreset(ThermalProfile profile)
{
    switch (profile) {
    case ThermalProfile::auto_:
        return {profile, SensorSource::socAverage, freshPoints({{45, 0}, {75, 35}, {95, 85}}), 100};
    case ThermalProfile::lapCool:
        return {profile, SensorSource::surface, freshPoints({{30, 15}, {35, 35}, {40, 55}, {45, 75}}), 70};
    case ThermalProfile::dockedQuiet:
        return {profile, SensorSource::socAverage, freshPoints({{45, 0}, {65, 20}, {80, 45}, {92, 65}}), 65};
    case ThermalProfile::buildAI:
        return {profile, SensorSource::socMax, freshPoints({{50, 25}, {68, 50}, {82, 78}, {92, 95}}), 90};
    case ThermalProfile::custom:
        break;
    }
    return {
        ThermalProfile::custom, SensorSource::socAverage, freshPoints({{40, 10}, {60, 35}, {78, 60}, {92, 85}}), 80};
}

FanCurveTable FanCurveProfile::defaultPresets()
{
    FanCurveTable table;
    table.reserve(allThermalProfiles.size());
    for (auto profile : allThermalProfiles)
        table.emplace(profile, defaultPreset(profile));
    return table;
}

} // namespace tavrix
