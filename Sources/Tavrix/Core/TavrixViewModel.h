#pragma once

#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/AutoSwitchDecision.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Telemetry/FanInfo.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Driver/MockSMCDriver.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "SMCBridge/Driver/SMCDriverProtocol.h"
#include "SMCBridge/Policy/SystemContextSnapshot.h"
#include "SMCBridge/Policy/ThermalProfile.h"
#include "SMCBridge/Telemetry/ThermalReading.h"
#include "SMCBridge/Policy/ThermalSmoother.h"
#include "SMCBridge/Common/UUID.h"
#include "Tavrix/Core/ControlLoopScheduler.h"
#include "Tavrix/Core/FanSpeedDisplayUnit.h"
#include "Tavrix/Helper/HelperCommandClient.h"
#include "Tavrix/Helper/HelperRegistrationState.h"
#include "Tavrix/Core/MockFaultPreset.h"
#include "Tavrix/Core/SettingsStorage.h"
#include "Tavrix/Core/SettingsTab.h"
#include "Tavrix/Context/SystemContextMonitor.h"
#include "Tavrix/Context/SystemWakeNotifier.h"

#include <QJsonValue>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tavrix {

/// The one object the interface observes: the control loop (every two
/// seconds: context, preset, a telemetry poll off the main thread, the curve
/// evaluation and one target per fan to the helper), the hand-off from the
/// firmware, the fallbacks to automatic control, and the user's settings
/// with their storage.
///
/// Everything here belongs to the main thread. Work done elsewhere (polls,
/// the wake-time rebind, helper replies) comes back as main-thread jobs
/// through the scheduler, which dies with the view model, so nothing posted
/// runs after it is gone.
///
/// Each observable property has a typed accessor for C++ and a Q_PROPERTY of
/// the same name for the interface: enumerations as their text values,
/// records as JSON objects (`ViewStateJSON`), absent values as null.
class TavrixViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedProfile READ selectedProfileText NOTIFY selectedProfileChanged)
    Q_PROPERTY(QJsonValue manualPin READ manualPinJSON NOTIFY manualPinChanged)
    Q_PROPERTY(QString selectedSettingsTab READ selectedSettingsTabText WRITE setSelectedSettingsTabText NOTIFY
                   selectedSettingsTabChanged)
    Q_PROPERTY(QString fanSpeedDisplayUnit READ fanSpeedDisplayUnitText WRITE setFanSpeedDisplayUnitText NOTIFY
                   fanSpeedDisplayUnitChanged)
    Q_PROPERTY(QJsonValue autoSwitchConfig READ autoSwitchConfigJSON WRITE setAutoSwitchConfigJSON NOTIFY
                   autoSwitchConfigChanged)
    Q_PROPERTY(QJsonValue curveProfiles READ curveProfilesJSON WRITE setCurveProfilesJSON NOTIFY curveProfilesChanged)
    Q_PROPERTY(bool isUsingMockDriver READ isUsingMockDriver CONSTANT)
    Q_PROPERTY(QString mockFaultPreset READ mockFaultPresetText WRITE setMockFaultPresetText NOTIFY mockFaultPresetChanged)
    Q_PROPERTY(QJsonValue capability READ capabilityJSON NOTIFY capabilityChanged)
    Q_PROPERTY(QJsonValue reading READ readingJSON NOTIFY readingChanged)
    Q_PROPERTY(QJsonValue fans READ fansJSON NOTIFY fansChanged)
    Q_PROPERTY(QJsonValue contextSnapshot READ contextSnapshotJSON NOTIFY contextSnapshotChanged)
    Q_PROPERTY(QJsonValue autoSwitchDecision READ autoSwitchDecisionJSON NOTIFY autoSwitchDecisionChanged)
    Q_PROPERTY(QJsonValue readiness READ readinessJSON NOTIFY readinessChanged)
    Q_PROPERTY(QString helperStatus READ helperStatusText NOTIFY helperStatusChanged)
    Q_PROPERTY(QJsonValue statusMessage READ statusMessageJSON NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isHandingOffControl READ isHandingOffControl NOTIFY isHandingOffControlChanged)
    Q_PROPERTY(QJsonValue activeCurveProfile READ activeCurveProfileJSON NOTIFY activeCurveProfileChanged)

public:
    static constexpr std::chrono::milliseconds controlInterval{2'000};
    static constexpr std::chrono::milliseconds handOffWindow{15'000};
    static constexpr std::chrono::milliseconds handOffRetryDelay{750};
    static constexpr const char* handOffGiveUpMessage =
        "macOS is still holding fan control. Try switching to Auto and back, or run Hardware Check in Settings.";
    static constexpr const char* registrationFailurePrefix = "Couldn\u2019t enable helper: ";
    static constexpr const char* initialDecisionReason = "Initializing\u2026";
    static constexpr const char* mockDriverSwitch = "--mock-smc";

    /// What the view model is built on. Everything but the storage can be
    /// left empty: the helper client, the live driver, the context monitor
    /// and the scheduler then are the system's, the simulated driver is the
    /// standard simulated machine, and there is no wake notification.
    struct Dependencies {
        bool isUsingMockDriver = false;
        std::unique_ptr<HelperCommandClient> helperClient;
        std::shared_ptr<SMCDriverProtocol> liveReadDriver;
        std::shared_ptr<MockSMCDriver> mockDriver;
        std::unique_ptr<SystemContextMonitor> contextMonitor;
        std::unique_ptr<ControlLoopScheduler> scheduler;
        std::unique_ptr<SystemWakeNotifier> wakeNotifier;
        /// Opens the desktop's place where the user allows the helper; false
        /// when there is none.
        std::function<bool()> openHelperSettings;
    };

    /// Whether the command line asks for the simulated driver.
    static bool argumentsRequestMockDriver(const QStringList& arguments);
    /// The simulated machine of `--mock-smc`: no faults, SoC maximum 64 °C,
    /// SoC average 55 °C, surface 34 °C, the standard sensor keys.
    static std::shared_ptr<MockSMCDriver> makeStandardMockDriver();

    /// Loads the settings, reads the helper's state, starts the heartbeat and
    /// the version check (not with the simulated driver), subscribes to the
    /// wake notification, runs a first tick and starts the control timer.
    /// `dependencies.helperClient` is required.
    TavrixViewModel(SettingsStorage storage, Dependencies dependencies, QObject* parent = nullptr);
    ~TavrixViewModel() override;

    // Observable state.
    ThermalProfile selectedProfile() const { return m_selectedProfile; }
    std::optional<ThermalProfile> manualPin() const { return m_manualPin; }
    SettingsTab selectedSettingsTab() const { return m_selectedSettingsTab; }
    FanSpeedDisplayUnit fanSpeedDisplayUnit() const { return m_fanSpeedDisplayUnit; }
    const AutoSwitchConfig& autoSwitchConfig() const { return m_autoSwitchConfig; }
    const FanCurveTable& curveProfiles() const { return m_curveProfiles; }
    bool isUsingMockDriver() const { return m_isUsingMockDriver; }
    MockFaultPreset mockFaultPreset() const { return m_mockFaultPreset; }
    const std::optional<HardwareCapability>& capability() const { return m_capability; }
    const std::optional<ThermalReading>& reading() const { return m_reading; }
    const std::vector<FanInfo>& fans() const { return m_fans; }
    const std::optional<SystemContextSnapshot>& contextSnapshot() const { return m_contextSnapshot; }
    const AutoSwitchDecision& autoSwitchDecision() const { return m_autoSwitchDecision; }
    const std::optional<ReadinessCheckResult>& readiness() const { return m_readiness; }
    HelperRegistrationState helperStatus() const { return m_helperStatus; }
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    bool isHandingOffControl() const { return m_isHandingOffControl; }
    /// The selected preset's curve, or its factory curve when the table has
    /// none.
    FanCurveProfile activeCurveProfile() const;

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
    void addAppRule(const QString& displayName, const QString& bundleIdentifier, ThermalProfile targetProfile,
                    bool background);
    /// Removes every rule with `id` and stores the configuration, also when
    /// none matched.
    void removeAppRule(const UUID& id);

    // The same for the interface, with presets and ids as text; false (and
    // nothing done) for a text that names no preset or is no id.
    Q_INVOKABLE bool selectProfileManually(const QString& profile);
    Q_INVOKABLE bool addAppRule(const QString& displayName, const QString& bundleIdentifier, const QString& targetProfile,
                                bool background);
    Q_INVOKABLE bool removeAppRule(const QString& id);

    // The control loop.
    Q_INVOKABLE void tick();
    void startControlLoop();
    void applyCurrentProfile();
    void handleFanTargetSuccess(int fanIndex);
    void handleFanTargetError(int fanIndex, const QString& message);
    void scheduleUnlockRetryIfNeeded();
    void clearHandoffState();
    void restoreAutomaticFallback();
    void handleSystemWake();
    Q_INVOKABLE void runReadinessCheck();
    /// Registers the helper off the main thread (the service manager may
    /// ask for a password); the result arrives as a main-thread job. A
    /// second request while one runs is ignored.
    Q_INVOKABLE void installHelper();
    /// Stops the loop and restores automatic control, blocking until the
    /// helper has answered (or a few seconds have passed). Nothing drives
    /// the fans afterwards: a poll or a helper answer still under way is
    /// not evaluated, and later ticks do nothing.
    Q_INVOKABLE void handleApplicationWillTerminate();

    /// The simulated driver; the popover's "Rebind" calls its
    /// `rebindConnection()`.
    const std::shared_ptr<MockSMCDriver>& mockDriver() const { return m_mockDriver; }
    const ThermalSmoother& smoother() const { return m_smoother; }
    bool isRefreshing() const { return m_isRefreshing; }
    bool isInstallingHelper() const { return m_isInstallingHelper; }
    const std::set<int>& pendingUnlockFans() const { return m_pendingUnlockFans; }

    // The Q_PROPERTY forms.
    QString selectedProfileText() const;
    QJsonValue manualPinJSON() const;
    QString selectedSettingsTabText() const;
    void setSelectedSettingsTabText(const QString& text);
    QString fanSpeedDisplayUnitText() const;
    void setFanSpeedDisplayUnitText(const QString& text);
    QJsonValue autoSwitchConfigJSON() const;
    /// Ignored (with a warning) unless it reads as a whole configuration.
    void setAutoSwitchConfigJSON(const QJsonValue& value);
    QJsonValue curveProfilesJSON() const;
    /// Curves under preset identifiers replace those presets' curves; the
    /// write is ignored (with a warning) when any curve is unreadable.
    void setCurveProfilesJSON(const QJsonValue& value);
    QString mockFaultPresetText() const;
    void setMockFaultPresetText(const QString& text);
    QJsonValue capabilityJSON() const;
    QJsonValue readingJSON() const;
    QJsonValue fansJSON() const;
    QJsonValue contextSnapshotJSON() const;
    QJsonValue autoSwitchDecisionJSON() const;
    QJsonValue readinessJSON() const;
    QString helperStatusText() const;
    QJsonValue statusMessageJSON() const;
    QJsonValue activeCurveProfileJSON() const;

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

private:
    struct TelemetryPollResult {
        HardwareCapability capability;
        ThermalReading reading;
        std::vector<FanInfo> fans;
    };

    void applyPollResult(TelemetryPollResult result);
    void applyPollFailure(const QString& message);

    void setSelectedProfile(ThermalProfile profile);
    void setManualPin(std::optional<ThermalProfile> pin);
    void setCapability(std::optional<HardwareCapability> capability);
    void setReading(std::optional<ThermalReading> reading);
    void setFans(std::vector<FanInfo> fans);
    void setContextSnapshot(std::optional<SystemContextSnapshot> snapshot);
    void setAutoSwitchDecision(AutoSwitchDecision decision);
    void setReadiness(std::optional<ReadinessCheckResult> readiness);
    void setHelperStatus(HelperRegistrationState state);
    void setStatusMessage(std::optional<QString> message);
    void setIsHandingOffControl(bool handingOff);

    void persistCurveProfiles() const;
    void persistAutoSwitchConfig() const;
    void persistFanSpeedDisplayUnit() const;

    /// Runs `job` as a main-thread job if the view model still exists when a
    /// callback of the helper client comes in.
    std::function<void()> onMainThread(std::function<void()> job);
    void postToMain(std::function<void()> job);

    SettingsStorage m_storage;

    // Observable state, in declaration order.
    ThermalProfile m_selectedProfile = ThermalProfile::auto_;
    std::optional<ThermalProfile> m_manualPin;
    SettingsTab m_selectedSettingsTab = SettingsTab::rules;
    FanSpeedDisplayUnit m_fanSpeedDisplayUnit = FanSpeedDisplayUnit::percent;
    AutoSwitchConfig m_autoSwitchConfig;
    FanCurveTable m_curveProfiles;
    bool m_isUsingMockDriver = false;
    MockFaultPreset m_mockFaultPreset = MockFaultPreset::normal;
    std::optional<HardwareCapability> m_capability;
    std::optional<ThermalReading> m_reading;
    std::vector<FanInfo> m_fans;
    std::optional<SystemContextSnapshot> m_contextSnapshot;
    AutoSwitchDecision m_autoSwitchDecision;
    std::optional<ReadinessCheckResult> m_readiness;
    HelperRegistrationState m_helperStatus = HelperRegistrationState::notRegistered;
    std::optional<QString> m_statusMessage;
    bool m_isHandingOffControl = false;

    // The loop's members.
    std::shared_ptr<MockSMCDriver> m_mockDriver;
    std::shared_ptr<SMCDriverProtocol> m_liveReadDriver;
    std::unique_ptr<HelperCommandClient> m_helperClient;
    std::unique_ptr<SystemContextMonitor> m_contextMonitor;
    std::unique_ptr<SystemWakeNotifier> m_wakeNotifier;
    std::function<bool()> m_openHelperSettings;
    ThermalSmoother m_smoother{0.35, 350.0, 250.0};
    QMetaObject::Connection m_wakeObserver;
    bool m_isRefreshing = false;
    bool m_isInstallingHelper = false;
    /// Set at quit: from then on nothing is evaluated or polled.
    bool m_hasTerminated = false;
    std::set<int> m_pendingUnlockFans;
    /// Fans whose last command was refused with a message of its own.
    std::set<int> m_refusedFans;
    std::optional<BootTime> m_unlockPendingSince;

    // Last, so that it goes first: its timers and jobs call into the members
    // above, and once it is gone none of them runs.
    std::unique_ptr<ControlLoopScheduler> m_scheduler;
    std::unique_ptr<ControlLoopScheduler::Scheduled> m_controlTimer;
    std::unique_ptr<ControlLoopScheduler::Scheduled> m_unlockRetryTask;
};

} // namespace tavrix
