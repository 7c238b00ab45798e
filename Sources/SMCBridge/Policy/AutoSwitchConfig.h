#pragma once

/// @file
/// The user's switching configuration.

#include "SMCBridge/Policy/AppRule.h"
#include "SMCBridge/Policy/ThermalProfile.h"

#include <vector>

namespace tavrix {

/// Which preset to use on battery, on AC power, in clamshell mode and per
/// application. Made from all six fields; the type supplies no defaults.
struct AutoSwitchConfig {
    AutoSwitchConfig(bool isEnabled, ThermalProfile batteryProfile, ThermalProfile acPowerProfile,
        ThermalProfile clamshellProfile, bool useClamshellRule, std::vector<AppRule> appRules)
        : isEnabled(isEnabled)
        , batteryProfile(batteryProfile)
        , acPowerProfile(acPowerProfile)
        , clamshellProfile(clamshellProfile)
        , useClamshellRule(useClamshellRule)
        , appRules(std::move(appRules))
    { }

    bool isEnabled;                  ///< master switch of automatic switching
    ThermalProfile batteryProfile;   ///< on battery power
    ThermalProfile acPowerProfile;   ///< on AC power
    ThermalProfile clamshellProfile; ///< on AC power with the lid closed, when `useClamshellRule`
    bool useClamshellRule;           ///< whether the clamshell rule applies
    std::vector<AppRule> appRules;   ///< per-application rules; list order is priority order

    /// The application's configuration when none is stored or the stored one
    /// cannot be read: enabled, every power setting `auto_`, the clamshell
    /// rule on, and `AppRule::defaultRules()`.
    static AutoSwitchConfig applicationDefault();

    friend bool operator==(const AutoSwitchConfig&, const AutoSwitchConfig&) = default;
};

} // namespace tavrix
