#pragma once

/// @file
/// Which temperature a curve follows.

#include "SMCBridge/Telemetry/ThermalReading.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// The three temperatures a curve can follow, in declaration order.
enum class SensorSource : std::uint8_t {
    surface,    ///< "surface", shown as "Surface Comfort"; domain 20 to 60 °C
    socAverage, ///< "socAverage", shown as "SoC Average"; domain 30 to 105 °C
    socMax,     ///< "socMax", shown as "SoC Max"; domain 30 to 105 °C
};

/// Every source in declaration order (the editor's sensor picker).
inline constexpr std::array<SensorSource, 3> allSensorSources{
    SensorSource::surface, SensorSource::socAverage, SensorSource::socMax};

/// A closed range of temperatures, °C.
struct TemperatureDomain {
    double lowerCelsius;
    double upperCelsius;

    friend constexpr bool operator==(const TemperatureDomain&, const TemperatureDomain&) = default;
};

/// The identifier ("surface", "socAverage", "socMax"); also its id and JSON form.
std::string_view rawValue(SensorSource source) noexcept;

/// The user-visible name ("Surface Comfort", "SoC Average", "SoC Max").
std::string_view displayName(SensorSource source) noexcept;

/// Exact, case-sensitive match against the three identifiers.
std::optional<SensorSource> sensorSourceFromRawValue(std::string_view text) noexcept;

/// The temperatures the curve editor's axis spans for this source; also the
/// frame of reference when a curve changes its source. Evaluation does not
/// clamp to it.
TemperatureDomain temperatureDomain(SensorSource source) noexcept;

/// The reading's temperature this source follows, °C, unchanged.
double temperature(SensorSource source, const ThermalReading& reading) noexcept;

} // namespace tavrix
