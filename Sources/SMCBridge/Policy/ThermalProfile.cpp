#include "SMCBridge/Policy/ThermalProfile.h"

namespace tavrix {

std::string_view rawValue(ThermalProfile profile) noexcept
{
    switch (profile) {
    case ThermalProfile::auto_:
        return "auto";
    case ThermalProfile::lapCool:
        return "lapCool";
    case ThermalProfile::dockedQuiet:
        return "dockedQuiet";
    case ThermalProfile::buildAI:
        return "buildAI";
    case ThermalProfile::custom:
        return "custom";
    }
    return {};
}

std::string_view displayName(ThermalProfile profile) noexcept
{
    switch (profile) {
    case ThermalProfile::auto_:
        return "Auto";
    case ThermalProfile::lapCool:
        return "Standard";
    case ThermalProfile::dockedQuiet:
        return "Quiet";
    case ThermalProfile::buildAI:
        return "Performance";
    case ThermalProfile::custom:
        return "Custom";
    }
    return {};
}

std::optional<ThermalProfile> thermalProfileFromRawValue(std::string_view text) noexcept
{
    for (auto profile : allThermalProfiles) {
        if (rawValue(profile) == text)
            return profile;
    }
    return std::nullopt;
}

} // namespace tavrix
