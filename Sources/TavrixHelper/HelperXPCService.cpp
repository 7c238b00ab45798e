#include "TavrixHelper/HelperXPCService.h"

#include "SMCBridge/Common/TavrixConstants.h"

#include <algorithm>
#include <thread>

namespace tavrix {

std::shared_ptr<HelperXPCService> HelperXPCService::create(std::shared_ptr<SMCDriverProtocol> driver,
    std::shared_ptr<FailsafeController> failsafe, std::shared_ptr<const ClientValidating> validator,
    std::function<void()> onTerminateForUpgrade, Options options)
{
    std::shared_ptr<HelperXPCService> service(new HelperXPCService(std::move(driver), std::move(failsafe),
        std::move(validator), std::move(onTerminateForUpgrade), std::move(options)));
    std::weak_ptr<HelperXPCService> weakService = service;
    service->m_failsafe->setOnAutoRestored([weakService] {
        if (auto strong = weakService.lock()) {
            strong->clearLastTargets();
            // The watchdog, sleep, a caller gone: a calibration stops too,
            // and is over (its fans handed back) before this returns.
            if (strong->m_calibration)
                strong->m_calibration->cancel();
        }
    });
    service->startWatchdog();
    return service;
}

HelperXPCService::HelperXPCService(std::shared_ptr<SMCDriverProtocol> driver,
    std::shared_ptr<FailsafeController> failsafe, std::shared_ptr<const ClientValidating> validator,
    std::function<void()> onTerminateForUpgrade, Options options)
    : m_driver(std::move(driver))
    , m_failsafe(std::move(failsafe))
    , m_validator(std::move(validator))
    , m_onTerminateForUpgrade(std::move(onTerminateForUpgrade))
    , m_options(std::move(options))
{ }

HelperXPCService::~HelperXPCService() = default;

void HelperXPCService::startWatchdog()
{
    if (!m_options.watchdogTimer)
        return;
    // One deadline, pushed back by every heartbeat while the helper holds the
    // fans: a helper driven by a live application is never woken by it.
    std::weak_ptr<HelperXPCService> weakService = weak_from_this();
    m_watchdogTimer = std::make_unique<DeadlineTimer>("tavrix-watchdog", [weakService] {
        if (auto service = weakService.lock())
            service->onWatchdogDeadline();
    });
}

void HelperXPCService::onWatchdogDeadline()
{
    const BootTime now = m_options.clock();
    watchdogTick(now);
    // Still held and not yet expired (a heartbeat came in meanwhile): the new
    // deadline is that heartbeat's.
    armWatchdog(now);
}

void HelperXPCService::armWatchdog(BootTime now)
{
    if (!m_watchdogTimer || !m_failsafe->manualControlActive())
        return;
    m_watchdogTimer->fireAfter(m_failsafe->timeUntilHeartbeatExpires(now));
}

void HelperXPCService::recordHeartbeat(BootTime now)
{
    m_failsafe->recordHeartbeat(now);
    armWatchdog(now);
}

void HelperXPCService::watchdogTick(BootTime now)
{
    if (m_failsafe->manualControlActive() && m_failsafe->hasHeartbeatExpired(now))
        m_failsafe->restoreAutomaticControl();
}

void HelperXPCService::clearLastTargets()
{
    MutexLock lock(m_lock);
    m_lastTargetByFan.clear();
    m_rangeByFan.clear();
    ++m_restoreCount;
}

std::map<int, double> HelperXPCService::lastTargetByFan() const
{
    MutexLock lock(m_lock);
    return m_lastTargetByFan;
}

bool HelperXPCService::shouldAcceptNewConnection(const std::optional<AuditToken>& auditToken)
{
    if (!auditToken || !m_validator || !m_validator->isAuthorized(*auditToken, TavrixConstants::teamID))
        return false;
    recordHeartbeat(m_options.clock());
    return true;
}

void HelperXPCService::connectionInvalidated() { m_failsafe->restoreAutomaticControl(); }

void HelperXPCService::pingHeartbeat(PingHeartbeatReply reply)
{
    recordHeartbeat(m_options.clock());
    reply(true, TavrixConstants::heartbeatReply(TavrixConstants::helperBuildVersion));
}

void HelperXPCService::applyFanTarget(
    std::int64_t fanIndex, double rpm, double acousticCeiling, ApplyFanTargetReply reply)
{
    const BootTime now = m_options.clock();
    recordHeartbeat(now);

    if (!areValidFanTargetArguments(fanIndex, rpm, acousticCeiling)) {
        reply(false, 0, std::string(invalidFanTargetArgumentsMessage));
        return;
    }
    if (calibrationRunning()) {
        reply(false, 0, std::string(calibrationRunningMessage));
        return;
    }
    const int fan = static_cast<int>(fanIndex);

    const std::optional<double> ceiling = acousticCeilingFromArgument(acousticCeiling);
    std::optional<double> lastTarget;
    double requestedRPM = rpm;
    std::uint64_t restoresBefore = 0;
    {
        MutexLock lock(m_lock);
        if (auto it = m_lastTargetByFan.find(fan); it != m_lastTargetByFan.end())
            lastTarget = it->second;
        if (auto it = m_rangeByFan.find(fan); it != m_rangeByFan.end())
            requestedRPM = it->second.clampedTargetRPM(rpm, ceiling);
        restoresBefore = m_restoreCount;
    }
    const double unchangedRPM = lastTarget.value_or(rpm);

    // The target the driver would write, not the raw request, is what the
    // deadband compares: two identical requests above the maximum write once.
    if (!m_failsafe->shouldIssueWrite(lastTarget, requestedRPM, now)) {
        // Within the deadband the last target stands, unless the firmware has
        // handed the fan back by itself (a T2 Mac clears its manual flag on
        // resume and then ignores targets): such a fan is taken again. A
        // back-off pause still holds every write.
        const bool paused = !m_failsafe->shouldIssueWrite(std::nullopt, requestedRPM, now);
        if (paused || !fanReadsAutomatic(fan)) {
            reply(true, unchangedRPM, std::nullopt);
            return;
        }
    }

    // The fans are read right after the write, in the same exchange where
    // the driver can.
    auto applied = m_driver->setFanTargetRPMAndReadFans(fan, rpm, ceiling);
    if (!applied) {
        bookFailure(applied.error(), now);
        reply(false, unchangedRPM, applied.error().description());
        return;
    }

    const double appliedRPM = applied->appliedRPM;
    m_failsafe->markManualControlActive(true);
    armWatchdog(m_options.clock());
    {
        // A restore on another thread (the watchdog, the self-test) while the
        // write was under way may have handed the fan back after it: keeping
        // the target would let the deadband skip the next requests for a fan
        // that is automatic again, so the next one is written instead.
        MutexLock lock(m_lock);
        if (m_restoreCount == restoresBefore)
            m_lastTargetByFan[fan] = appliedRPM;
    }

    // The fan was read right after the write, before it could change speed:
    // a fan slowing down from the previous target still runs near that one.
    // Only a fan above both targets has been raised by the firmware.
    const double raisedAbove = std::max(appliedRPM, lastTarget.value_or(appliedRPM)) + overrideMarginRPM;
    bool overridden = false;
    if (const auto& fans = applied->fans) {
        const auto it =
            std::find_if(fans->begin(), fans->end(), [fan](const FanInfo& info) { return info.index == fan; });
        overridden = it != fans->end() && it->currentRPM > raisedAbove;
        if (it != fans->end() && it->minRPM <= it->maxRPM) {
            MutexLock lock(m_lock);
            if (m_restoreCount == restoresBefore)
                m_rangeByFan[fan] = *it;
        }
    }
    if (overridden)
        (void)m_failsafe->recordFirmwareOverride(now); // a pause that starts here gates the next request
    else
        m_failsafe->recordWriteAccepted();

    reply(true, appliedRPM, std::nullopt);
}

bool HelperXPCService::fanReadsAutomatic(int fanIndex)
{
    // A failed read tells nothing: the last target stands.
    auto fans = m_driver->readFans();
    if (!fans)
        return false;
    const auto it =
        std::find_if(fans->begin(), fans->end(), [fanIndex](const FanInfo& fan) { return fan.index == fanIndex; });
    return it != fans->end() && !it->isManualMode;
}

void HelperXPCService::bookFailure(const SMCError& error, BootTime now)
{
    switch (error.kind()) {
    case SMCError::Kind::invalidFanIndex:
    case SMCError::Kind::invalidArguments:
    case SMCError::Kind::fanlessHardwareUnsupported:
    case SMCError::Kind::fanNotCalibrated:
    case SMCError::Kind::fanControlDisabled:
    case SMCError::Kind::fanFilesReadOnly:
        // The request was wrong, or cannot be met on this machine, and
        // nothing was taken: nothing to book.
        return;
    case SMCError::Kind::thermalControlUnlockPending:
        // The hand-over is under way; the watchdog must cover it if the
        // application goes quiet now.
        m_failsafe->markManualControlActive(true);
        armWatchdog(m_options.clock());
        return;
    case SMCError::Kind::staleConnection:
        (void)m_driver->rebindConnection(); // a rebind that fails shows up as the next stale answer
        (void)m_failsafe->recordFirmwareOverride(now);
        return;
    case SMCError::Kind::writeFailed:
    case SMCError::Kind::readFailed:
    case SMCError::Kind::unsupportedDataType:
    case SMCError::Kind::restoreIncomplete: // a fan not handed back may still be held
        // The writes before the failed one have gone through (the unlock,
        // and when the target failed, the mode key), so the fan may be manual
        // now: the watchdog must cover it if the application goes quiet. A
        // write fails this way when it is refused, when its key information
        // cannot be read, or when the key's type cannot be encoded.
        m_failsafe->markManualControlActive(true);
        armWatchdog(m_options.clock());
        break;
    case SMCError::Kind::invalidPayload:
    case SMCError::Kind::serviceUnavailable:
    case SMCError::Kind::diagnosticUnlockRejected:
    case SMCError::Kind::noValidThermalSensors:
    case SMCError::Kind::writeRestrictedToHelper:
        break;
    }
    // Repeated SMC failures feed the same back-off as firmware overrides.
    (void)m_failsafe->recordFirmwareOverride(now);
}

void HelperXPCService::restoreAutomaticControl(RestoreAutomaticControlReply reply)
{
    recordHeartbeat(m_options.clock());
    if (calibrationRunning()) {
        // The calibration hands every fan back as it found it when it ends.
        reply(
            true, std::string("A fan calibration is running; the fans go back to the firmware when it has finished."));
        return;
    }
    m_failsafe->restoreAutomaticControl();
    reply(true, std::nullopt);
}

void HelperXPCService::runReadinessSelfTest(ReadinessSelfTestReply reply)
{
    recordHeartbeat(m_options.clock());
    if (calibrationRunning()) {
        ReadinessCheckResult result;
        result.message = "A fan calibration is running; the self-test waits until it has finished.";
        reply(std::move(result));
        return;
    }
    // Up to about ten seconds of SMC traffic: off the caller's thread, so that
    // other commands and the watchdog keep running meanwhile.
    m_selfTestQueue.post([driver = m_driver, failsafe = m_failsafe, reply = std::move(reply)] {
        ReadinessCheckResult result = driver->runReadinessSelfTest();
        // The test hands every fan back to the firmware when it ends; book that,
        // or the deadband would keep skipping the application's next targets.
        failsafe->restoreAutomaticControl();
        reply(std::move(result));
    });
}

void HelperXPCService::queryHealthStatus(HealthStatusReply reply)
{
    recordHeartbeat(m_options.clock());
    const bool manual = m_failsafe->manualControlActive();
    reply(true, manual, std::string(healthSummary(manual)));
}

void HelperXPCService::terminateForUpgrade(TerminateForUpgradeReply reply)
{
    m_failsafe->restoreAutomaticControl();
    reply(true);
    if (!m_onTerminateForUpgrade)
        return;
    if (m_options.scheduler) {
        m_options.scheduler(terminationDelay, m_onTerminateForUpgrade);
        return;
    }
    std::thread([job = m_onTerminateForUpgrade] {
        std::this_thread::sleep_for(terminationDelay);
        job();
    }).detach();
}

bool HelperXPCService::calibrationRunning() const { return m_calibration && m_calibration->isRunning(); }

void HelperXPCService::startFanCalibration(StartFanCalibrationReply reply)
{
    recordHeartbeat(m_options.clock());
    if (!m_calibration) {
        reply(
            false, std::string("Fan calibration needs a hwmon device with a controllable fan; this machine has none."));
        return;
    }
    if (calibrationRunning()) {
        reply(false, std::string("A fan calibration is already running."));
        return;
    }
    // The calibration must find each fan as the firmware drives it, so that
    // it hands it back to the firmware.
    m_failsafe->restoreAutomaticControl();
    std::weak_ptr<HelperXPCService> weakService = weak_from_this();
    auto started = m_calibration->start([weakService](bool succeeded) {
        auto service = weakService.lock();
        if (!service)
            return;
        // Its fans are back; the books say so, and new tables are read.
        service->m_failsafe->restoreAutomaticControl();
        if (succeeded)
            (void)service->m_driver->rebindConnection(); // a failed rebind shows in the next command
    });
    if (!started) {
        reply(false, started.error());
        return;
    }
    // Held like fans with targets: the watchdog hands them back if the
    // application goes quiet.
    m_failsafe->markManualControlActive(true);
    armWatchdog(m_options.clock());
    reply(true, std::nullopt);
}

void HelperXPCService::queryFanCalibration(FanCalibrationStatusReply reply)
{
    recordHeartbeat(m_options.clock());
    const auto status = m_calibration ? m_calibration->status() : HelperCalibration::Status{};
    reply(std::string(HelperCalibration::stateName(status.state)), status.fraction, status.line, status.message);
}

} // namespace tavrix
