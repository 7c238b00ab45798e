#pragma once

#include "SMCBridge/Telemetry/FanInfo.h"
#include "Tavrix/Core/RowListModel.h"

#include <vector>

namespace tavrix {

/// The fans of the latest poll, one row per fan in the driver's order; the
/// rows stay in place from poll to poll while the number of fans does.
class FanListModel : public RowListModel<FanInfo> {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        indexRole = Qt::UserRole + 1,
        currentRPMRole,
        minRPMRole,
        maxRPMRole,
        targetRPMRole,
        isManualModeRole
    };

    using RowListModel::RowListModel;

    void setFans(const std::vector<FanInfo>& fans);
    const std::vector<FanInfo>& fans() const { return rows(); }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
};

} // namespace tavrix
