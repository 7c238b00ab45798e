#include "Tavrix/UI/RulesTabModel.h"

#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Platform/DesktopEntry.h"
#include "Tavrix/Platform/QtText.h"
#include "Tavrix/Presentation/RulesTabPresenter.h"

#include <algorithm>

namespace tavrix {

namespace {

int indexOf(ThermalProfile profile)
{
    return static_cast<int>(
        std::find(allThermalProfiles.begin(), allThermalProfiles.end(), profile) - allThermalProfiles.begin());
}

std::optional<ThermalProfile> profileAt(int index)
{
    if (index < 0 || index >= static_cast<int>(allThermalProfiles.size()))
        return std::nullopt;
    return allThermalProfiles[static_cast<std::size_t>(index)];
}

} // namespace

RulesTabModel::RulesTabModel(TavrixViewModel& viewModel, QObject* parent)
    : QObject(parent)
    , m_viewModel(viewModel)
{
    connect(&viewModel, &TavrixViewModel::autoSwitchConfigChanged, this, &RulesTabModel::changed);
}

const AutoSwitchConfig& RulesTabModel::config() const { return m_viewModel.autoSwitchConfig(); }

template <typename Edit>
void RulesTabModel::edit(Edit change)
{
    AutoSwitchConfig edited = config();
    change(edited);
    m_viewModel.setAutoSwitchConfig(std::move(edited));
}

QStringList RulesTabModel::presetNames() const
{
    QStringList names;
    for (ThermalProfile profile : allThermalProfiles)
        names.append(qText(displayName(profile)));
    return names;
}

void RulesTabModel::setEnabled(bool enabled)
{
    edit([enabled](AutoSwitchConfig& c) { c.isEnabled = enabled; });
}

bool RulesTabModel::detailRowsEnabled() const { return RulesTabPresenter::detailRowsEnabled(config()); }

int RulesTabModel::batteryIndex() const { return indexOf(config().batteryProfile); }

void RulesTabModel::setBatteryIndex(int index)
{
    if (const auto profile = profileAt(index))
        edit([&](AutoSwitchConfig& c) { c.batteryProfile = *profile; });
}

int RulesTabModel::acPowerIndex() const { return indexOf(config().acPowerProfile); }

void RulesTabModel::setAcPowerIndex(int index)
{
    if (const auto profile = profileAt(index))
        edit([&](AutoSwitchConfig& c) { c.acPowerProfile = *profile; });
}

void RulesTabModel::setUseClamshellRule(bool used)
{
    edit([used](AutoSwitchConfig& c) { c.useClamshellRule = used; });
}

bool RulesTabModel::showsClamshellPicker() const { return RulesTabPresenter::showsClamshellPicker(config()); }

int RulesTabModel::clamshellIndex() const { return indexOf(config().clamshellProfile); }

void RulesTabModel::setClamshellIndex(int index)
{
    if (const auto profile = profileAt(index))
        edit([&](AutoSwitchConfig& c) { c.clamshellProfile = *profile; });
}

AppRuleListModel* RulesTabModel::rules() const { return m_viewModel.appRuleList(); }

int RulesTabModel::presetIndex(const QString& profile) const
{
    const auto known = thermalProfileFromRawValue(profile.toStdString());
    return known ? indexOf(*known) : -1;
}

void RulesTabModel::setRuleEnabled(const QString& id, bool enabled)
{
    (void)m_viewModel.setAppRuleEnabled(id, enabled);
}

void RulesTabModel::setRuleTargetIndex(const QString& id, int index)
{
    const auto profile = profileAt(index);
    if (profile)
        (void)m_viewModel.setAppRuleTargetProfile(id, qText(rawValue(*profile)));
}

void RulesTabModel::removeRule(const QString& id) { (void)m_viewModel.removeAppRule(id); }

bool RulesTabModel::addDesktopEntry(const QString& path)
{
    const auto entry = DesktopEntry::read(path);
    if (!entry)
        return false;
    const std::size_t before = config().appRules.size();
    m_viewModel.addAppRule(entry->displayName, entry->identifier, ThermalProfile::auto_, false);
    return config().appRules.size() > before;
}

} // namespace tavrix
