#pragma once

/// @file
/// Where the machine's power comes from.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

enum class PowerSourceState : std::uint8_t {
    battery, ///< "battery", shown as "Battery"
    acPower, ///< "acPower", shown as "AC Power"
};

/// The identifier ("battery", "acPower"); also the JSON form.
std::string_view rawValue(PowerSourceState state) noexcept;
/// "Battery" or "AC Power".
std::string_view displayName(PowerSourceState state) noexcept;
/// Exact, case-sensitive match against the identifiers.
std::optional<PowerSourceState> powerSourceStateFromRawValue(std::string_view text) noexcept;

} // namespace tavrix
