#pragma once

/// @file
/// The fan presets.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// The five presets, in declaration order. Usable as a key of
/// `std::unordered_map` and `std::map` as it is.
///
/// `auto_` is the preset "auto" (the trailing underscore only because `auto`
/// is a C++ keyword): firmware control. When it is selected the fans go back
/// to automatic control and no curve is evaluated, but it still owns a
/// factory curve and a slot in every table keyed by preset.
enum class ThermalProfile : std::uint8_t {
    auto_,       ///< "auto", shown as "Auto"
    lapCool,     ///< "lapCool", shown as "Standard"
    dockedQuiet, ///< "dockedQuiet", shown as "Quiet"
    buildAI,     ///< "buildAI", shown as "Performance"
    custom,      ///< "custom", shown as "Custom"
};

/// Every preset in declaration order.
inline constexpr std::array<ThermalProfile, 5> allThermalProfiles{ThermalProfile::auto_, ThermalProfile::lapCool,
    ThermalProfile::dockedQuiet, ThermalProfile::buildAI, ThermalProfile::custom};

/// The presets of the preset bar, in its order; `custom` follows them there.
inline constexpr std::array<ThermalProfile, 4> corePresets{
    ThermalProfile::auto_, ThermalProfile::dockedQuiet, ThermalProfile::lapCool, ThermalProfile::buildAI};

/// The identifier ("auto", "lapCool", …); also the preset's id and its JSON form.
std::string_view rawValue(ThermalProfile profile) noexcept;

/// The user-visible name ("Auto", "Standard", "Quiet", "Performance", "Custom").
std::string_view displayName(ThermalProfile profile) noexcept;

/// Exact, case-sensitive match against the five identifiers; anything else
/// ("Auto", " auto", "") gives no preset.
std::optional<ThermalProfile> thermalProfileFromRawValue(std::string_view text) noexcept;

} // namespace tavrix
