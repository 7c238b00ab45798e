#pragma once

#include "SMCBridge/Common/UUID.h"
#include "Tavrix/Core/AppRuleListModel.h"
#include "Tavrix/Core/ControlLoop.h"
#include "Tavrix/Core/ControlSettings.h"
#include "Tavrix/Core/FanListModel.h"
#include "Tavrix/Core/FanSpeedDisplayUnit.h"
#include "Tavrix/Core/HistoryRecorder.h"
#include "Tavrix/Core/MockFaultPreset.h"
#include "Tavrix/Core/PresetListModel.h"
#include "Tavrix/Core/SettingsStorage.h"
#include "Tavrix/Core/SettingsTab.h"
#include "Tavrix/Core/ViewValues.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tavrix {

/// The one object the interface observes: the user's settings with their
/// storage, and the state of the control loop it owns, with the operations
/// of the views.
///
/// Everything here belongs to the main thread. Each observable value has a
/// typed accessor for C++ and a Q_PROPERTY of the same name for the
/// interface: enumerations as their identifiers, records as value types
/// (`ViewValues.h`), lists as models.
class TavrixViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedProfile READ selectedProfileText NOTIFY selectedProfileChanged)
    /// Empty when no preset is pinned.
    Q_PROPERTY(QString manualPin READ manualPinText NOTIFY manualPinChanged)
    Q_PROPERTY(QString selectedSettingsTab READ selectedSettingsTabText WRITE setSelectedSettingsTabText NOTIFY
            selectedSettingsTabChanged)
    /// The same as the tab's position, for the tab bar.
    Q_PROPERTY(int selectedSettingsTabIndex READ selectedSettingsTabIndex WRITE setSelectedSettingsTabIndex NOTIFY
            selectedSettingsTabChanged)
    Q_PROPERTY(QString fanSpeedDisplayUnit READ fanSpeedDisplayUnitText WRITE setFanSpeedDisplayUnitText NOTIFY
            fanSpeedDisplayUnitChanged)
    Q_PROPERTY(tavrix::AutoSwitchConfigValue autoSwitchConfig READ autoSwitchConfigValue NOTIFY autoSwitchConfigChanged)
    Q_PROPERTY(tavrix::AppRuleListModel* appRules READ appRuleList CONSTANT)
    Q_PROPERTY(bool isUsingMockDriver READ isUsingMockDriver CONSTANT)
    Q_PROPERTY(
        QString mockFaultPreset READ mockFaultPresetText WRITE setMockFaultPresetText NOTIFY mockFaultPresetChanged)
    Q_PROPERTY(tavrix::CapabilityValue capability READ capabilityValue NOTIFY capabilityChanged)
    Q_PROPERTY(tavrix::ReadingValue reading READ readingValue NOTIFY readingChanged)
    Q_PROPERTY(tavrix::FanListModel* fans READ fanList CONSTANT)
    Q_PROPERTY(tavrix::PresetListModel* presets READ presetList CONSTANT)
    Q_PROPERTY(tavrix::DecisionValue autoSwitchDecision READ autoSwitchDecisionValue NOTIFY autoSwitchDecisionChanged)
    Q_PROPERTY(tavrix::ReadinessValue readiness READ readinessValue NOTIFY readinessChanged)
    Q_PROPERTY(QString helperStatus READ helperStatusText NOTIFY helperStatusChanged)
    /// Empty when there is none.
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isHandingOffControl READ isHandingOffControl NOTIFY isHandingOffControlChanged)
    Q_PROPERTY(tavrix::CurveValue activeCurveProfile READ activeCurveProfileValue NOTIFY activeCurveProfileChanged)
    Q_PROPERTY(tavrix::HistoryRecorder* history READ historyRecorder CONSTANT)

public:
    static constexpr std::chrono::milliseconds controlInterval = ControlLoop::controlInterval;
    static constexpr std::chrono::milliseconds handOffWindow = ControlLoop::handOffWindow;
    static constexpr std::chrono::milliseconds handOffRetryDelay = ControlLoop::handOffRetryDelay;
    static constexpr const char* handOffGiveUpMessage = ControlLoop::handOffGiveUpMessage;
    static constexpr const char* registrationFailurePrefix = ControlLoop::registrationFailurePrefix;
    static constexpr const char* initialDecisionReason = ControlLoop::initialDecisionReason;
    static constexpr const char* mockDriverSwitch = "--mock-smc";

    using Dependencies = ControlLoop::Dependencies;

    /// Whether the command line asks for the simulated driver.
    static bool argumentsRequestMockDriver(const QStringList& arguments);
    static std::shared_ptr<MockSMCDriver> makeStandardMockDriver() { return ControlLoop::makeStandardMockDriver(); }

    /// Loads the settings and starts the control loop (see
    /// `ControlLoop::start`). `dependencies.helperClient` is required.
    TavrixViewModel(SettingsStorage storage, Dependencies dependencies, QObject* parent = nullptr);
    ~TavrixViewModel() override;

    // Observable state.
    ThermalProfile selectedProfile() const { return loopState().selectedProfile; }
    std::optional<ThermalProfile> manualPin() const { return m_settings.manualPin; }
    SettingsTab selectedSettingsTab() const { return m_selectedSettingsTab; }
    FanSpeedDisplayUnit fanSpeedDisplayUnit() const { return m_fanSpeedDisplayUnit; }
    const AutoSwitchConfig& autoSwitchConfig() const { return m_settings.autoSwitchConfig; }
    const FanCurveTable& curveProfiles() const { return m_settings.curveProfiles; }
    bool isUsingMockDriver() const { return m_loop->isUsingMockDriver(); }
    MockFaultPreset mockFaultPreset() const { return m_mockFaultPreset; }
    const std::optional<HardwareCapability>& capability() const { return loopState().capability; }
    const std::optional<ThermalReading>& reading() const { return loopState().reading; }
    const std::vector<FanInfo>& fans() const { return loopState().fans; }
    const std::optional<SystemContextSnapshot>& contextSnapshot() const { return loopState().contextSnapshot; }
    const AutoSwitchDecision& autoSwitchDecision() const { return loopState().autoSwitchDecision; }
    const std::optional<ReadinessCheckResult>& readiness() const { return loopState().readiness; }
    HelperRegistrationState helperStatus() const { return loopState().helperStatus; }
    const std::optional<QString>& statusMessage() const { return loopState().statusMessage; }
    bool isHandingOffControl() const { return loopState().isHandingOffControl; }
    /// The selected preset's curve, or its factory curve when the table has
    /// none.
    FanCurveProfile activeCurveProfile() const { return m_loop->activeCurveProfile(); }

    // Writes from the views. The three stored values are stored on every
    // write; a changed curve or configuration takes effect at the next tick.
    void setSelectedSettingsTab(SettingsTab tab);
    void setFanSpeedDisplayUnit(FanSpeedDisplayUnit unit);
    void setAutoSwitchConfig(AutoSwitchConfig config);
    void setCurveProfiles(FanCurveTable table);
    /// One entry, as the curve editor writes after each edit.
    void setCurveProfile(ThermalProfile profile, FanCurveProfile curve);
    /// Reconfigures the simulated driver, resets the smoother and ticks, on
    /// every write (also of the same preset).
    void setMockFaultPreset(MockFaultPreset preset);

    // Operations of the views.
    /// Pins a preset, or with `auto_` follows automatic switching again;
    /// evaluates at once.
    void selectProfileManually(ThermalProfile profile);
    /// Appends an enabled rule (names trimmed; ignored when either is empty
    /// after trimming) and stores the configuration.
    void addAppRule(
        const QString& displayName, const QString& bundleIdentifier, ThermalProfile targetProfile, bool background);
    /// Removes every rule with `id` and stores the configuration, also when
    /// none matched.
    void removeAppRule(const UUID& id);
    /// Switches one rule on or off, or retargets it, and stores the
    /// configuration; nothing changes for an unknown id.
    void setAppRuleEnabled(const UUID& id, bool enabled);
    void setAppRuleTargetProfile(const UUID& id, ThermalProfile profile);

    // The same for the interface, with presets and ids as text; false (and
    // nothing done) for a text that names no preset or is no id.
    Q_INVOKABLE bool selectProfileManually(const QString& profile);
    Q_INVOKABLE bool addAppRule(
        const QString& displayName, const QString& bundleIdentifier, const QString& targetProfile, bool background);
    Q_INVOKABLE bool removeAppRule(const QString& id);
    Q_INVOKABLE bool setAppRuleEnabled(const QString& id, bool enabled);
    Q_INVOKABLE bool setAppRuleTargetProfile(const QString& id, const QString& profile);

    // The control loop's operations.
    Q_INVOKABLE void tick() { m_loop->tick(); }
    Q_INVOKABLE void runReadinessCheck() { m_loop->runReadinessCheck(); }
    Q_INVOKABLE void installHelper() { m_loop->installHelper(); }
    /// Also completes the history's minute in progress and stores it.
    Q_INVOKABLE void handleApplicationWillTerminate()
    {
        m_loop->handleApplicationWillTerminate();
        m_history.finish();
    }
    /// The popover's "Rebind": with the simulated driver still in use, its
    /// `rebindConnection()` and a tick; otherwise nothing.
    Q_INVOKABLE void rebindMockDriver();

    ControlLoop& controlLoop() { return *m_loop; }
    /// Every applied poll, kept as `HistoryRecorder` says.
    HistoryRecorder& history() { return m_history; }
    HistoryRecorder* historyRecorder() { return &m_history; }
    const std::shared_ptr<MockSMCDriver>& mockDriver() const { return m_loop->mockDriver(); }
    const ThermalSmoother& smoother() const { return m_loop->smoother(); }
    bool isRefreshing() const { return m_loop->isRefreshing(); }
    bool isInstallingHelper() const { return m_loop->isInstallingHelper(); }
    const std::set<int>& pendingUnlockFans() const { return m_loop->pendingUnlockFans(); }

    // The Q_PROPERTY forms.
    QString selectedProfileText() const;
    QString manualPinText() const;
    QString selectedSettingsTabText() const;
    void setSelectedSettingsTabText(const QString& text);
    int selectedSettingsTabIndex() const { return static_cast<int>(m_selectedSettingsTab); }
    void setSelectedSettingsTabIndex(int index);
    QString fanSpeedDisplayUnitText() const;
    void setFanSpeedDisplayUnitText(const QString& text);
    AutoSwitchConfigValue autoSwitchConfigValue() const { return AutoSwitchConfigValue::from(autoSwitchConfig()); }
    AppRuleListModel* appRuleList() { return &m_appRules; }
    QString mockFaultPresetText() const;
    void setMockFaultPresetText(const QString& text);
    CapabilityValue capabilityValue() const { return CapabilityValue::from(capability()); }
    ReadingValue readingValue() const { return ReadingValue::from(reading()); }
    FanListModel* fanList() { return &m_fans; }
    PresetListModel* presetList() { return &m_presets; }
    DecisionValue autoSwitchDecisionValue() const { return DecisionValue::from(autoSwitchDecision()); }
    ReadinessValue readinessValue() const { return ReadinessValue::from(readiness()); }
    QString helperStatusText() const;
    QString statusMessageText() const { return statusMessage().value_or(QString()); }
    CurveValue activeCurveProfileValue() const { return CurveValue::from(activeCurveProfile()); }

Q_SIGNALS:
    void selectedProfileChanged();
    void manualPinChanged();
    void selectedSettingsTabChanged();
    void fanSpeedDisplayUnitChanged();
    void autoSwitchConfigChanged();
    void curveProfilesChanged();
    void mockFaultPresetChanged();
    void capabilityChanged();
    void readingChanged();
    void fansChanged();
    void contextSnapshotChanged();
    void autoSwitchDecisionChanged();
    void readinessChanged();
    void helperStatusChanged();
    void statusMessageChanged();
    void isHandingOffControlChanged();
    void activeCurveProfileChanged();
    /// A tick's poll has come back and its result is applied: the new
    /// telemetry evaluated, or the failure shown and the fans handed back.
    void pollApplied();
    /// A fan has just been found stalled; `message` is the status message.
    void fanStalled(const QString& message);

private:
    const ControlLoopState& loopState() const { return m_loop->state(); }
    void loopStateChanged(ControlLoop::Field field);

    template <typename Edit>
    void editAppRule(const UUID& id, Edit edit);

    void persistCurveProfiles() const;
    void persistAutoSwitchConfig() const;
    void persistFanSpeedDisplayUnit() const;

    SettingsStorage m_storage;
    ControlSettings m_settings;
    SettingsTab m_selectedSettingsTab = SettingsTab::rules;
    FanSpeedDisplayUnit m_fanSpeedDisplayUnit = FanSpeedDisplayUnit::percent;
    MockFaultPreset m_mockFaultPreset = MockFaultPreset::normal;
    FanListModel m_fans;
    AppRuleListModel m_appRules;
    PresetListModel m_presets;
    HistoryRecorder m_history;
    /// A stall found since the last recorded poll.
    bool m_isStallPending = false;
    // Last, so that it goes first: it reads `m_settings` until it is gone.
    std::unique_ptr<ControlLoop> m_loop;
};

} // namespace tavrix
