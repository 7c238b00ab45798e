#pragma once

// The single place that hands the fans back to the firmware.

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/SMCDriverProtocol.h"
#include "SMCBridge/Policy/FailsafePolicy.h"
#include "TavrixHelper/PowerNotificationSource.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

/// Owns the helper's write policy and the flag that says whether the helper
/// holds the fans, and restores automatic control when the machine sleeps,
/// the application goes away, or the helper stops.
///
/// Every field is guarded by one lock, which is never held while the driver,
/// the restore callback or the power source is called: a slow SMC blocks
/// nobody, and the callback may take other components' locks.
class FailsafeController : public std::enable_shared_from_this<FailsafeController> {
public:
    using Clock = std::function<BootTime()>;

    /// The policy starts from the defaults with `clock()` as first heartbeat.
    static std::shared_ptr<FailsafeController> create(std::shared_ptr<SMCDriverProtocol> driver,
        std::function<void()> onAutoRestored = {}, Clock clock = BootClock::now);
    /// With a policy of the caller's (its timeout, deadband, back-off).
    static std::shared_ptr<FailsafeController> createWithPolicy(
        std::shared_ptr<SMCDriverProtocol> driver, FailsafePolicy policy, std::function<void()> onAutoRestored = {});

    void setOnAutoRestored(std::function<void()> callback) TAVRIX_EXCLUDES(m_lock);

    void recordHeartbeat(BootTime time) TAVRIX_EXCLUDES(m_lock);
    bool hasHeartbeatExpired(BootTime time) const TAVRIX_EXCLUDES(m_lock);
    /// How long after `time` the heartbeat expires: the first moment
    /// `hasHeartbeatExpired` says yes; zero once it has. At most an hour, for
    /// a timer to check again then.
    std::chrono::nanoseconds timeUntilHeartbeatExpires(BootTime time) const TAVRIX_EXCLUDES(m_lock);

    void markManualControlActive(bool active) TAVRIX_EXCLUDES(m_lock);
    bool manualControlActive() const TAVRIX_EXCLUDES(m_lock);

    /// Always yes while the helper does not hold the fans: the first write
    /// after a restore is never held back. Otherwise the policy's gate.
    bool shouldIssueWrite(std::optional<double> currentTargetRPM, double requestedRPM, BootTime now) const
        TAVRIX_EXCLUDES(m_lock);

    /// The back-off pause in seconds, if this override started one.
    std::optional<double> recordFirmwareOverride(BootTime time) TAVRIX_EXCLUDES(m_lock);
    void recordWriteAccepted() TAVRIX_EXCLUDES(m_lock);

    /// Clears the manual flag and the override streak, hands the fans back
    /// (a driver failure is swallowed: there is nobody to tell and nothing
    /// better to do), then calls the restore callback.
    void restoreAutomaticControl() TAVRIX_EXCLUDES(m_lock);

    void handleSystemWillSleep() TAVRIX_EXCLUDES(m_lock) { restoreAutomaticControl(); }
    /// Reopens the driver's connection; a failure is ignored.
    void handleSystemDidWake();

    /// One power message: agree to sleep at once, restore before a sleep
    /// and then acknowledge, rebind after waking; anything else is ignored.
    /// An acknowledgement goes out only while notifications are registered.
    void handlePowerMessage(std::uint32_t messageType, const PowerNotificationSource::Acknowledge& acknowledge)
        TAVRIX_EXCLUDES(m_lock);

    /// Registers with `source`. When it is not available nothing is stored and
    /// the helper runs without power notifications.
    void startPowerNotifications(std::shared_ptr<PowerNotificationSource> source) TAVRIX_EXCLUDES(m_lock);
    void stopPowerNotifications() TAVRIX_EXCLUDES(m_lock);

    /// A copy of the policy, for inspection.
    FailsafePolicy policy() const TAVRIX_EXCLUDES(m_lock);

private:
    FailsafeController(
        std::shared_ptr<SMCDriverProtocol> driver, std::function<void()> onAutoRestored, FailsafePolicy policy);

    const std::shared_ptr<SMCDriverProtocol> m_driver;
    mutable Mutex m_lock;
    FailsafePolicy m_policy TAVRIX_GUARDED_BY(m_lock);
    bool m_isManualControlActive TAVRIX_GUARDED_BY(m_lock) = false;
    std::shared_ptr<PowerNotificationSource> m_powerSource TAVRIX_GUARDED_BY(m_lock);
    std::function<void()> m_onAutoRestored TAVRIX_GUARDED_BY(m_lock);
};

} // namespace tavrix
