// The settings the view model keeps: the factory settings, the switching
// rules' edits, what comes back at the next launch and the simulated
// driver's fault preset.
#include "Tavrix/Core/TavrixViewModel.h"

#include "Support/ViewModelFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::acPowerUses;
using tavrix::testing::contents;
using tavrix::testing::ViewModelFixture;

// run() has already applied a poll when the checks start, so neither loading the defaults nor
// polling may write a setting.
TEST(TavrixViewModelSettings, AFreshInstallStartsWithTheFactorySettingsAndStoresNothing)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    EXPECT_EQ(viewModel.autoSwitchConfig(), AutoSwitchConfig::applicationDefault());
    EXPECT_EQ(viewModel.curveProfiles().size(), 5U);
    EXPECT_EQ(viewModel.fanSpeedDisplayUnit(), FanSpeedDisplayUnit::percent);
    EXPECT_EQ(viewModel.selectedSettingsTab(), SettingsTab::rules);
    EXPECT_EQ(viewModel.mockFaultPreset(), MockFaultPreset::normal);
    // The folder itself must be missing: it appears only once something is stored.
    EXPECT_FALSE(std::filesystem::exists(fixture.settingsFolder));
}

TEST(TavrixViewModelSettings, AddingARuleTrimsItsNamesAppendsItAndStoresTheConfiguration)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    const std::size_t before = viewModel.autoSwitchConfig().appRules.size();

    // Spaces and line ends go from both sides of both names: "  Xcode \n" becomes "Xcode". The
    // last argument turns background matching off.
    viewModel.addAppRule(
        QStringLiteral("  Xcode \n"), QStringLiteral(" com.apple.dt.Xcode"), ThermalProfile::buildAI, false);
    const auto& rules = viewModel.autoSwitchConfig().appRules;
    ASSERT_EQ(rules.size(), before + 1);
    const AppRule& added = rules.back();
    EXPECT_EQ(added.displayName, "Xcode");
    EXPECT_EQ(added.bundleIdentifier, "com.apple.dt.Xcode");
    EXPECT_EQ(added.targetProfile, ThermalProfile::buildAI);
    EXPECT_TRUE(added.isEnabled);
    EXPECT_FALSE(added.matchWhenRunningInBackground);
    // The built-in Xcode rule stays in front of it.
    EXPECT_EQ(rules.front().bundleIdentifier, "com.apple.dt.Xcode");
    // storage() opens a store of its own on the same folder, so this compares the view model's
    // memory with what was written.
    EXPECT_EQ(fixture.storage().loadAutoSwitchConfig(), viewModel.autoSwitchConfig());

    // Blank names change nothing and store nothing.
    const std::string stored = contents(fixture.settingsFolder / SettingsStorage::autoSwitchConfigKey);
    // The file is deleted first because a rewrite with equal contents would be invisible. If it is
    // still missing after the two calls, neither of them stored anything.
    std::filesystem::remove(fixture.settingsFolder / SettingsStorage::autoSwitchConfigKey);
    viewModel.addAppRule(QStringLiteral("   "), QStringLiteral("com.example.app"), ThermalProfile::lapCool, true);
    // One blank field is enough to refuse a rule, and tabs and line ends count as blank.
    viewModel.addAppRule(QStringLiteral("Example"), QStringLiteral("\t\n"), ThermalProfile::lapCool, true);
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules.size(), before + 1);
    EXPECT_FALSE(std::filesystem::exists(fixture.settingsFolder / SettingsStorage::autoSwitchConfigKey));
    // The file had contents before it was deleted, so its absence above means something.
    EXPECT_FALSE(stored.empty());
}

TEST(TavrixViewModelSettings, RemovingARuleStoresTheConfigurationEvenWhenNothingMatched)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    // A copy, so that the list from before the edits is still there to compare with.
    const auto rules = viewModel.autoSwitchConfig().appRules;
    const auto file = fixture.settingsFolder / SettingsStorage::autoSwitchConfigKey;

    // A random id matches no rule. Nothing has been stored before this call, so the file checked
    // below can only come from it.
    viewModel.removeAppRule(UUID::random());
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules, rules);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(fixture.storage().loadAutoSwitchConfig(), viewModel.autoSwitchConfig());

    // The second rule is taken, not the first or last, so the comparison also covers the order of
    // those that stay.
    viewModel.removeAppRule(rules[1].id());
    auto expected = rules;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules, expected);
    EXPECT_EQ(fixture.storage().loadAutoSwitchConfig().appRules, expected);
}

TEST(TavrixViewModelSettings, TogglingAndRetargetingARuleStoresItAndLeavesTheOthers)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    const auto rules = viewModel.autoSwitchConfig().appRules;
    // The text form of the id, because the calls below go through the operations that the
    // interface uses.
    const QString id = QString::fromStdString(rules[2].id().uuidString());

    bool done = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &viewModel, "setAppRuleEnabled", Q_RETURN_ARG(bool, done), Q_ARG(QString, id), Q_ARG(bool, false)));
    EXPECT_TRUE(done);
    ASSERT_TRUE(QMetaObject::invokeMethod(&viewModel, "setAppRuleTargetProfile", Q_RETURN_ARG(bool, done),
        Q_ARG(QString, id), Q_ARG(QString, QStringLiteral("buildAI"))));
    EXPECT_TRUE(done);
    // The expected list is the old one with two fields of the third rule changed, so a change to
    // any other rule would show.
    auto expected = rules;
    expected[2].isEnabled = false;
    expected[2].targetProfile = ThermalProfile::buildAI;
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules, expected);
    EXPECT_EQ(fixture.storage().loadAutoSwitchConfig().appRules, expected);

    // An unknown preset or id changes nothing.
    ASSERT_TRUE(QMetaObject::invokeMethod(&viewModel, "setAppRuleTargetProfile", Q_RETURN_ARG(bool, done),
        Q_ARG(QString, id), Q_ARG(QString, QStringLiteral("turbo"))));
    // done was true after the call before, so the false is this call's own answer.
    EXPECT_FALSE(done);
    // The rule edited above is disabled; had this call reached it, the comparison would find it
    // enabled again.
    viewModel.setAppRuleEnabled(UUID::random(), true);
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules, expected);
}

TEST(TavrixViewModelSettings, StoredChoicesComeBackAtTheNextLaunch)
{
    ViewModelFixture fixture;
    FanCurveProfile edited = FanCurveProfile::defaultPreset(ThermalProfile::custom);
    edited.softAcousticCeilingPercent = 42;
    {
        // The reference stays inside this block because the next run() replaces the view model and
        // would leave it dangling.
        auto& viewModel = fixture.run(true);
        viewModel.setFanSpeedDisplayUnit(FanSpeedDisplayUnit::rpm);
        viewModel.setCurveProfile(ThermalProfile::custom, edited);
        viewModel.setAutoSwitchConfig(acPowerUses(ThermalProfile::lapCool));
        viewModel.selectProfileManually(ThermalProfile::buildAI); // not stored
        viewModel.setSelectedSettingsTab(SettingsTab::system);    // not stored
    }
    // The file holds the bare text value, without quotes or a line end.
    EXPECT_EQ(contents(fixture.settingsFolder / SettingsStorage::fanSpeedDisplayUnitKey), "rpm");

    // The same fixture means the same settings folder, while the view model and its fakes are new,
    // as after a restart.
    auto& nextLaunch = fixture.run(true);
    EXPECT_EQ(nextLaunch.fanSpeedDisplayUnit(), FanSpeedDisplayUnit::rpm);
    EXPECT_EQ(nextLaunch.curveProfiles().at(ThermalProfile::custom), edited);
    EXPECT_EQ(nextLaunch.autoSwitchConfig(), acPowerUses(ThermalProfile::lapCool));
    EXPECT_EQ(nextLaunch.manualPin(), std::nullopt);
    // Without a pin the stored configuration decides: the fixture is on mains power, whose profile
    // was set to lapCool.
    EXPECT_EQ(nextLaunch.selectedProfile(), ThermalProfile::lapCool);
    EXPECT_EQ(nextLaunch.selectedSettingsTab(), SettingsTab::rules);
}

TEST(TavrixViewModelSettings, WritingTheFaultPresetReconfiguresResetsAndTicksEveryTime)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    // Choosing a preset evaluates its curve at once, which gives the smoother an average that the
    // reset can clear.
    viewModel.selectProfileManually(ThermalProfile::lapCool);
    ASSERT_TRUE(viewModel.smoother().emaTemperature().has_value());

    // A setter that returned early on an equal value would keep the average and start no poll.
    viewModel.setMockFaultPreset(MockFaultPreset::normal); // the same value
    EXPECT_FALSE(viewModel.smoother().emaTemperature().has_value());
    EXPECT_TRUE(viewModel.isRefreshing());
    // The poll has to finish before the loop, since a tick during a running poll does nothing.
    fixture.scheduler->settle();

    for (MockFaultPreset preset : allMockFaultPresets) {
        viewModel.setMockFaultPreset(preset);
        // The driver has its new faults before the poll runs, so the poll already reads the
        // changed machine.
        EXPECT_EQ(viewModel.mockDriver()->faults(), faultConfiguration(preset)) << rawValue(preset);
        fixture.scheduler->settle();
    }
}
