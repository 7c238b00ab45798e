#pragma once

/// @file
/// Which preset should be active right now.

#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/AutoSwitchDecision.h"
#include "SMCBridge/Policy/SystemContextSnapshot.h"
#include "SMCBridge/Policy/ThermalProfile.h"

#include <optional>
#include <string_view>

namespace tavrix {

/// Pure and stateless; callable from any thread, and it cannot fail.
struct AutoSwitchEngine {
    /// The first of these that applies:
    /// 1. a manual pin: the pin, "Pinned manually";
    /// 2. switching disabled: `auto_`, "Auto-switching paused";
    /// 3. the first enabled rule for the frontmost application:
    ///    "Active app: <displayName>";
    /// 4. the first enabled background rule for a running application:
    ///    "Running app: <displayName>";
    /// 5. the clamshell rule on, AC power and the lid closed:
    ///    `clamshellProfile`, "AC + Clamshell";
    /// 6. AC power: `acPowerProfile`, "On AC power";
    /// 7. battery: `batteryProfile`, "On battery".
    /// Application ids are compared ignoring letter case.
    static AutoSwitchDecision resolve(
        const AutoSwitchConfig& config, const SystemContextSnapshot& context, std::optional<ThermalProfile> manualPin);

    /// Equality of two application ids ignoring letter case. Application ids
    /// are ASCII; other bytes must match exactly.
    static bool identifiersEqualIgnoringCase(std::string_view a, std::string_view b) noexcept;
};

} // namespace tavrix
