#include "ReadOnlyLook.h"

#include <cstdio>
#include <sstream>

namespace tavrix::simulator {

namespace {
std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}
} // namespace

ReadOnlyLook takeReadOnlyLook(SMCDriverProtocol& driver)
{
    ReadOnlyLook look{true, {}};
    std::ostringstream out;

    auto capability = driver.hardwareCapability();
    if (capability) {
        out << "capability: " << capability->fanCount << " fan(s), surface "
            << displayLabel(capability->surfaceMetricKind) << ", " << capability->availableSensorKeys.size()
            << " temperature key(s):";
        for (const SMCKey& key : capability->availableSensorKeys)
            out << " " << key.description();
        out << "\n";
    } else {
        look.ok = false;
        out << "capability: " << capability.error().description() << "\n";
    }

    auto fans = driver.readFans();
    if (fans) {
        if (fans->empty())
            out << "fans: none\n";
        for (const FanInfo& fan : *fans) {
            out << "fan " << fan.index << ": " << fixed(fan.currentRPM, 0) << " RPM (" << fixed(fan.minRPM, 0)
                << "\u2013" << fixed(fan.maxRPM, 0) << "), target "
                << (fan.targetRPM ? fixed(*fan.targetRPM, 0) + " RPM" : std::string("unknown")) << ", "
                << (fan.isManualMode ? "manual" : "automatic") << "\n";
        }
    } else {
        look.ok = false;
        out << "fans: " << fans.error().description() << "\n";
    }

    auto reading = driver.readThermalReading();
    if (reading) {
        out << "reading: SoC max " << fixed(reading->socMaxCelsius, 1) << " \u00B0C, SoC average "
            << fixed(reading->socAverageCelsius, 1) << " \u00B0C, surface " << fixed(reading->surfaceCelsius, 1)
            << " \u00B0C (" << displayLabel(reading->surfaceMetricKind) << ", " << displayLabel(reading->comfortLevel)
            << ")";
        if (auto badge = reading->overrideState.badgeLabel())
            out << ", " << *badge;
        out << "\n";
    } else {
        look.ok = false;
        out << "reading: " << reading.error().description() << "\n";
    }
    look.text = out.str();
    return look;
}

} // namespace tavrix::simulator
