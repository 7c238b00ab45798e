#pragma once

#include "SMCBridge/Common/Clocks.h"
#include "SMCBridge/Driver/MockSMCDriver.h"
#include "SMCBridge/Driver/SMCDriverProtocol.h"
#include "SMCBridge/Policy/AutoSwitchDecision.h"
#include "SMCBridge/Policy/SystemContextSnapshot.h"
#include "SMCBridge/Policy/ThermalProfile.h"
#include "SMCBridge/Policy/ThermalSmoother.h"
#include "SMCBridge/Telemetry/FanInfo.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "SMCBridge/Telemetry/ThermalReading.h"
#include "Tavrix/Context/SystemContextMonitor.h"
#include "Tavrix/Context/SystemWakeNotifier.h"
#include "Tavrix/Core/ControlLoopScheduler.h"
#include "Tavrix/Core/ControlSettings.h"
#include "Tavrix/Core/FanCalibrationSession.h"
#include "Tavrix/Core/FanHealthMonitor.h"
#include "Tavrix/Helper/HelperCommandClient.h"
#include "Tavrix/Helper/HelperRegistrationState.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

namespace tavrix {

/// What the control loop publishes, in the order the interface shows it.
struct ControlLoopState {
    ThermalProfile selectedProfile = ThermalProfile::auto_;
    std::optional<HardwareCapability> capability;
    std::optional<ThermalReading> reading;
    std::vector<FanInfo> fans;
    std::optional<SystemContextSnapshot> contextSnapshot;
    AutoSwitchDecision autoSwitchDecision;
    std::optional<ReadinessCheckResult> readiness;
    HelperRegistrationState helperStatus = HelperRegistrationState::notRegistered;
    std::optional<QString> statusMessage;
    bool isHandingOffControl = false;
};

/// The fan control of the application: every two seconds the helper's
/// registration, a context snapshot, the preset, a telemetry poll off the
/// main thread, the curve evaluation and one target per fan to the helper;
/// the hand-off from the firmware with its retries; the fallbacks to
/// automatic control; the wake-time rebind, the self-test, registering the
/// helper and the restore at quit.
///
/// Everything here belongs to the main thread. Work done elsewhere (polls,
/// the rebind, helper replies) comes back as main-thread jobs through the
/// scheduler, which dies with the loop, so nothing posted runs after it is
/// gone. It reads the user's choices from `ControlSettings` and reports each
/// change of its state with `stateChanged`.
class ControlLoop : public QObject {
    Q_OBJECT

public:
    /// One member of `ControlLoopState`.
    enum class Field {
        selectedProfile,
        capability,
        reading,
        fans,
        contextSnapshot,
        autoSwitchDecision,
        readiness,
        helperStatus,
        statusMessage,
        isHandingOffControl,
    };

    static constexpr std::chrono::milliseconds controlInterval{2'000};
    static constexpr std::chrono::milliseconds handOffWindow{15'000};
    static constexpr std::chrono::milliseconds handOffRetryDelay{750};
    static constexpr const char* handOffGiveUpMessage =
        "macOS is still holding fan control. Try switching to Auto and back, or run Hardware Check in Settings.";
    static constexpr const char* registrationFailurePrefix = "Couldn\u2019t enable helper: ";
    static constexpr const char* initialDecisionReason = "Initializing\u2026";
    /// After "Fan N" (the fan's label as the popover shows it).
    static constexpr const char* fanStalledSuffix = " stopped responding \u2014 the firmware has the fans again.";
    static constexpr const char* sensorUnavailableMessage =
        "Temperature sensor unavailable \u2014 the firmware has the fans again.";

    /// What the loop is built on. Everything but the helper client can be
    /// left empty: the live driver, the context monitor and the scheduler
    /// then are the system's, the simulated driver is the standard simulated
    /// machine, and there is no wake notification.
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

    /// The simulated machine of `--mock-smc`: no faults, SoC maximum 64 °C,
    /// SoC average 55 °C, surface 34 °C, the standard sensor keys.
    static std::shared_ptr<MockSMCDriver> makeStandardMockDriver();

    /// Reads the helper's state; nothing runs until `start`. `settings` must
    /// outlive the loop.
    ControlLoop(const ControlSettings& settings, Dependencies dependencies, QObject* parent = nullptr);
    ~ControlLoop() override;

    /// Starts the heartbeat and the version check (not with the simulated
    /// driver), subscribes to the wake notification, runs a first tick and
    /// starts the control timer.
    void start();

    const ControlLoopState& state() const { return m_state; }
    bool isUsingMockDriver() const { return m_isUsingMockDriver; }
    const std::shared_ptr<MockSMCDriver>& mockDriver() const { return m_mockDriver; }
    const ThermalSmoother& smoother() const { return m_smoother; }
    const FanHealthMonitor& fanHealth() const { return m_fanHealth; }
    /// The helper's fan calibration. While it runs the loop leaves the fans
    /// to it (no targets, no stall watch); when it ends the read driver is
    /// rebound, so that new tables count from the next poll.
    FanCalibrationSession& fanCalibration() { return *m_fanCalibration; }
    bool isRefreshing() const { return m_isRefreshing; }
    bool isInstallingHelper() const { return m_isInstallingHelper; }
    const std::set<int>& pendingUnlockFans() const { return m_pendingUnlockFans; }
    /// The selected preset's curve from the settings.
    FanCurveProfile activeCurveProfile() const { return m_settings.curveFor(m_state.selectedProfile); }

    /// Resolves the preset again after the pin in the settings changed (a
    /// pin is taken as it is, its absence follows the switching) and
    /// evaluates at once. The user's choice also ends the hold after a
    /// stalled fan.
    void applyManualPin();
    /// New faults for the simulated driver: the smoother starts again and a
    /// tick follows.
    void reconfigureMockDriver(const MockFaultConfiguration& faults);

    void tick();
    void startControlLoop();
    void applyCurrentProfile();
    void handleFanTargetSuccess(int fanIndex);
    void handleFanTargetError(int fanIndex, const QString& message);
    void scheduleUnlockRetryIfNeeded();
    void clearHandoffState();
    void restoreAutomaticFallback();
    void handleSystemWake();
    void runReadinessCheck();
    /// Registers the helper off the main thread (the service manager may
    /// ask for a password); the result arrives as a main-thread job. A
    /// second request while one runs is ignored.
    void installHelper();
    /// Stops the loop and restores automatic control, blocking until the
    /// helper has answered (or a few seconds have passed). Nothing drives
    /// the fans afterwards: a poll or a helper answer still under way is
    /// not evaluated, and later ticks do nothing.
    void handleApplicationWillTerminate();

Q_SIGNALS:
    void stateChanged(tavrix::ControlLoop::Field field);
    /// A tick's poll has come back and its result is applied: the new
    /// telemetry evaluated, or the failure shown and the fans handed back.
    void pollApplied();
    /// A fan has just been found stalled and the fans handed back; `message`
    /// is the status message shown. Once per stall.
    void fanStalled(const QString& message);

private:
    struct TelemetryPollResult {
        HardwareCapability capability;
        ThermalReading reading;
        std::vector<FanInfo> fans;
    };

    /// The context now, its running applications watched for the rules.
    SystemContextSnapshot readContext();
    void applyPollResult(TelemetryPollResult result);
    /// `noTemperatures`: the poll failed because no sensor read.
    void applyPollFailure(const QString& message, bool noTemperatures = false);
    /// Judges the poll just applied; the status message it calls for.
    std::optional<QString> observeFanHealth();
    void handleFanCalibrationRunning(bool running);

    /// Sets one member of the state, telling `stateChanged` when it changed.
    template <class T>
    void update(T ControlLoopState::*member, std::type_identity_t<T> value, Field field)
    {
        (void)assignIfChanged(m_state.*member, std::move(value), [&] { Q_EMIT stateChanged(field); });
    }

    /// Runs `job` as a main-thread job if the loop still exists when a
    /// callback of the helper client comes in.
    std::function<void()> onMainThread(std::function<void()> job);
    void postToMain(std::function<void()> job);

    const ControlSettings& m_settings;
    ControlLoopState m_state;

    bool m_isUsingMockDriver = false;
    std::shared_ptr<MockSMCDriver> m_mockDriver;
    std::shared_ptr<SMCDriverProtocol> m_liveReadDriver;
    std::unique_ptr<HelperCommandClient> m_helperClient;
    std::unique_ptr<FanCalibrationSession> m_fanCalibration;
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
    FanHealthMonitor m_fanHealth;
    /// Whether the last evaluation sent targets (and nothing handed the
    /// fans back since).
    bool m_isHoldingFans = false;

    // Last, so that it goes first: its timers and jobs call into the members
    // above, and once it is gone none of them runs.
    std::unique_ptr<ControlLoopScheduler> m_scheduler;
    std::unique_ptr<ControlLoopScheduler::Scheduled> m_controlTimer;
    std::unique_ptr<ControlLoopScheduler::Scheduled> m_unlockRetryTask;
};

} // namespace tavrix
