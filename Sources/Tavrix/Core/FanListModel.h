#pragma once

#include "SMCBridge/Telemetry/FanInfo.h"

#include <QAbstractListModel>

#include <vector>

namespace tavrix {

/// The fans of the latest poll, one row per fan in the driver's order.
/// Replacing the list with one of the same length changes the rows in
/// place, so views keep their delegates from poll to poll.
class FanListModel : public QAbstractListModel {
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

    using QAbstractListModel::QAbstractListModel;

    void setFans(const std::vector<FanInfo>& fans);
    const std::vector<FanInfo>& fans() const { return m_fans; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<FanInfo> m_fans;
};

} // namespace tavrix
