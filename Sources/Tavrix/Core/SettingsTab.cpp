#include "Tavrix/Core/SettingsTab.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto settingsTabs = enumTextTable<SettingsTab>({
    {SettingsTab::rules, "rules"},
    {SettingsTab::curves, "curves"},
    {SettingsTab::system, "system"},
});
static_assert(settingsTabs.listsCasesInOrder());

} // namespace

std::string_view name(SettingsTab tab) noexcept { return settingsTabs.rawValue(tab); }
std::optional<SettingsTab> settingsTabFromName(std::string_view text) noexcept
{
    return settingsTabs.fromRawValue(text);
}

} // namespace tavrix
