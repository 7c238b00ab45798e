#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// The settings window's tabs, in order. They have no text values; `name()`
/// is the case's identifier, for the interface and the headless output.
enum class SettingsTab : std::uint8_t {
    rules,
    curves,
    system,
};

std::string_view name(SettingsTab tab) noexcept;
std::optional<SettingsTab> settingsTabFromName(std::string_view text) noexcept;

} // namespace tavrix
