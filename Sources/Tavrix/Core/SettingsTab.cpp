#include "Tavrix/Core/SettingsTab.h"

namespace tavrix {

std::string_view name(SettingsTab tab) noexcept
{
    switch (tab) {
    case SettingsTab::rules:
        return "rules";
    case SettingsTab::curves:
        return "curves";
    case SettingsTab::system:
        return "system";
    }
    return {};
}

std::optional<SettingsTab> settingsTabFromName(std::string_view text) noexcept
{
    for (auto tab : {SettingsTab::rules, SettingsTab::curves, SettingsTab::system}) {
        if (name(tab) == text)
            return tab;
    }
    return std::nullopt;
}

} // namespace tavrix
