#include "Tavrix/Core/FanListModel.h"

namespace tavrix {

void FanListModel::setFans(const std::vector<FanInfo>& fans)
{
    if (fans == m_fans)
        return;
    if (fans.size() != m_fans.size()) {
        beginResetModel();
        m_fans = fans;
        endResetModel();
        Q_EMIT countChanged();
        return;
    }
    m_fans = fans;
    Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

int FanListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_fans.size());
}

QVariant FanListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FanInfo& fan = m_fans[static_cast<std::size_t>(index.row())];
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
