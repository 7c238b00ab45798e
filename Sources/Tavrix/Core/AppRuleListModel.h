#pragma once

#include "SMCBridge/Policy/AppRule.h"

#include <QAbstractListModel>

#include <vector>

namespace tavrix {

/// The switching configuration's application rules in priority order.
/// A new list is taken row by row: rules that stay keep their rows, so
/// adding, removing, toggling or retargeting one leaves the others' views
/// alone.
class AppRuleListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        idRole = Qt::UserRole + 1,
        bundleIdentifierRole,
        displayNameRole,
        targetProfileRole,
        isEnabledRole,
        matchWhenRunningInBackgroundRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setRules(const std::vector<AppRule>& rules);
    const std::vector<AppRule>& rules() const { return m_rules; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<AppRule> m_rules;
};

} // namespace tavrix
