/*
 * Finds the SMC key for a chip name and input label by scanning a fixed table, whose row order
 * doubles as the preference between inputs that serve the same key.
 */
#include "SMCBridge/Driver/HwmonTemperatureRoles.h"

namespace tavrix {

namespace {

// Moving a row changes which sensor wins its key, as the index is handed out as the preference.
constexpr HwmonTemperatureRole roles[] = {
    {"coretemp", false, "Package id 0", "Tp0P", "CPU package"},
    {"k10temp", false, "Tctl", "Tp0P", "CPU package"},
    {"nct6", true, "PECI Agent 0", "TC0P", "CPU (board)"},
    {"nct6", true, "CPUTIN", "TC0P", "CPU socket (board)"},
    {"amdgpu", false, "edge", "TG0P", "GPU edge"},
    {"nct6", true, "SYSTIN", "TM0P", "board"},
};

} // namespace

std::span<const HwmonTemperatureRole> hwmonTemperatureRoles() { return roles; }

std::optional<HwmonTemperatureMatch> hwmonTemperatureRole(std::string_view chip, std::string_view label)
{
    // An unlabelled input is turned away before the scan.
    if (label.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < std::size(roles); ++i) {
        const HwmonTemperatureRole& row = roles[i];
        const bool chipMatches = row.chipIsPrefix ? chip.starts_with(row.chip) : chip == row.chip;
        if (chipMatches && label == row.label)
            return HwmonTemperatureMatch{SMCKey(row.key), i};
    }
    return std::nullopt;
}

} // namespace tavrix
