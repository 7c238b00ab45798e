#pragma once

// The helper's command service: connection acceptance, the six commands and
// the heartbeat watchdog.

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/SMCDriverProtocol.h"
#include "SMCBridge/Protocol/TavrixHelperProtocol.h"
#include "TavrixHelper/AuditToken.h"
#include "TavrixHelper/DeadlineTimer.h"
#include "TavrixHelper/FailsafeController.h"
#include "TavrixHelper/HelperCalibration.h"
#include "TavrixHelper/SerialQueue.h"
#include "TavrixHelper/XPCClientValidator.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tavrix {

/// Carries out the application's commands on the helper's writing driver:
/// decides whether a fan write is needed at all, books every outcome in the
/// failsafe controller, notices the firmware raising a fan above the target
/// it was just given, and restores automatic control when the heartbeat stops.
///
/// The transport (the bus glue) calls it; it knows nothing of the bus. Its
/// lock guards only `lastTargetByFan` and is never held across a call into
/// the driver or the failsafe controller. Replies are called on the caller's
/// thread, except the self-test's, which runs on a worker of its own.
class HelperXPCService final : public TavrixHelperProtocol, public std::enable_shared_from_this<HelperXPCService> {
public:
    using Clock = std::function<BootTime()>;
    /// Runs a job after a delay; the transport provides one on its loop.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

    /// A fan running this much faster than the target just written, and than
    /// the one written before it, has been taken over by the firmware.
    static constexpr double overrideMarginRPM = 150;
    /// How long `terminateForUpgrade` waits after its reply before exiting.
    static constexpr std::chrono::milliseconds terminationDelay{50};

    struct Options {
        Clock clock = BootClock::now;
        /// Where the termination routine is scheduled; without one it runs on
        /// a thread of its own after the delay.
        Scheduler scheduler;
        /// False runs no watchdog timer (ticks are then driven by hand).
        bool watchdogTimer = true;
    };

    /// The reply to a fan target while a calibration holds the fans.
    static constexpr std::string_view calibrationRunningMessage =
        "A fan calibration is running; fan targets wait until it has finished.";

    /// Installs the failsafe controller's restore callback and starts the
    /// watchdog.
    static std::shared_ptr<HelperXPCService> create(std::shared_ptr<SMCDriverProtocol> driver,
        std::shared_ptr<FailsafeController> failsafe, std::shared_ptr<const ClientValidating> validator,
        std::function<void()> onTerminateForUpgrade, Options options);
    static std::shared_ptr<HelperXPCService> create(std::shared_ptr<SMCDriverProtocol> driver,
        std::shared_ptr<FailsafeController> failsafe, std::shared_ptr<const ClientValidating> validator,
        std::function<void()> onTerminateForUpgrade)
    {
        return create(
            std::move(driver), std::move(failsafe), std::move(validator), std::move(onTerminateForUpgrade), Options());
    }
    ~HelperXPCService() override;

    /// The acceptance path for a new connection: refused without an audit
    /// token or when the validator refuses it; an accepted connection counts
    /// as a heartbeat. A refused one leaves no trace.
    bool shouldAcceptNewConnection(const std::optional<AuditToken>& auditToken);
    /// An accepted connection went away: the fans go back to the firmware.
    void connectionInvalidated();

    void pingHeartbeat(PingHeartbeatReply reply) override;
    void applyFanTarget(std::int64_t fanIndex, double rpm, double acousticCeiling, ApplyFanTargetReply reply) override;
    void restoreAutomaticControl(RestoreAutomaticControlReply reply) override;
    /// Runs on the service's self-test worker; replies from there.
    void runReadinessSelfTest(ReadinessSelfTestReply reply) override;
    void queryHealthStatus(HealthStatusReply reply) override;
    void terminateForUpgrade(TerminateForUpgradeReply reply) override;
    /// Hands the fans back to the firmware, then starts the calibration,
    /// which holds them under the watchdog until it ends.
    void startFanCalibration(StartFanCalibrationReply reply) override;
    void queryFanCalibration(FanCalibrationStatusReply reply) override;

    /// The hwmon fans' calibration, set before the first command; without
    /// one the calibration commands say that there is nothing to calibrate.
    void setCalibration(std::shared_ptr<HelperCalibration> calibration) { m_calibration = std::move(calibration); }

    /// One watchdog tick: restores when the helper holds the fans and the
    /// heartbeat has expired at `now`. The watchdog timer runs one when the
    /// heartbeat expires while the helper holds the fans, never before.
    void watchdogTick(BootTime now);

    /// The last target written to each fan since the last restore.
    std::map<int, double> lastTargetByFan() const TAVRIX_EXCLUDES(m_lock);

private:
    HelperXPCService(std::shared_ptr<SMCDriverProtocol> driver, std::shared_ptr<FailsafeController> failsafe,
        std::shared_ptr<const ClientValidating> validator, std::function<void()> onTerminateForUpgrade,
        Options options);

    void startWatchdog();
    void onWatchdogDeadline();
    /// Sets the watchdog's deadline to the heartbeat's expiry while the
    /// helper holds the fans; otherwise there is nothing to watch.
    void armWatchdog(BootTime now);
    void recordHeartbeat(BootTime now);
    void clearLastTargets() TAVRIX_EXCLUDES(m_lock);
    /// Whether the fan reads as under the firmware's control.
    bool fanReadsAutomatic(int fanIndex);
    bool calibrationRunning() const;
    void bookFailure(const SMCError& error, BootTime now);

    const std::shared_ptr<SMCDriverProtocol> m_driver;
    const std::shared_ptr<FailsafeController> m_failsafe;
    const std::shared_ptr<const ClientValidating> m_validator;
    const std::function<void()> m_onTerminateForUpgrade;
    const Options m_options;

    mutable Mutex m_lock;
    std::map<int, double> m_lastTargetByFan TAVRIX_GUARDED_BY(m_lock);
    /// Each fan's range as read right after its last write: a request is
    /// compared with the last target once clamped the way the driver clamps
    /// it, so a request above the maximum is not written on every tick.
    std::map<int, FanInfo> m_rangeByFan TAVRIX_GUARDED_BY(m_lock);
    /// Restores seen so far; a write that overlapped one keeps no target.
    std::uint64_t m_restoreCount TAVRIX_GUARDED_BY(m_lock) = 0;

    std::shared_ptr<HelperCalibration> m_calibration;
    SerialQueue m_selfTestQueue{"tavrix-selftest"};
    std::unique_ptr<DeadlineTimer> m_watchdogTimer;
};

} // namespace tavrix
