#pragma once

/// @file
/// What automatic switching decided, and why.

#include "SMCBridge/Policy/ThermalProfile.h"

#include <optional>
#include <string>

namespace tavrix {

struct AutoSwitchDecision {
    ThermalProfile resolvedProfile;             ///< the preset to use
    std::string reason;                         ///< one line for the interface, e.g. "On AC power"
    std::optional<std::string> matchedRuleName; ///< the name of the rule that matched, if any

    friend bool operator==(const AutoSwitchDecision&, const AutoSwitchDecision&) = default;
};

} // namespace tavrix
