#pragma once

/// @file
/// Surface sensor families and comfort levels.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// The family of sensors a machine's surface temperature comes from.
enum class SurfaceMetricKind : std::uint8_t {
    palmRest,   ///< "palmRest", shown as "Palm Rest"
    enclosure,  ///< "enclosure", shown as "Enclosure"
    socAverage, ///< "socAverage", shown as "SoC Average"
};

std::string_view rawValue(SurfaceMetricKind kind) noexcept;
std::string_view displayLabel(SurfaceMetricKind kind) noexcept;
std::optional<SurfaceMetricKind> surfaceMetricKindFromRawValue(std::string_view text) noexcept;

/// How the surface feels to the touch.
enum class ComfortLevel : std::uint8_t {
    cool, ///< below 35 °C
    warm, ///< 35 °C up to but not including 41 °C
    hot,  ///< 41 °C and above (and not-a-number)
};

std::string_view rawValue(ComfortLevel level) noexcept;
std::string_view displayLabel(ComfortLevel level) noexcept;
std::optional<ComfortLevel> comfortLevelFromRawValue(std::string_view text) noexcept;

/// The comfort level of a surface temperature in °C. Not-a-number is `hot`:
/// an unknown surface is treated as the worst case.
ComfortLevel comfortLevelFrom(double surfaceCelsius) noexcept;

} // namespace tavrix
