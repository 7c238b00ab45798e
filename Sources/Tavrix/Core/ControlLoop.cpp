#include "Tavrix/Core/ControlLoop.h"

#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "SMCBridge/Policy/AutoSwitchEngine.h"
#include "SMCBridge/Policy/CurveEvaluator.h"
#include "SMCBridge/Policy/SensorSource.h"
#include "Tavrix/Core/FanLabel.h"
#include "Tavrix/Core/MockFaultPreset.h"
#include "Tavrix/Core/QtControlLoopScheduler.h"

#include <QPointer>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {

namespace {

QString errorText(const SMCError& error) { return QString::fromStdString(error.description()); }

} // namespace

std::shared_ptr<MockSMCDriver> ControlLoop::makeStandardMockDriver()
{
    return std::make_shared<MockSMCDriver>(faultConfiguration(MockFaultPreset::normal), 64.0, 55.0, 34.0);
}

ControlLoop::ControlLoop(const ControlSettings& settings, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_isUsingMockDriver(dependencies.isUsingMockDriver)
    , m_mockDriver(dependencies.mockDriver ? std::move(dependencies.mockDriver) : makeStandardMockDriver())
    , m_liveReadDriver(dependencies.liveReadDriver
              ? std::move(dependencies.liveReadDriver)
              : std::make_shared<LiveSMCDriver>(SMCUserClientSettings::fromEnvironment(), false))
    , m_helperClient(std::move(dependencies.helperClient))
    , m_contextMonitor(dependencies.contextMonitor
              ? std::move(dependencies.contextMonitor)
              : std::make_unique<SystemContextMonitor>(SystemContextMonitor::systemSources()))
    , m_wakeNotifier(std::move(dependencies.wakeNotifier))
    , m_openHelperSettings(std::move(dependencies.openHelperSettings))
    , m_scheduler(
          dependencies.scheduler ? std::move(dependencies.scheduler) : std::make_unique<QtControlLoopScheduler>())
{
    Q_ASSERT(m_helperClient);
    m_fanCalibration = std::make_unique<FanCalibrationSession>(*m_helperClient);
    connect(m_fanCalibration.get(), &FanCalibrationSession::runningChanged, this,
        &ControlLoop::handleFanCalibrationRunning);
    m_state.autoSwitchDecision = AutoSwitchDecision{ThermalProfile::auto_, initialDecisionReason, std::nullopt};
    m_state.helperStatus = m_helperClient->registrationState();
}

ControlLoop::~ControlLoop()
{
    // The scheduler first: once it is gone no timer fires and no posted job
    // runs, and it waits for a poll still in flight.
    m_unlockRetryTask.reset();
    m_controlTimer.reset();
    m_scheduler.reset();
}

void ControlLoop::start()
{
    if (!m_isUsingMockDriver) {
        m_helperClient->startHeartbeat();
        m_helperClient->ensureHelperMatchesAppVersion(
            [self = QPointer<ControlLoop>(this)](HelperRegistrationState state) {
                if (ControlLoop* loop = self.data())
                    loop->postToMain([loop, state] {
                        loop->update(&ControlLoopState::helperStatus, state, Field::helperStatus);
                        loop->tick();
                    });
            });
    }

    if (m_wakeNotifier) {
        m_wakeObserver = connect(m_wakeNotifier.get(), &SystemWakeNotifier::systemDidWake, this,
            [this] { m_scheduler->postToMain([this] { handleSystemWake(); }); });
    }

    tick();
    startControlLoop();
}

void ControlLoop::applyManualPin()
{
    if (m_fanHealth.stalledFan()) {
        m_fanHealth.clearStall();
        update(&ControlLoopState::statusMessage, std::nullopt, Field::statusMessage);
    }
    const SystemContextSnapshot snapshot = m_state.contextSnapshot ? *m_state.contextSnapshot : readContext();
    AutoSwitchDecision decision =
        AutoSwitchEngine::resolve(m_settings.autoSwitchConfig, snapshot, m_settings.manualPin);
    const ThermalProfile selected = m_settings.manualPin.value_or(decision.resolvedProfile);
    if (m_settings.manualPin) {
        update(&ControlLoopState::selectedProfile, selected, Field::selectedProfile);
        update(&ControlLoopState::autoSwitchDecision, std::move(decision), Field::autoSwitchDecision);
    } else {
        update(&ControlLoopState::autoSwitchDecision, std::move(decision), Field::autoSwitchDecision);
        update(&ControlLoopState::selectedProfile, selected, Field::selectedProfile);
    }
    applyCurrentProfile();
}

void ControlLoop::reconfigureMockDriver(const MockFaultConfiguration& faults)
{
    m_mockDriver->setFaults(faults);
    m_smoother.reset();
    tick();
}

void ControlLoop::startControlLoop()
{
    m_controlTimer.reset();
    m_controlTimer =
        m_scheduler->scheduleRepeating(controlInterval, [this] { m_scheduler->postToMain([this] { tick(); }); });
}

SystemContextSnapshot ControlLoop::readContext()
{
    m_contextMonitor->watchRules(m_settings.autoSwitchConfig.appRules);
    return m_contextMonitor->currentSnapshot();
}

void ControlLoop::tick()
{
    // After the quit's restore nothing may take the fans again: late helper
    // answers, a queued wake or timer job would otherwise start a new poll.
    if (m_isRefreshing || m_hasTerminated)
        return;
    m_isRefreshing = true;

    update(&ControlLoopState::helperStatus, m_helperClient->registrationState(), Field::helperStatus);
    SystemContextSnapshot snapshot = readContext();
    update(&ControlLoopState::contextSnapshot, snapshot, Field::contextSnapshot);
    AutoSwitchDecision decision =
        AutoSwitchEngine::resolve(m_settings.autoSwitchConfig, snapshot, m_settings.manualPin);
    const ThermalProfile resolved = decision.resolvedProfile;
    update(&ControlLoopState::autoSwitchDecision, std::move(decision), Field::autoSwitchDecision);
    if (!m_settings.manualPin)
        update(&ControlLoopState::selectedProfile, resolved, Field::selectedProfile);

    const bool usedLiveDriver = !m_isUsingMockDriver;
    std::shared_ptr<SMCDriverProtocol> driver =
        usedLiveDriver ? m_liveReadDriver : std::static_pointer_cast<SMCDriverProtocol>(m_mockDriver);
    ControlLoopScheduler* scheduler = m_scheduler.get();
    // The job only passes `this` on to the main-thread job it posts; the
    // scheduler drops that job if the view model is gone by then.
    m_scheduler->runInBackground([this, scheduler, driver = std::move(driver), usedLiveDriver] {
        auto failed = [&](const SMCError& error) {
            if (error.kind() == SMCError::Kind::staleConnection && usedLiveDriver)
                (void)driver->rebindConnection(); // the next tick polls again either way
            const bool sensorsOnly = error.kind() == SMCError::Kind::noValidThermalSensors;
            scheduler->postToMain(
                [this, message = errorText(error), sensorsOnly] { applyPollFailure(message, sensorsOnly); });
        };
        auto capability = driver->hardwareCapability();
        if (!capability)
            return failed(capability.error());
        auto reading = driver->readThermalReading();
        if (!reading)
            return failed(reading.error());
        auto fans = driver->readFans();
        if (!fans)
            return failed(fans.error());
        scheduler->postToMain(
            [this,
                result = TelemetryPollResult{std::move(capability).value(), std::move(reading).value(),
                    std::move(fans).value()}]() mutable { applyPollResult(std::move(result)); });
    });
}

void ControlLoop::applyPollResult(TelemetryPollResult result)
{
    m_isRefreshing = false;
    update(&ControlLoopState::capability, std::move(result.capability), Field::capability);
    update(&ControlLoopState::reading, std::move(result.reading), Field::reading);
    update(&ControlLoopState::fans, std::move(result.fans), Field::fans);
    update(&ControlLoopState::statusMessage, observeFanHealth(), Field::statusMessage);
    m_refusedFans.clear();
    applyCurrentProfile();
    Q_EMIT pollApplied();
}

std::optional<QString> ControlLoop::observeFanHealth()
{
    FanHealthMonitor::Poll poll;
    poll.fans = &m_state.fans;
    poll.isHoldingFans = m_isHoldingFans && !m_fanCalibration->isRunning();
    poll.followsSensor = m_state.selectedProfile != ThermalProfile::auto_;
    if (poll.followsSensor && m_state.reading)
        poll.sensorCelsius = temperature(activeCurveProfile().sensorSource, *m_state.reading);
    const FanHealthMonitor::Verdict verdict = m_fanHealth.observe(poll);

    if (const std::optional<int> stalled = m_fanHealth.stalledFan()) {
        const auto position = std::find_if(
            m_state.fans.begin(), m_state.fans.end(), [&](const FanInfo& fan) { return fan.index == *stalled; });
        const int count = static_cast<int>(m_state.fans.size());
        const QString message =
            fanLabel(static_cast<int>(position - m_state.fans.begin()), count) + QString::fromUtf8(fanStalledSuffix);
        if (verdict.newlyStalledFan) {
            qWarning("Tavrix: fan %d reported under a third of its target on %d polls in a row: %s", *stalled,
                FanHealthMonitor::consecutivePolls, qPrintable(message));
            Q_EMIT fanStalled(message);
        }
        return message;
    }
    if (verdict.sensorUnavailable)
        return QString::fromUtf8(sensorUnavailableMessage);
    return std::nullopt;
}

void ControlLoop::applyPollFailure(const QString& message, bool noTemperatures)
{
    m_isRefreshing = false;
    // No sensor to read is a lost sensor while a curve follows one: the fans
    // keep their targets until it has lasted, as with a bad value.
    if (noTemperatures && m_state.selectedProfile != ThermalProfile::auto_ && !m_fanHealth.stalledFan()) {
        FanHealthMonitor::Poll poll;
        poll.followsSensor = true;
        const FanHealthMonitor::Verdict verdict = m_fanHealth.observe(poll);
        if (!verdict.sensorUnavailable) {
            Q_EMIT pollApplied();
            return;
        }
        update(&ControlLoopState::statusMessage, QString::fromUtf8(sensorUnavailableMessage), Field::statusMessage);
        restoreAutomaticFallback();
        Q_EMIT pollApplied();
        return;
    }
    update(&ControlLoopState::statusMessage, message, Field::statusMessage);
    restoreAutomaticFallback();
    Q_EMIT pollApplied();
}

void ControlLoop::applyCurrentProfile()
{
    // A poll or a hand-off retry still under way at quit comes back too late
    // to drive the fans.
    if (m_hasTerminated)
        return;
    if (!m_state.capability || m_state.capability->fanCount == 0)
        return;
    if (!m_state.reading)
        return;
    if (!m_isUsingMockDriver && m_state.helperStatus != HelperRegistrationState::enabled)
        return;
    // The calibration holds the fans and hands them back itself.
    if (m_fanCalibration->isRunning())
        return;
    // A stalled fan holds the fans with the firmware until the user chooses
    // a preset again; a lost sensor until it reads again.
    if (m_state.selectedProfile == ThermalProfile::auto_ || m_fanHealth.stalledFan()
        || m_fanHealth.isSensorUnavailable()) {
        restoreAutomaticFallback();
        return;
    }

    const FanCurveProfile profile = activeCurveProfile();
    const double sample = temperature(profile.sensorSource, *m_state.reading);
    // Until a bad reading has lasted (then the check above hands the fans
    // back), the fans keep their last targets.
    if (!FanHealthMonitor::isPlausible(sample))
        return;
    const double smoothed = m_smoother.smoothTemperature(sample);
    if (m_state.fans.empty())
        return;

    // A copy: the simulated driver answers at once, and its answers may end
    // up changing state while the loop runs.
    const std::vector<FanInfo> fans = m_state.fans;
    m_isHoldingFans = true;
    for (const FanInfo& fan : fans) {
        const double desired = CurveEvaluator::targetRPM(smoothed, fan, profile);
        const double rpm = m_smoother.slewLimitRPM(fan.index, desired, fan.currentRPM);
        const double ceiling = CurveEvaluator::acousticCeilingRPM(fan, profile.softAcousticCeilingPercent);
        if (m_isUsingMockDriver) {
            auto written = m_mockDriver->setFanTargetRPM(fan.index, rpm, ceiling);
            if (written)
                handleFanTargetSuccess(fan.index);
            else
                handleFanTargetError(fan.index, errorText(written.error()));
            continue;
        }
        const int fanIndex = fan.index;
        m_helperClient->applyFanTarget(fanIndex, rpm, ceiling,
            onMainThread([this, fanIndex] { handleFanTargetSuccess(fanIndex); }),
            [self = QPointer<ControlLoop>(this), fanIndex](const QString& message) {
                if (ControlLoop* loop = self.data())
                    loop->postToMain([loop, fanIndex, message] { loop->handleFanTargetError(fanIndex, message); });
            });
    }
}

void ControlLoop::handleFanTargetSuccess(int fanIndex)
{
    m_pendingUnlockFans.erase(fanIndex);
    m_refusedFans.erase(fanIndex);
    if (!m_pendingUnlockFans.empty())
        return;
    m_unlockRetryTask.reset();
    m_unlockPendingSince.reset();
    update(&ControlLoopState::isHandingOffControl, false, Field::isHandingOffControl);
    // One fan's success does not answer another fan's refusal: its message
    // stays until that fan succeeds or the next poll clears it.
    if (m_refusedFans.empty())
        update(&ControlLoopState::statusMessage, std::nullopt, Field::statusMessage);
}

void ControlLoop::handleFanTargetError(int fanIndex, const QString& message)
{
    if (message != errorText(SMCError::thermalControlUnlockPending())) {
        clearHandoffState();
        m_refusedFans.insert(fanIndex);
        update(&ControlLoopState::statusMessage, message, Field::statusMessage);
        return;
    }
    m_refusedFans.erase(fanIndex);
    if (m_state.selectedProfile == ThermalProfile::auto_) {
        clearHandoffState();
        return;
    }
    const BootTime now = m_scheduler->now();
    const BootTime since = m_unlockPendingSince.value_or(now);
    m_unlockPendingSince = since;
    m_pendingUnlockFans.insert(fanIndex);
    if (now - since < handOffWindow) {
        update(&ControlLoopState::isHandingOffControl, true, Field::isHandingOffControl);
        update(&ControlLoopState::statusMessage, std::nullopt, Field::statusMessage);
        scheduleUnlockRetryIfNeeded();
    } else {
        update(&ControlLoopState::isHandingOffControl, false, Field::isHandingOffControl);
        update(&ControlLoopState::statusMessage, QString::fromUtf8(handOffGiveUpMessage), Field::statusMessage);
    }
}

void ControlLoop::scheduleUnlockRetryIfNeeded()
{
    if (m_unlockRetryTask)
        return;
    // Cancelling destroys the handle, and a cancelled job never runs.
    m_unlockRetryTask = m_scheduler->scheduleOnce(handOffRetryDelay, [this] {
        m_unlockRetryTask.reset();
        if (m_state.isHandingOffControl && m_state.selectedProfile != ThermalProfile::auto_)
            applyCurrentProfile();
    });
}

void ControlLoop::clearHandoffState()
{
    m_unlockRetryTask.reset();
    m_pendingUnlockFans.clear();
    m_unlockPendingSince.reset();
    update(&ControlLoopState::isHandingOffControl, false, Field::isHandingOffControl);
}

void ControlLoop::restoreAutomaticFallback()
{
    m_isHoldingFans = false;
    clearHandoffState();
    m_refusedFans.clear();
    if (m_isUsingMockDriver)
        (void)m_mockDriver->restoreAutomaticControl(); // a failure is retried by the next evaluation
    else if (m_state.helperStatus == HelperRegistrationState::enabled)
        m_helperClient->restoreAutomaticControl();
}

void ControlLoop::handleFanCalibrationRunning(bool running)
{
    if (running) {
        m_isHoldingFans = false;
        clearHandoffState();
        return;
    }
    // The helper has handed every fan back; the read driver's next open
    // loads the new tables.
    if (m_isUsingMockDriver)
        return;
    ControlLoopScheduler* scheduler = m_scheduler.get();
    m_scheduler->runInBackground([this, scheduler, driver = m_liveReadDriver] {
        (void)driver->rebindConnection(); // a failed rebind shows in the next poll
        scheduler->postToMain([this] { tick(); });
    });
}

void ControlLoop::handleSystemWake()
{
    if (m_isUsingMockDriver)
        return;
    ControlLoopScheduler* scheduler = m_scheduler.get();
    m_scheduler->runInBackground([this, scheduler, driver = m_liveReadDriver] {
        (void)driver->rebindConnection(); // a failed rebind shows in the next poll
        scheduler->postToMain([this] {
            m_smoother.reset();
            tick();
        });
    });
}

void ControlLoop::runReadinessCheck()
{
    if (m_isUsingMockDriver) {
        update(&ControlLoopState::readiness, m_mockDriver->runReadinessSelfTest(), Field::readiness);
        tick();
        return;
    }
    m_helperClient->runReadinessSelfTest([self = QPointer<ControlLoop>(this)](const ReadinessCheckResult& result) {
        if (ControlLoop* loop = self.data())
            loop->postToMain([loop, result] {
                loop->update(&ControlLoopState::readiness, result, Field::readiness);
                loop->tick();
            });
    });
}

void ControlLoop::installHelper()
{
    if (m_isInstallingHelper)
        return;
    m_isInstallingHelper = true;
    HelperCommandClient* client = m_helperClient.get();
    ControlLoopScheduler* scheduler = m_scheduler.get();
    m_scheduler->runInBackground([this, client, scheduler] {
        auto registered = client->registerHelper();
        const HelperRegistrationState state = client->registrationState();
        scheduler->postToMain([this, registered = std::move(registered), state] {
            m_isInstallingHelper = false;
            update(&ControlLoopState::helperStatus, state, Field::helperStatus);
            if (!registered) {
                update(&ControlLoopState::statusMessage,
                    QString::fromUtf8(registrationFailurePrefix) + registered.error().description,
                    Field::statusMessage);
                return;
            }
            update(&ControlLoopState::statusMessage, std::nullopt, Field::statusMessage);
            if (m_state.helperStatus == HelperRegistrationState::requiresApproval && m_openHelperSettings)
                (void)m_openHelperSettings(); // without such a place the helper banner stays
        });
    });
}

void ControlLoop::handleApplicationWillTerminate()
{
    m_hasTerminated = true;
    m_controlTimer.reset();
    clearHandoffState();
    if (m_wakeObserver) {
        disconnect(m_wakeObserver);
        m_wakeObserver = {};
    }
    m_helperClient->stopHeartbeat();
    if (m_isUsingMockDriver)
        (void)m_mockDriver->restoreAutomaticControl(); // nothing more can be done at quit
    else
        m_helperClient->restoreAutomaticControlSynchronously();
}

std::function<void()> ControlLoop::onMainThread(std::function<void()> job)
{
    return [self = QPointer<ControlLoop>(this), job = std::move(job)] {
        if (ControlLoop* loop = self.data())
            loop->postToMain(job);
    };
}

void ControlLoop::postToMain(std::function<void()> job)
{
    if (m_scheduler)
        m_scheduler->postToMain(std::move(job));
}

} // namespace tavrix
