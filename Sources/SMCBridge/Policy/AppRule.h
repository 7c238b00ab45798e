#pragma once

/// @file
/// A per-application switching rule.

#include "SMCBridge/Common/UUID.h"
#include "SMCBridge/Policy/ThermalProfile.h"

#include <string>
#include <vector>

namespace tavrix {

/// While the application is frontmost (or, with
/// `matchWhenRunningInBackground`, merely running), use `targetProfile`.
struct AppRule {
    AppRule(UUID id, std::string bundleIdentifier, std::string displayName, ThermalProfile targetProfile,
        bool isEnabled, bool matchWhenRunningInBackground)
        : bundleIdentifier(std::move(bundleIdentifier))
        , displayName(std::move(displayName))
        , targetProfile(targetProfile)
        , isEnabled(isEnabled)
        , matchWhenRunningInBackground(matchWhenRunningInBackground)
        , m_id(id)
    { }

    /// The rule's identity (list editing, removal); fixed for its life.
    const UUID& id() const noexcept { return m_id; }

    std::string bundleIdentifier;      ///< the application's id, e.g. "com.apple.dt.Xcode"
    std::string displayName;           ///< shown to the user and used in the decision's reason
    ThermalProfile targetProfile;      ///< the preset while the rule matches
    bool isEnabled;                    ///< disabled rules are ignored entirely
    bool matchWhenRunningInBackground; ///< also match while running, not only while frontmost

    /// The built-in rules (Xcode, Ollama, Blender, Steam, CrossOver), all
    /// enabled and targeting `auto_`. Built once per process: every call
    /// returns the same list with the same ids.
    static const std::vector<AppRule>& defaultRules();

    /// All six fields.
    friend bool operator==(const AppRule&, const AppRule&) = default;

private:
    UUID m_id;
};

} // namespace tavrix
