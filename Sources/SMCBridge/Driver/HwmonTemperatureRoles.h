#pragma once

/// @file
/// Which hwmon temperature inputs stand for the sensors the thermal policy
/// reads, by chip name and label.

#include "SMCBridge/Keys/SMCKey.h"

#include <optional>
#include <span>
#include <string_view>

namespace tavrix {

/// One row: the input of chips named `chip` (or starting with it, when
/// `chipIsPrefix`) labelled `label` serves as the SMC key `key`.
struct HwmonTemperatureRole {
    std::string_view chip;
    bool chipIsPrefix = false;
    std::string_view label;
    std::string_view key;
    std::string_view role; ///< for people
};

/// The table, in order of preference: where two inputs would serve as the
/// same key, the earlier row's wins.
///
/// | chip | label | key | role |
/// |---|---|---|---|
/// | coretemp | "Package id 0" | "Tp0P" | CPU package (Intel) |
/// | k10temp | "Tctl" | "Tp0P" | CPU package (AMD) |
/// | nct6* | "PECI Agent 0" | "TC0P" | CPU, as the board reads it |
/// | nct6* | "CPUTIN" | "TC0P" | the board's sensor by the CPU socket |
/// | amdgpu | "edge" | "TG0P" | GPU edge |
/// | nct6* | "SYSTIN" | "TM0P" | the board |
///
/// The SoC keys ("Tp…", "TC0P", "TG0P") are what the policy's SoC maximum
/// and average read; no hwmon chip has a surface sensor, so the surface
/// falls back to the SoC average. Unlabelled inputs (thinkpad_acpi's, most
/// of it87's) have no role: their meaning depends on the board.
std::span<const HwmonTemperatureRole> hwmonTemperatureRoles();

/// The row for an input, with its index in the table (lower is preferred);
/// none for inputs without a role.
struct HwmonTemperatureMatch {
    SMCKey key;
    std::size_t preference = 0;
};
std::optional<HwmonTemperatureMatch> hwmonTemperatureRole(std::string_view chip, std::string_view label);

} // namespace tavrix
