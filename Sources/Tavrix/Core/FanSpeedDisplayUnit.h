#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// How fan speeds are shown; its identity is its text value.
enum class FanSpeedDisplayUnit : std::uint8_t {
    percent, ///< "percent"
    rpm,     ///< "rpm"
};

std::string_view rawValue(FanSpeedDisplayUnit unit) noexcept;
std::optional<FanSpeedDisplayUnit> fanSpeedDisplayUnitFromRawValue(std::string_view text) noexcept;

} // namespace tavrix
