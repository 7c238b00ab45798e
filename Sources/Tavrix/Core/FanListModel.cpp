#include "Tavrix/Core/FanListModel.h"

namespace tavrix {

void FanListModel::setFans(const std::vector<FanInfo>& fans)
{
    if (replaceRows(fans))
        Q_EMIT countChanged();
}

QVariant FanListModel::data(const QModelIndex& index, int role) const
{
    const FanInfo* row = rowAt(index);
    if (!row)
        return {};
    const FanInfo& fan = *row;
    switch (role) {
    case indexRole:
        return fan.index;
    case currentRPMRole:
        return fan.currentRPM;
    case minRPMRole:
        return fan.minRPM;
    case maxRPMRole:
        return fan.maxRPM;
    case targetRPMRole:
        return fan.targetRPM ? QVariant(*fan.targetRPM) : QVariant();
    case isManualModeRole:
        return fan.isManualMode;
    default:
        return {};
    }
}

QHash<int, QByteArray> FanListModel::roleNames() const
{
    return {{indexRole, "fanIndex"}, {currentRPMRole, "currentRPM"}, {minRPMRole, "minRPM"}, {maxRPMRole, "maxRPM"},
        {targetRPMRole, "targetRPM"}, {isManualModeRole, "isManualMode"}};
}

} // namespace tavrix
