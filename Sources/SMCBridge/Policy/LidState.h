#pragma once

/// @file
/// Whether the lid is open.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

enum class LidState : std::uint8_t {
    open,            ///< "open", shown as "Lid Open"
    clamshellClosed, ///< "clamshellClosed", shown as "Clamshell"
};

/// The identifier ("open", "clamshellClosed"); also the JSON form.
std::string_view rawValue(LidState state) noexcept;
/// "Lid Open" or "Clamshell".
std::string_view displayName(LidState state) noexcept;
/// Exact, case-sensitive match against the identifiers.
std::optional<LidState> lidStateFromRawValue(std::string_view text) noexcept;

} // namespace tavrix
