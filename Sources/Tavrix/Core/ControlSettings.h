#pragma once

#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Policy/ThermalProfile.h"

#include <optional>

namespace tavrix {

/// What the user chose that the control loop follows: the pinned preset, the
/// switching configuration and the curves. The view model owns and stores
/// them; the loop only reads them.
struct ControlSettings {
    std::optional<ThermalProfile> manualPin;
    AutoSwitchConfig autoSwitchConfig = AutoSwitchConfig::applicationDefault();
    FanCurveTable curveProfiles;

    /// The preset's curve, or its factory curve when the table has none.
    FanCurveProfile curveFor(ThermalProfile profile) const
    {
        const auto found = curveProfiles.find(profile);
        return found != curveProfiles.end() ? found->second : FanCurveProfile::defaultPreset(profile);
    }
};

/// Assigns `value` to `field` and calls `changed` when they differed: the
/// one shape of every observable setter.
template <class T, class Changed>
bool assignIfChanged(T& field, T value, Changed&& changed)
{
    if (field == value)
        return false;
    field = std::move(value);
    changed();
    return true;
}

} // namespace tavrix
