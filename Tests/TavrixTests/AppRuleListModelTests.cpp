#include "Tavrix/Core/AppRuleListModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tavrix;

namespace {

AppRule rule(const char* name, bool enabled = true)
{
    return AppRule(UUID::random(), std::string("org.example.") + name, name, ThermalProfile::buildAI, enabled, false);
}

QStringList names(const AppRuleListModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row), AppRuleListModel::displayNameRole).toString();
    return result;
}

} // namespace

// Editing one rule must not rebuild the rows of the others: a view keeps
// their delegates (and a toggle being pressed) alive.
TEST(AppRuleListModel, EachEditTouchesOnlyItsOwnRow)
{
    const std::vector<AppRule> three{rule("A"), rule("B"), rule("C")};
    AppRuleListModel model;
    model.setRules(three);
    ASSERT_EQ(names(model), (QStringList{"A", "B", "C"}));

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    std::vector<AppRule> toggled = three;
    toggled[1].isEnabled = false;
    model.setRules(toggled);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
    EXPECT_FALSE(model.data(model.index(1), AppRuleListModel::isEnabledRole).toBool());

    std::vector<AppRule> withoutB{toggled[0], toggled[2]};
    model.setRules(withoutB);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(names(model), (QStringList{"A", "C"}));

    std::vector<AppRule> appended = withoutB;
    appended.push_back(rule("D"));
    model.setRules(appended);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(names(model), (QStringList{"A", "C", "D"}));

    std::vector<AppRule> reordered{appended[2], appended[0], appended[1]};
    model.setRules(reordered);
    EXPECT_EQ(names(model), (QStringList{"D", "A", "C"}));
    model.setRules({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(resets.count(), 0);
}
