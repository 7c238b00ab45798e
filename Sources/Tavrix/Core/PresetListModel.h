#pragma once

#include "SMCBridge/Policy/ThermalProfile.h"

#include <QAbstractListModel>

#include <vector>

namespace tavrix {

/// The presets a user can choose, in the preset bar's order: the core
/// presets, then Custom.
class PresetListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        profileRole = Qt::UserRole + 1,
        displayNameRole
    };

    /// The presets in order.
    static const std::vector<ThermalProfile>& choosablePresets();

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace tavrix
