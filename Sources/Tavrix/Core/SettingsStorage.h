#pragma once

#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "Tavrix/Core/FanSpeedDisplayUnit.h"
#include "Tavrix/Core/PreferencesStore.h"

#include <string>

namespace tavrix {

/// The user's three stored choices, in their stored forms:
///
/// | key | value |
/// |---|---|
/// | "app.tavrix.curvePresets" | compact UTF-8 JSON: one object keyed by preset identifier, each a curve |
/// | "app.tavrix.autoSwitchConfig" | compact UTF-8 JSON: the switching configuration |
/// | "app.tavrix.fanSpeedDisplayUnit" | "percent" or "rpm" |
///
/// A missing or unreadable value loads as its factory value and stays in
/// the store until the next write replaces it.
class SettingsStorage {
public:
    static constexpr const char* curvePresetsKey = "app.tavrix.curvePresets";
    static constexpr const char* autoSwitchConfigKey = "app.tavrix.autoSwitchConfig";
    static constexpr const char* fanSpeedDisplayUnitKey = "app.tavrix.fanSpeedDisplayUnit";

    explicit SettingsStorage(PreferencesStore store);

    /// The factory curves, with each stored curve whose key is a preset
    /// identifier in place of its preset's (taken as stored, even when its
    /// own preset field names another one). One unreadable curve makes the
    /// whole stored table unreadable.
    FanCurveTable loadCurveProfiles() const;
    /// The stored configuration, or the application default when there is
    /// none or any of it is unreadable.
    AutoSwitchConfig loadAutoSwitchConfig() const;
    /// "rpm" gives `rpm`; anything else, or nothing, `percent`.
    FanSpeedDisplayUnit loadFanSpeedDisplayUnit() const;

    /// Each writes the whole value; a value that cannot be encoded (a number
    /// JSON cannot carry) writes nothing. The error says why, for a log;
    /// the in-memory value stays in force either way.
    Result<void, PreferencesError> persistCurveProfiles(const FanCurveTable& table) const;
    Result<void, PreferencesError> persistAutoSwitchConfig(const AutoSwitchConfig& config) const;
    Result<void, PreferencesError> persistFanSpeedDisplayUnit(FanSpeedDisplayUnit unit) const;

    const PreferencesStore& store() const { return m_store; }

private:
    PreferencesStore m_store;
};

} // namespace tavrix
