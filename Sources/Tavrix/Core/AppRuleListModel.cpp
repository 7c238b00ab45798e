#include "Tavrix/Core/AppRuleListModel.h"

#include "Tavrix/Platform/QtText.h"
#include <algorithm>

namespace tavrix {

void AppRuleListModel::setRules(const std::vector<AppRule>& rules)
{
    if (rules == m_rules)
        return;
    const int before = rowCount();
    // Rows whose rule is gone go first, from the end so indices stay valid.
    for (int row = before - 1; row >= 0; --row) {
        const UUID& id = m_rules[static_cast<std::size_t>(row)].id();
        const bool kept = std::any_of(rules.begin(), rules.end(), [&](const AppRule& rule) { return rule.id() == id; });
        if (kept)
            continue;
        beginRemoveRows({}, row, row);
        m_rules.erase(m_rules.begin() + row);
        endRemoveRows();
    }
    // Then the remaining rows take the new list's order and values; a rule
    // that is new, or moved, is inserted at its place.
    for (std::size_t position = 0; position < rules.size(); ++position) {
        const int row = static_cast<int>(position);
        if (position < m_rules.size() && m_rules[position].id() == rules[position].id()) {
            if (!(m_rules[position] == rules[position])) {
                m_rules[position] = rules[position];
                Q_EMIT dataChanged(index(row), index(row));
            }
            continue;
        }
        const auto stale = std::find_if(m_rules.begin() + static_cast<std::ptrdiff_t>(position), m_rules.end(),
            [&](const AppRule& rule) { return rule.id() == rules[position].id(); });
        if (stale != m_rules.end()) {
            const int from = static_cast<int>(stale - m_rules.begin());
            beginRemoveRows({}, from, from);
            m_rules.erase(stale);
            endRemoveRows();
        }
        beginInsertRows({}, row, row);
        m_rules.insert(m_rules.begin() + static_cast<std::ptrdiff_t>(position), rules[position]);
        endInsertRows();
    }
    // Duplicate ids in the new list leave nothing behind.
    if (m_rules.size() > rules.size()) {
        beginRemoveRows({}, static_cast<int>(rules.size()), rowCount() - 1);
        m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(rules.size()), m_rules.end());
        endRemoveRows();
    }
    if (rowCount() != before)
        Q_EMIT countChanged();
}

int AppRuleListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rules.size());
}

QVariant AppRuleListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const AppRule& rule = m_rules[static_cast<std::size_t>(index.row())];
    switch (role) {
    case idRole:
        return QString::fromStdString(rule.id().uuidString());
    case bundleIdentifierRole:
        return QString::fromStdString(rule.bundleIdentifier);
    case displayNameRole:
        return QString::fromStdString(rule.displayName);
    case targetProfileRole:
        return qText(rawValue(rule.targetProfile));
    case isEnabledRole:
        return rule.isEnabled;
    case matchWhenRunningInBackgroundRole:
        return rule.matchWhenRunningInBackground;
    default:
        return {};
    }
}

QHash<int, QByteArray> AppRuleListModel::roleNames() const
{
    return {{idRole, "ruleId"}, {bundleIdentifierRole, "bundleIdentifier"}, {displayNameRole, "displayName"},
        {targetProfileRole, "targetProfile"}, {isEnabledRole, "isEnabled"},
        {matchWhenRunningInBackgroundRole, "matchWhenRunningInBackground"}};
}

} // namespace tavrix
