#include "Tavrix/Core/PresetListModel.h"

#include "Tavrix/Platform/QtText.h"

namespace tavrix {

const std::vector<ThermalProfile>& PresetListModel::choosablePresets()
{
    static const std::vector<ThermalProfile> presets = [] {
        std::vector<ThermalProfile> all(corePresets.begin(), corePresets.end());
        all.push_back(ThermalProfile::custom);
        return all;
    }();
    return presets;
}

int PresetListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(choosablePresets().size());
}

QVariant PresetListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ThermalProfile profile = choosablePresets()[static_cast<std::size_t>(index.row())];
    switch (role) {
    case profileRole:
        return qText(rawValue(profile));
    case displayNameRole:
        return qText(displayName(profile));
    default:
        return {};
    }
}

QHash<int, QByteArray> PresetListModel::roleNames() const
{
    return {{profileRole, "profile"}, {displayNameRole, "displayName"}};
}

} // namespace tavrix
