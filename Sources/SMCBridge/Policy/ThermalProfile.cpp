#include "SMCBridge/Policy/ThermalProfile.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto thermalProfiles = enumTextTable<ThermalProfile>({
    {ThermalProfile::auto_, "auto", "Auto"},
    {ThermalProfile::lapCool, "lapCool", "Standard"},
    {ThermalProfile::dockedQuiet, "dockedQuiet", "Quiet"},
    {ThermalProfile::buildAI, "buildAI", "Performance"},
    {ThermalProfile::custom, "custom", "Custom"},
});
static_assert(thermalProfiles.listsCasesInOrder() && thermalProfiles.values() == allThermalProfiles);

} // namespace

std::string_view rawValue(ThermalProfile profile) noexcept { return thermalProfiles.rawValue(profile); }
std::string_view displayName(ThermalProfile profile) noexcept { return thermalProfiles.displayName(profile); }
std::optional<ThermalProfile> thermalProfileFromRawValue(std::string_view text) noexcept
{
    return thermalProfiles.fromRawValue(text);
}

} // namespace tavrix
