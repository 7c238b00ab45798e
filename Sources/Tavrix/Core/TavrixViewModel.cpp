#include "Tavrix/Core/TavrixViewModel.h"

#include "SMCBridge/Policy/AutoSwitchEngine.h"
#include "SMCBridge/Policy/CurveEvaluator.h"
#include "SMCBridge/Policy/JSONCodingError.h"
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "SMCBridge/Policy/SensorSource.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"
#include "Tavrix/Core/QtControlLoopScheduler.h"
#include "Tavrix/Core/ViewStateJSON.h"

#include <QJsonDocument>
#include <QPointer>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {

namespace {

QString qText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString errorText(const SMCError& error)
{
    return QString::fromStdString(error.description());
}

// Qt's JSON carried over into the library's, for the stored-form decoders.
JSONResult<nlohmann::json> libraryJSON(const QJsonValue& value)
{
    if (!value.isObject())
        return parseJSONText("null");
    return parseJSONText(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString());
}

} // namespace

bool TavrixViewModel::argumentsRequestMockDriver(const QStringList& arguments)
{
    return arguments.contains(QLatin1String(mockDriverSwitch));
}

std::shared_ptr<MockSMCDriver> TavrixViewModel::makeStandardMockDriver()
{
    return std::make_shared<MockSMCDriver>(faultConfiguration(MockFaultPreset::normal), 64.0, 55.0, 34.0);
}

TavrixViewModel::TavrixViewModel(SettingsStorage storage, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_storage(std::move(storage))
    , m_autoSwitchConfig(AutoSwitchConfig::applicationDefault())
    , m_autoSwitchDecision{ThermalProfile::auto_, initialDecisionReason, std::nullopt}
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
    , m_scheduler(dependencies.scheduler ? std::move(dependencies.scheduler) : std::make_unique<QtControlLoopScheduler>())
{
    Q_ASSERT(m_helperClient);
    m_isUsingMockDriver = dependencies.isUsingMockDriver;

    // Loaded values are not stored back.
    m_autoSwitchConfig = m_storage.loadAutoSwitchConfig();
    m_curveProfiles = m_storage.loadCurveProfiles();
    m_fanSpeedDisplayUnit = m_storage.loadFanSpeedDisplayUnit();

    m_helperStatus = m_helperClient->registrationState();

    if (!m_isUsingMockDriver) {
        m_helperClient->startHeartbeat();
        m_helperClient->ensureHelperMatchesAppVersion([self = QPointer<TavrixViewModel>(this)](HelperRegistrationState state) {
            if (TavrixViewModel* vm = self.data())
                vm->postToMain([vm, state] {
                    vm->setHelperStatus(state);
                    vm->tick();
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

TavrixViewModel::~TavrixViewModel()
{
    // The scheduler first: once it is gone no timer fires and no posted job
    // runs, and it waits for a poll still in flight.
    m_unlockRetryTask.reset();
    m_controlTimer.reset();
    m_scheduler.reset();
}

// MARK: - Control loop

void TavrixViewModel::startControlLoop()
{
    m_controlTimer.reset();
    m_controlTimer = m_scheduler->scheduleRepeating(controlInterval, [this] { m_scheduler->postToMain([this] { tick(); }); });
}

void TavrixViewModel::tick()
{
    // After the quit's restore nothing may take the fans again: late helper
    // answers, a queued wake or timer job would otherwise start a new poll.
    if (m_isRefreshing || m_hasTerminated)
        return;
    m_isRefreshing = true;

    setHelperStatus(m_helperClient->registrationState());
    SystemContextSnapshot snapshot = m_contextMonitor->currentSnapshot();
    setContextSnapshot(snapshot);
    AutoSwitchDecision decision = AutoSwitchEngine::resolve(m_autoSwitchConfig, snapshot, m_manualPin);
    const ThermalProfile resolved = decision.resolvedProfile;
    setAutoSwitchDecision(std::move(decision));
    if (!m_manualPin)
        setSelectedProfile(resolved);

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
            scheduler->postToMain([this, message = errorText(error)] { applyPollFailure(message); });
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
        scheduler->postToMain([this, result = TelemetryPollResult{std::move(capability).value(), std::move(reading).value(),
                                                                  std::move(fans).value()}]() mutable {
            applyPollResult(std::move(result));
        });
    });
}

void TavrixViewModel::applyPollResult(TelemetryPollResult result)
{
    m_isRefreshing = false;
    setCapability(std::move(result.capability));
    setReading(std::move(result.reading));
    setFans(std::move(result.fans));
    setStatusMessage(std::nullopt);
    m_refusedFans.clear();
    applyCurrentProfile();
    Q_EMIT pollApplied();
}

void TavrixViewModel::applyPollFailure(const QString& message)
{
    m_isRefreshing = false;
    setStatusMessage(message);
    restoreAutomaticFallback();
    Q_EMIT pollApplied();
}

void TavrixViewModel::applyCurrentProfile()
{
    // A poll or a hand-off retry still under way at quit comes back too late
    // to drive the fans.
    if (m_hasTerminated)
        return;
    if (!m_capability || m_capability->fanCount == 0)
        return;
    if (!m_reading)
        return;
    if (!m_isUsingMockDriver && m_helperStatus != HelperRegistrationState::enabled)
        return;
    if (m_selectedProfile == ThermalProfile::auto_) {
        restoreAutomaticFallback();
        return;
    }

    const FanCurveProfile profile = activeCurveProfile();
    const double sample = temperature(profile.sensorSource, *m_reading);
    if (!std::isfinite(sample)) {
        restoreAutomaticFallback();
        return;
    }
    const double smoothed = m_smoother.smoothTemperature(sample);
    if (m_fans.empty())
        return;

    // A copy: the simulated driver answers at once, and its answers may end
    // up changing state while the loop runs.
    const std::vector<FanInfo> fans = m_fans;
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
        m_helperClient->applyFanTarget(
            fanIndex, rpm, ceiling, onMainThread([this, fanIndex] { handleFanTargetSuccess(fanIndex); }),
            [self = QPointer<TavrixViewModel>(this), fanIndex](const QString& message) {
                if (TavrixViewModel* vm = self.data())
                    vm->postToMain([vm, fanIndex, message] { vm->handleFanTargetError(fanIndex, message); });
            });
    }
}

void TavrixViewModel::handleFanTargetSuccess(int fanIndex)
{
    m_pendingUnlockFans.erase(fanIndex);
    m_refusedFans.erase(fanIndex);
    if (!m_pendingUnlockFans.empty())
        return;
    m_unlockRetryTask.reset();
    m_unlockPendingSince.reset();
    setIsHandingOffControl(false);
    // One fan's success does not answer another fan's refusal: its message
    // stays until that fan succeeds or the next poll clears it.
    if (m_refusedFans.empty())
        setStatusMessage(std::nullopt);
}

void TavrixViewModel::handleFanTargetError(int fanIndex, const QString& message)
{
    if (message != errorText(SMCError::thermalControlUnlockPending())) {
        clearHandoffState();
        m_refusedFans.insert(fanIndex);
        setStatusMessage(message);
        return;
    }
    m_refusedFans.erase(fanIndex);
    if (m_selectedProfile == ThermalProfile::auto_) {
        clearHandoffState();
        return;
    }
    const BootTime now = m_scheduler->now();
    const BootTime since = m_unlockPendingSince.value_or(now);
    m_unlockPendingSince = since;
    m_pendingUnlockFans.insert(fanIndex);
    if (now - since < handOffWindow) {
        setIsHandingOffControl(true);
        setStatusMessage(std::nullopt);
        scheduleUnlockRetryIfNeeded();
    } else {
        setIsHandingOffControl(false);
        setStatusMessage(QString::fromUtf8(handOffGiveUpMessage));
    }
}

void TavrixViewModel::scheduleUnlockRetryIfNeeded()
{
    if (m_unlockRetryTask)
        return;
    // Cancelling destroys the handle, and a cancelled job never runs.
    m_unlockRetryTask = m_scheduler->scheduleOnce(handOffRetryDelay, [this] {
        m_unlockRetryTask.reset();
        if (m_isHandingOffControl && m_selectedProfile != ThermalProfile::auto_)
            applyCurrentProfile();
    });
}

void TavrixViewModel::clearHandoffState()
{
    m_unlockRetryTask.reset();
    m_pendingUnlockFans.clear();
    m_unlockPendingSince.reset();
    setIsHandingOffControl(false);
}

void TavrixViewModel::restoreAutomaticFallback()
{
    clearHandoffState();
    m_refusedFans.clear();
    if (m_isUsingMockDriver)
        (void)m_mockDriver->restoreAutomaticControl(); // a failure is retried by the next evaluation
    else if (m_helperStatus == HelperRegistrationState::enabled)
        m_helperClient->restoreAutomaticControl();
}

void TavrixViewModel::handleSystemWake()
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

void TavrixViewModel::runReadinessCheck()
{
    if (m_isUsingMockDriver) {
        setReadiness(m_mockDriver->runReadinessSelfTest());
        tick();
        return;
    }
    m_helperClient->runReadinessSelfTest([self = QPointer<TavrixViewModel>(this)](const ReadinessCheckResult& result) {
        if (TavrixViewModel* vm = self.data())
            vm->postToMain([vm, result] {
                vm->setReadiness(result);
                vm->tick();
            });
    });
}

void TavrixViewModel::installHelper()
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
            setHelperStatus(state);
            if (!registered) {
                setStatusMessage(QString::fromUtf8(registrationFailurePrefix) + registered.error().description);
                return;
            }
            setStatusMessage(std::nullopt);
            if (m_helperStatus == HelperRegistrationState::requiresApproval && m_openHelperSettings)
                (void)m_openHelperSettings(); // without such a place the helper banner stays
        });
    });
}

void TavrixViewModel::handleApplicationWillTerminate()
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

std::function<void()> TavrixViewModel::onMainThread(std::function<void()> job)
{
    return [self = QPointer<TavrixViewModel>(this), job = std::move(job)] {
        if (TavrixViewModel* vm = self.data())
            vm->postToMain(job);
    };
}

void TavrixViewModel::postToMain(std::function<void()> job)
{
    if (m_scheduler)
        m_scheduler->postToMain(std::move(job));
}

// MARK: - Settings

FanCurveProfile TavrixViewModel::activeCurveProfile() const
{
    const auto found = m_curveProfiles.find(m_selectedProfile);
    return found != m_curveProfiles.end() ? found->second : FanCurveProfile::defaultPreset(m_selectedProfile);
}

void TavrixViewModel::setSelectedSettingsTab(SettingsTab tab)
{
    if (m_selectedSettingsTab == tab)
        return;
    m_selectedSettingsTab = tab;
    Q_EMIT selectedSettingsTabChanged();
}

void TavrixViewModel::setFanSpeedDisplayUnit(FanSpeedDisplayUnit unit)
{
    const bool changed = m_fanSpeedDisplayUnit != unit;
    m_fanSpeedDisplayUnit = unit;
    persistFanSpeedDisplayUnit();
    if (changed)
        Q_EMIT fanSpeedDisplayUnitChanged();
}

void TavrixViewModel::setAutoSwitchConfig(AutoSwitchConfig config)
{
    const bool changed = !(m_autoSwitchConfig == config);
    m_autoSwitchConfig = std::move(config);
    persistAutoSwitchConfig();
    if (changed)
        Q_EMIT autoSwitchConfigChanged();
}

void TavrixViewModel::setCurveProfiles(FanCurveTable table)
{
    const bool changed = m_curveProfiles != table;
    m_curveProfiles = std::move(table);
    persistCurveProfiles();
    if (changed) {
        Q_EMIT curveProfilesChanged();
        Q_EMIT activeCurveProfileChanged();
    }
}

void TavrixViewModel::setCurveProfile(ThermalProfile profile, FanCurveProfile curve)
{
    FanCurveTable table = m_curveProfiles;
    table.insert_or_assign(profile, std::move(curve));
    setCurveProfiles(std::move(table));
}

void TavrixViewModel::setMockFaultPreset(MockFaultPreset preset)
{
    const bool changed = m_mockFaultPreset != preset;
    m_mockFaultPreset = preset;
    if (changed)
        Q_EMIT mockFaultPresetChanged();
    m_mockDriver->setFaults(faultConfiguration(preset));
    m_smoother.reset();
    tick();
}

void TavrixViewModel::selectProfileManually(ThermalProfile profile)
{
    const SystemContextSnapshot snapshot = m_contextSnapshot ? *m_contextSnapshot : m_contextMonitor->currentSnapshot();
    if (profile != ThermalProfile::auto_) {
        setManualPin(profile);
        setSelectedProfile(profile);
        setAutoSwitchDecision(AutoSwitchEngine::resolve(m_autoSwitchConfig, snapshot, profile));
    } else {
        setManualPin(std::nullopt);
        AutoSwitchDecision decision = AutoSwitchEngine::resolve(m_autoSwitchConfig, snapshot, std::nullopt);
        const ThermalProfile resolved = decision.resolvedProfile;
        setAutoSwitchDecision(std::move(decision));
        setSelectedProfile(resolved);
    }
    applyCurrentProfile();
}

void TavrixViewModel::addAppRule(const QString& displayName, const QString& bundleIdentifier, ThermalProfile targetProfile,
                                 bool background)
{
    const QString name = displayName.trimmed();
    const QString identifier = bundleIdentifier.trimmed();
    if (name.isEmpty() || identifier.isEmpty())
        return;
    AutoSwitchConfig config = m_autoSwitchConfig;
    config.appRules.emplace_back(UUID::random(), identifier.toStdString(), name.toStdString(), targetProfile, true,
                                 background);
    setAutoSwitchConfig(std::move(config));
}

void TavrixViewModel::removeAppRule(const UUID& id)
{
    AutoSwitchConfig config = m_autoSwitchConfig;
    std::erase_if(config.appRules, [&](const AppRule& rule) { return rule.id() == id; });
    setAutoSwitchConfig(std::move(config));
}

bool TavrixViewModel::selectProfileManually(const QString& profile)
{
    const auto known = thermalProfileFromRawValue(profile.toStdString());
    if (known)
        selectProfileManually(*known);
    return known.has_value();
}

bool TavrixViewModel::addAppRule(const QString& displayName, const QString& bundleIdentifier, const QString& targetProfile,
                                 bool background)
{
    const auto known = thermalProfileFromRawValue(targetProfile.toStdString());
    if (known)
        addAppRule(displayName, bundleIdentifier, *known, background);
    return known.has_value();
}

bool TavrixViewModel::removeAppRule(const QString& id)
{
    const auto known = UUID::fromString(id.toStdString());
    if (known)
        removeAppRule(*known);
    return known.has_value();
}

// A failed write keeps the value in force for this run; the warning says
// why it will not come back at the next launch.
void TavrixViewModel::persistCurveProfiles() const
{
    if (auto stored = m_storage.persistCurveProfiles(m_curveProfiles); !stored)
        qWarning("Tavrix: %s", stored.error().description().c_str());
}

void TavrixViewModel::persistAutoSwitchConfig() const
{
    if (auto stored = m_storage.persistAutoSwitchConfig(m_autoSwitchConfig); !stored)
        qWarning("Tavrix: %s", stored.error().description().c_str());
}

void TavrixViewModel::persistFanSpeedDisplayUnit() const
{
    if (auto stored = m_storage.persistFanSpeedDisplayUnit(m_fanSpeedDisplayUnit); !stored)
        qWarning("Tavrix: %s", stored.error().description().c_str());
}

// MARK: - Observable state

void TavrixViewModel::setSelectedProfile(ThermalProfile profile)
{
    if (m_selectedProfile == profile)
        return;
    m_selectedProfile = profile;
    Q_EMIT selectedProfileChanged();
    Q_EMIT activeCurveProfileChanged();
}

void TavrixViewModel::setManualPin(std::optional<ThermalProfile> pin)
{
    if (m_manualPin == pin)
        return;
    m_manualPin = pin;
    Q_EMIT manualPinChanged();
}

void TavrixViewModel::setCapability(std::optional<HardwareCapability> capability)
{
    if (m_capability == capability)
        return;
    m_capability = std::move(capability);
    Q_EMIT capabilityChanged();
}

void TavrixViewModel::setReading(std::optional<ThermalReading> reading)
{
    if (m_reading == reading)
        return;
    m_reading = std::move(reading);
    Q_EMIT readingChanged();
}

void TavrixViewModel::setFans(std::vector<FanInfo> fans)
{
    if (m_fans == fans)
        return;
    m_fans = std::move(fans);
    Q_EMIT fansChanged();
}

void TavrixViewModel::setContextSnapshot(std::optional<SystemContextSnapshot> snapshot)
{
    if (m_contextSnapshot == snapshot)
        return;
    m_contextSnapshot = std::move(snapshot);
    Q_EMIT contextSnapshotChanged();
}

void TavrixViewModel::setAutoSwitchDecision(AutoSwitchDecision decision)
{
    if (m_autoSwitchDecision == decision)
        return;
    m_autoSwitchDecision = std::move(decision);
    Q_EMIT autoSwitchDecisionChanged();
}

void TavrixViewModel::setReadiness(std::optional<ReadinessCheckResult> readiness)
{
    if (m_readiness == readiness)
        return;
    m_readiness = std::move(readiness);
    Q_EMIT readinessChanged();
}

void TavrixViewModel::setHelperStatus(HelperRegistrationState state)
{
    if (m_helperStatus == state)
        return;
    m_helperStatus = state;
    Q_EMIT helperStatusChanged();
}

void TavrixViewModel::setStatusMessage(std::optional<QString> message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = std::move(message);
    Q_EMIT statusMessageChanged();
}

void TavrixViewModel::setIsHandingOffControl(bool handingOff)
{
    if (m_isHandingOffControl == handingOff)
        return;
    m_isHandingOffControl = handingOff;
    Q_EMIT isHandingOffControlChanged();
}

// MARK: - Q_PROPERTY forms

QString TavrixViewModel::selectedProfileText() const
{
    return qText(rawValue(m_selectedProfile));
}

QJsonValue TavrixViewModel::manualPinJSON() const
{
    return m_manualPin ? QJsonValue(qText(rawValue(*m_manualPin))) : QJsonValue(QJsonValue::Null);
}

QString TavrixViewModel::selectedSettingsTabText() const
{
    return qText(name(m_selectedSettingsTab));
}

void TavrixViewModel::setSelectedSettingsTabText(const QString& text)
{
    if (auto tab = settingsTabFromName(text.toStdString()))
        setSelectedSettingsTab(*tab);
}

QString TavrixViewModel::fanSpeedDisplayUnitText() const
{
    return qText(rawValue(m_fanSpeedDisplayUnit));
}

void TavrixViewModel::setFanSpeedDisplayUnitText(const QString& text)
{
    if (auto unit = fanSpeedDisplayUnitFromRawValue(text.toStdString()))
        setFanSpeedDisplayUnit(*unit);
}

QJsonValue TavrixViewModel::autoSwitchConfigJSON() const
{
    return ViewStateJSON::from(m_autoSwitchConfig);
}

void TavrixViewModel::setAutoSwitchConfigJSON(const QJsonValue& value)
{
    auto json = libraryJSON(value);
    auto config = json ? decodeAutoSwitchConfig(json.value()) : JSONResult<AutoSwitchConfig>(json.error());
    if (!config) {
        qWarning("Tavrix: switching configuration not taken: %s", config.error().description().c_str());
        return;
    }
    setAutoSwitchConfig(std::move(config).value());
}

QJsonValue TavrixViewModel::curveProfilesJSON() const
{
    return ViewStateJSON::from(m_curveProfiles);
}

void TavrixViewModel::setCurveProfilesJSON(const QJsonValue& value)
{
    auto json = libraryJSON(value);
    auto curves = json ? decodeStoredCurveTable(json.value()) : JSONResult<StoredCurveTable>(json.error());
    if (!curves) {
        qWarning("Tavrix: curves not taken: %s", curves.error().description().c_str());
        return;
    }
    FanCurveTable table = m_curveProfiles;
    for (auto& [key, curve] : curves.value()) {
        if (const auto profile = thermalProfileFromRawValue(key))
            table.insert_or_assign(*profile, curve);
    }
    setCurveProfiles(std::move(table));
}

QString TavrixViewModel::mockFaultPresetText() const
{
    return qText(rawValue(m_mockFaultPreset));
}

void TavrixViewModel::setMockFaultPresetText(const QString& text)
{
    if (auto preset = mockFaultPresetFromRawValue(text.toStdString()))
        setMockFaultPreset(*preset);
}

QJsonValue TavrixViewModel::capabilityJSON() const
{
    return ViewStateJSON::from(m_capability);
}

QJsonValue TavrixViewModel::readingJSON() const
{
    return ViewStateJSON::from(m_reading);
}

QJsonValue TavrixViewModel::fansJSON() const
{
    return ViewStateJSON::from(m_fans);
}

QJsonValue TavrixViewModel::contextSnapshotJSON() const
{
    return ViewStateJSON::from(m_contextSnapshot);
}

QJsonValue TavrixViewModel::autoSwitchDecisionJSON() const
{
    return ViewStateJSON::from(m_autoSwitchDecision);
}

QJsonValue TavrixViewModel::readinessJSON() const
{
    return ViewStateJSON::from(m_readiness);
}

QString TavrixViewModel::helperStatusText() const
{
    return qText(rawValue(m_helperStatus));
}

QJsonValue TavrixViewModel::statusMessageJSON() const
{
    return m_statusMessage ? QJsonValue(*m_statusMessage) : QJsonValue(QJsonValue::Null);
}

QJsonValue TavrixViewModel::activeCurveProfileJSON() const
{
    auto encoded = encodeJSON(activeCurveProfile());
    if (!encoded)
        return QJsonValue::Null;
    auto text = serializeJSON(encoded.value());
    if (!text)
        return QJsonValue::Null;
    return QJsonDocument::fromJson(QByteArray::fromStdString(text.value())).object();
}

} // namespace tavrix
