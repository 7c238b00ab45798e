#pragma once

#include "SMCBridge/Policy/AutoSwitchConfig.h"

namespace tavrix {

/// The Rules tab's row states. Rows 2–5 of "Automatic Switching" stay
/// visible, greyed out while switching is off, with their values kept.
struct RulesTabPresenter {
    /// "On Battery", "On Power Adapter", "When lid is closed on power" and
    /// "Clamshell Mode".
    static bool detailRowsEnabled(const AutoSwitchConfig& config) { return config.isEnabled; }
    /// "Clamshell Mode" is there only while the lid rule is on.
    static bool showsClamshellPicker(const AutoSwitchConfig& config) { return config.useClamshellRule; }
    /// The "Background" tag of a rule row.
    static bool showsBackgroundTag(const AppRule& rule) { return rule.matchWhenRunningInBackground; }
};

} // namespace tavrix
