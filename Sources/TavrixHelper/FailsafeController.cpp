#include "TavrixHelper/FailsafeController.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

std::shared_ptr<FailsafeController> FailsafeController::create(
    std::shared_ptr<SMCDriverProtocol> driver, std::function<void()> onAutoRestored, Clock clock)
{
    return std::shared_ptr<FailsafeController>(
        new FailsafeController(std::move(driver), std::move(onAutoRestored), FailsafePolicy::withDefaults(clock())));
}

std::shared_ptr<FailsafeController> FailsafeController::createWithPolicy(
    std::shared_ptr<SMCDriverProtocol> driver, FailsafePolicy policy, std::function<void()> onAutoRestored)
{
    return std::shared_ptr<FailsafeController>(
        new FailsafeController(std::move(driver), std::move(onAutoRestored), std::move(policy)));
}

FailsafeController::FailsafeController(
    std::shared_ptr<SMCDriverProtocol> driver, std::function<void()> onAutoRestored, FailsafePolicy policy)
    : m_driver(std::move(driver))
    , m_policy(std::move(policy))
    , m_onAutoRestored(std::move(onAutoRestored))
{ }

void FailsafeController::setOnAutoRestored(std::function<void()> callback)
{
    MutexLock lock(m_lock);
    m_onAutoRestored = std::move(callback);
}

void FailsafeController::recordHeartbeat(BootTime time)
{
    MutexLock lock(m_lock);
    m_policy.recordHeartbeat(time);
}

bool FailsafeController::hasHeartbeatExpired(BootTime time) const
{
    MutexLock lock(m_lock);
    return m_policy.hasHeartbeatExpired(time);
}

std::chrono::nanoseconds FailsafeController::timeUntilHeartbeatExpires(BootTime time) const
{
    constexpr long double longest = std::chrono::nanoseconds(std::chrono::hours(1)).count();
    long double left = 0;
    {
        MutexLock lock(m_lock);
        if (m_policy.hasHeartbeatExpired(time))
            return std::chrono::nanoseconds::zero();
        // In long double, as the policy compares: no point in time overflows.
        left = static_cast<long double>(m_policy.lastHeartbeat().time_since_epoch().count())
            + static_cast<long double>(m_policy.heartbeatTimeoutSeconds()) * 1e9L
            - static_cast<long double>(time.time_since_epoch().count());
    }
    // A silence of exactly the timeout has not expired: one nanosecond more has.
    const long double rounded = std::floor(std::clamp(left, 0.0L, longest)) + 1;
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(rounded));
}

void FailsafeController::markManualControlActive(bool active)
{
    MutexLock lock(m_lock);
    m_isManualControlActive = active;
}

bool FailsafeController::manualControlActive() const
{
    MutexLock lock(m_lock);
    return m_isManualControlActive;
}

bool FailsafeController::shouldIssueWrite(
    std::optional<double> currentTargetRPM, double requestedRPM, BootTime now) const
{
    MutexLock lock(m_lock);
    if (!m_isManualControlActive)
        return true;
    return m_policy.shouldIssueWrite(currentTargetRPM, requestedRPM, now);
}

std::optional<double> FailsafeController::recordFirmwareOverride(BootTime time)
{
    MutexLock lock(m_lock);
    return m_policy.recordFirmwareOverride(time);
}

void FailsafeController::recordWriteAccepted()
{
    MutexLock lock(m_lock);
    m_policy.recordWriteAccepted();
}

void FailsafeController::restoreAutomaticControl()
{
    std::function<void()> callback;
    {
        MutexLock lock(m_lock);
        m_isManualControlActive = false;
        m_policy.resetOverrides();
        callback = m_onAutoRestored;
    }
    (void)m_driver->restoreAutomaticControl(); // nobody to report to; the next restore path tries again
    if (callback)
        callback();
}

void FailsafeController::handleSystemDidWake()
{
    (void)m_driver->rebindConnection(); // the next command reports a connection that is still stale
}

void FailsafeController::handlePowerMessage(
    std::uint32_t messageType, const PowerNotificationSource::Acknowledge& acknowledge)
{
    const auto acknowledgeIfRegistered = [&] {
        bool registered = false;
        {
            MutexLock lock(m_lock);
            registered = m_powerSource != nullptr;
        }
        if (registered && acknowledge)
            acknowledge();
    };

    switch (static_cast<PowerMessage>(messageType)) {
    case PowerMessage::canSystemSleep:
        // Sleep is never vetoed.
        acknowledgeIfRegistered();
        return;
    case PowerMessage::systemWillSleep:
        // The fans are back with the firmware before the machine may sleep.
        handleSystemWillSleep();
        acknowledgeIfRegistered();
        return;
    case PowerMessage::systemHasPoweredOn:
        // Manual control is not resumed here; the application sends new targets.
        handleSystemDidWake();
        return;
    }
}

void FailsafeController::startPowerNotifications(std::shared_ptr<PowerNotificationSource> source)
{
    if (!source)
        return;
    std::weak_ptr<FailsafeController> weakSelf = weak_from_this();
    const bool started =
        source->start([weakSelf](std::uint32_t messageType, PowerNotificationSource::Acknowledge acknowledge) {
            if (auto self = weakSelf.lock())
                self->handlePowerMessage(messageType, acknowledge);
        });
    if (!started)
        return;
    MutexLock lock(m_lock);
    m_powerSource = std::move(source);
}

void FailsafeController::stopPowerNotifications()
{
    std::shared_ptr<PowerNotificationSource> source;
    {
        MutexLock lock(m_lock);
        source = std::move(m_powerSource);
        m_powerSource.reset();
    }
    if (source)
        source->stop();
}

FailsafePolicy FailsafeController::policy() const
{
    MutexLock lock(m_lock);
    return m_policy;
}

} // namespace tavrix
