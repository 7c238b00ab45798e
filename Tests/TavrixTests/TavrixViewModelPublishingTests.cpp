// What the interface and the headless output see of the view model: every
// observable value under its name, notified once a change, written and
// read as typed values; the operations called with presets and ids as
// text; the headless state line.
#include "Tavrix/Core/TavrixViewModel.h"

#include "Tavrix/Core/ViewStateJSON.h"
#include "Tavrix/Core/ViewStateLine.h"

#include "Support/ViewModelFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>

#include <gtest/gtest.h>

using namespace tavrix;
using namespace std::chrono_literals;
using tavrix::testing::ViewModelFixture;

namespace {

/// Calls one of the view model's invokable operations with text arguments,
/// as the interface does; its answer.
bool call(TavrixViewModel& viewModel, const char* operation, const QString& argument)
{
    // done starts as false, so a call that Qt cannot match by name and argument types also reads
    // as a refusal, besides failing the expectation with the operation's name.
    bool done = false;
    EXPECT_TRUE(QMetaObject::invokeMethod(&viewModel, operation, Q_RETURN_ARG(bool, done), Q_ARG(QString, argument)))
        << operation;
    return done;
}

// The preset travels as text, as in the interface, so a caller can pass one that does not exist
// and look at the answer. The closing true asks for matching of apps that run in the background.
bool addAppRule(TavrixViewModel& viewModel, const QString& name, const QString& identifier, const QString& preset)
{
    bool done = false;
    EXPECT_TRUE(QMetaObject::invokeMethod(&viewModel, "addAppRule", Q_RETURN_ARG(bool, done), Q_ARG(QString, name),
        Q_ARG(QString, identifier), Q_ARG(QString, preset), Q_ARG(bool, true)));
    return done;
}

} // namespace

// Two writers of the same state are compared byte for byte at five moments. start() leaves the
// first poll in flight, so the first comparison sees the state before there is a capability or a
// reading.
TEST(TavrixViewModelPublishing, TheStateLineIsWhatQtWritesForTheObservableValuesAsTheyChange)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.start(true);
    // One object serves the whole test on purpose: it keeps values between lines, and a new one
    // for each comparison would have nothing that could go stale.
    ViewStateLine line;
    // Each call takes the next line from the kept writer and sets it against a fresh document
    // built by Qt. The text in when tells which step differed.
    const auto expectSameAsQt = [&](const char* when) {
        const QByteArray qt =
            QJsonDocument(ViewStateJSON::observableProperties(viewModel)).toJson(QJsonDocument::Compact);
        EXPECT_EQ(line.next(viewModel).toStdString(), qt.toStdString()) << when;
    };
    expectSameAsQt("before the first poll");
    fixture.scheduler->settle();
    expectSameAsQt("after the first poll");
    fixture.scheduler->advance(2s);
    expectSameAsQt("a poll later");

    // Values kept from line to line are written afresh once they change.
    FanCurveTable curves = viewModel.curveProfiles();
    curves.at(ThermalProfile::lapCool).softAcousticCeilingPercent = 55.5;
    viewModel.setCurveProfiles(curves);
    AutoSwitchConfig config = viewModel.autoSwitchConfig();
    // The fixture's machine is on mains power, so this is the entry that the automatic switching
    // picks from.
    config.acPowerProfile = ThermalProfile::buildAI;
    viewModel.setAutoSwitchConfig(config);
    // setProperty() answers false for a name that is not a declared property, so the assertion
    // also guards the spelling.
    ASSERT_TRUE(viewModel.setProperty("fanSpeedDisplayUnit", QStringLiteral("rpm")));
    expectSameAsQt("after edits");
    // Equality alone would hold if both writers left the edited number out. Nothing changed since
    // the last line, so this one also shows that the kept text carries the edit.
    EXPECT_TRUE(line.next(viewModel).contains("\"softAcousticCeilingPercent\":55.5"));
    fixture.scheduler->advance(2s);
    expectSameAsQt("a poll after the edits");
}

// Only the presence of each key is checked, so a value that is still null, such as the capability
// before the first poll, counts as published.
TEST(TavrixViewModelPublishing, EveryObservablePropertyIsPublishedUnderItsName)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.start(true);
    const QJsonObject before = ViewStateJSON::observableProperties(viewModel);
    for (const char* name : {"selectedProfile", "manualPin", "selectedSettingsTab", "fanSpeedDisplayUnit",
             "autoSwitchConfig", "curveProfiles", "isUsingMockDriver", "mockFaultPreset", "capability", "reading",
             "fans", "contextSnapshot", "autoSwitchDecision", "readiness", "helperStatus", "statusMessage",
             "isHandingOffControl", "activeCurveProfile"})
        EXPECT_TRUE(before.contains(QLatin1String(name))) << name;
}

TEST(TavrixViewModelPublishing, BeforeTheFirstPollThereIsNoCapabilityYet)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.start(true);
    const QJsonObject before = ViewStateJSON::observableProperties(viewModel);
    // The key has to be there with null in it: a missing key would give an undefined value, which
    // does not equal null.
    EXPECT_EQ(before.value(QStringLiteral("capability")), QJsonValue::Null);
    EXPECT_EQ(before.value(QStringLiteral("isUsingMockDriver")), true);
    EXPECT_EQ(before.value(QStringLiteral("fanSpeedDisplayUnit")), QStringLiteral("percent"));
    // The power source is known before any poll is applied, because the first tick reads the
    // context itself. The fixture's mains supply makes it acPower.
    EXPECT_EQ(
        before.value(QStringLiteral("contextSnapshot"))[QStringLiteral("powerSource")], QStringLiteral("acPower"));
}

TEST(TavrixViewModelPublishing, APollNotifiesEachChangedValueOnce)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.start(true);
    int readingNotifications = 0;
    int fansNotifications = 0;
    int applied = 0;
    // The counters are connected while the first poll is still in flight. After run() its
    // notifications would already have passed.
    QObject::connect(&viewModel, &TavrixViewModel::readingChanged, [&] { ++readingNotifications; });
    QObject::connect(&viewModel, &TavrixViewModel::fansChanged, [&] { ++fansNotifications; });
    QObject::connect(&viewModel, &TavrixViewModel::pollApplied, [&] { ++applied; });
    fixture.scheduler->settle();
    EXPECT_EQ(readingNotifications, 1);
    EXPECT_EQ(fansNotifications, 1);
    EXPECT_EQ(applied, 1);
    // Two seconds bring one more tick and poll: applied goes from 1 to 2, while the fans, read
    // again with equal values, stay at 1.
    fixture.scheduler->advance(2s);
    EXPECT_EQ(fansNotifications, 1); // unchanged fans do not notify
    EXPECT_EQ(applied, 2);
}

TEST(TavrixViewModelPublishing, ThePollsValuesArePublished)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    fixture.scheduler->advance(2s);
    const QJsonObject after = ViewStateJSON::observableProperties(viewModel);
    // One row names a published value, optionally a member inside it, and what it should hold
    // after two polls.
    struct Case {
        const char* property;
        const char* member; ///< or nullptr for the value itself
        QJsonValue value;
    };
    for (const Case& c : {
             Case{"capability", "fanCount", 2},
             Case{"reading", "socAverageCelsius", 55.0},
             Case{"autoSwitchDecision", "reason", QStringLiteral("On AC power")},
             Case{"helperStatus", nullptr, QStringLiteral("enabled")},
             Case{"statusMessage", nullptr, QJsonValue::Null},
             Case{"activeCurveProfile", "profile", QStringLiteral("auto")},
         }) {
        const QJsonValue property = after.value(QLatin1String(c.property));
        // A row without a member compares the whole value, as for helperStatus. With one it looks
        // inside: capability and fanCount give 2.
        EXPECT_EQ(c.member ? property[QLatin1String(c.member)] : property, c.value) << c.property;
    }
    EXPECT_EQ(after.value(QStringLiteral("fans")).toArray().size(), 2);
}

TEST(TavrixViewModelPublishing, TheInterfaceWritesThroughTheSameProperties)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    ASSERT_TRUE(viewModel.setProperty("fanSpeedDisplayUnit", QStringLiteral("rpm")));
    EXPECT_EQ(viewModel.fanSpeedDisplayUnit(), FanSpeedDisplayUnit::rpm);
    // The fault preset is written by its full text value, brackets included, not by the name of
    // the enumerator. The typed getter then shows that the text was understood.
    ASSERT_TRUE(viewModel.setProperty("mockFaultPreset", QStringLiteral("Fanless Air (FNum=0)")));
    EXPECT_EQ(viewModel.mockFaultPreset(), MockFaultPreset::fanlessAir);
}

TEST(TavrixViewModelPublishing, TheInterfaceReadsRecordsAsValueTypesAndListsAsModels)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    AutoSwitchConfig config = viewModel.autoSwitchConfig();
    config.acPowerProfile = ThermalProfile::buildAI;
    viewModel.setAutoSwitchConfig(config);
    // value() gives a default-made record when the property holds another type, so the checks on
    // its fields also prove the type.
    const auto configValue = viewModel.property("autoSwitchConfig").value<AutoSwitchConfigValue>();
    EXPECT_EQ(configValue.acPowerProfile, QStringLiteral("buildAI"));
    EXPECT_TRUE(configValue.isEnabled);
    const auto readingValue = viewModel.property("reading").value<ReadingValue>();
    // An optional record reaches the interface as a plain value with isPresent, which tells a real
    // reading from an empty one.
    EXPECT_TRUE(readingValue.isPresent);
    EXPECT_EQ(readingValue.socAverageCelsius, 55.0);
    EXPECT_EQ(readingValue.overrideState, QStringLiteral("none"));
    EXPECT_TRUE(viewModel.property("capability").value<CapabilityValue>().isPresent);
    // Nothing is pinned here, and the missing pin reads as empty text.
    EXPECT_EQ(viewModel.property("manualPin").toString(), QString());

    auto* fanModel = viewModel.property("fans").value<FanListModel*>();
    // The conversion gives a null pointer for any other type, so this has to stop the test before
    // rowCount() is called.
    ASSERT_NE(fanModel, nullptr);
    EXPECT_EQ(fanModel->rowCount(), 2);
    auto* ruleModel = viewModel.property("appRules").value<AppRuleListModel*>();
    ASSERT_NE(ruleModel, nullptr);
    EXPECT_EQ(static_cast<std::size_t>(ruleModel->rowCount()), viewModel.autoSwitchConfig().appRules.size());
}

TEST(TavrixViewModelPublishing, TheInterfacePinsAPresetByItsTextValue)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    EXPECT_TRUE(call(viewModel, "selectProfileManually", QStringLiteral("dockedQuiet")));
    EXPECT_EQ(viewModel.manualPin(), ThermalProfile::dockedQuiet);
    // A display name is no text value: nothing changes.
    EXPECT_FALSE(call(viewModel, "selectProfileManually", QStringLiteral("Quiet")));
    // The refused call leaves the earlier pin in place; it does not fall back to automatic
    // switching.
    EXPECT_EQ(viewModel.manualPin(), ThermalProfile::dockedQuiet);
}

TEST(TavrixViewModelPublishing, TheInterfaceAddsAndRemovesRulesByTextAndId)
{
    ViewModelFixture fixture;
    auto& viewModel = fixture.run(true);
    // The configuration starts with built-in rules, so the test counts from their number and not
    // from zero.
    const std::size_t rules = viewModel.autoSwitchConfig().appRules.size();
    const QString blender = QStringLiteral("Blender");
    const QString identifier = QStringLiteral("org.blender.Blender");
    // No preset is called turbo. The size check after both calls expects exactly one more rule,
    // which shows that this one added nothing.
    EXPECT_FALSE(addAppRule(viewModel, blender, identifier, QStringLiteral("turbo")));
    EXPECT_TRUE(addAppRule(viewModel, blender, identifier, QStringLiteral("buildAI")));
    ASSERT_EQ(viewModel.autoSwitchConfig().appRules.size(), rules + 1);

    // New rules go to the end, so back() is the one just added. Its id is sent in lower case,
    // whichever case uuidString() writes, and still has to find the rule.
    const QString id = QString::fromStdString(viewModel.autoSwitchConfig().appRules.back().id().uuidString()).toLower();
    EXPECT_TRUE(call(viewModel, "removeAppRule", id));
    EXPECT_EQ(viewModel.autoSwitchConfig().appRules.size(), rules);
    // Text that is no id at all is answered with false, like an unknown preset.
    EXPECT_FALSE(call(viewModel, "removeAppRule", QStringLiteral("not-an-id")));
}
