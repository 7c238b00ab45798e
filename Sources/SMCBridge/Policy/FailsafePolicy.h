#pragma once

/// @file
/// When the helper counts the application as gone, and whether a fan write
/// should go out now.

#include "SMCBridge/Common/Clocks.h"

#include <optional>
#include <vector>

namespace tavrix {

/// The helper's write-gating rules: a heartbeat timeout, a deadband below
/// which a new target is not worth writing, and a growing pause after the
/// firmware has taken the fans over several times in a row.
///
/// A plain value without a lock; its owner guards it. Points in time are
/// `BootTime` (they must not jump with the wall clock) and are always taken
/// as arguments; the policy never reads a clock.
class FailsafePolicy {
public:
    static constexpr double defaultHeartbeatTimeoutSeconds = 10;
    static constexpr double defaultWriteDeadbandRPM = 30;
    static constexpr int defaultMaxOverridesBeforeBackoff = 3;
    /// 2, 10, 30 seconds.
    static std::vector<double> defaultBackoffScheduleSeconds();

    /// A time earlier than any real one: it never blocks a write.
    static constexpr BootTime distantPast = BootTime::min();

    /// Uses the values as given, without clamping, except that an empty
    /// schedule is replaced by the default one. The heartbeat starts at
    /// `initialHeartbeat`, the override streak at 0, the pause in the
    /// distant past.
    FailsafePolicy(double heartbeatTimeoutSeconds, double writeDeadbandRPM, int maxOverridesBeforeBackoff,
        std::vector<double> backoffScheduleSeconds, BootTime initialHeartbeat);

    /// The four defaults, with the first heartbeat at `initialHeartbeat`.
    static FailsafePolicy withDefaults(BootTime initialHeartbeat);

    double heartbeatTimeoutSeconds() const noexcept { return m_heartbeatTimeoutSeconds; }
    double writeDeadbandRPM() const noexcept { return m_writeDeadbandRPM; }
    int maxOverridesBeforeBackoff() const noexcept { return m_maxOverridesBeforeBackoff; }
    const std::vector<double>& backoffScheduleSeconds() const noexcept { return m_backoffScheduleSeconds; }
    BootTime lastHeartbeat() const noexcept { return m_lastHeartbeat; }
    int consecutiveOverrides() const noexcept { return m_consecutiveOverrides; }
    BootTime nextAllowedWrite() const noexcept { return m_nextAllowedWrite; }

    void recordHeartbeat(BootTime time) noexcept { m_lastHeartbeat = time; }

    /// True when more than the timeout has passed since the last heartbeat;
    /// a silence of exactly the timeout has not expired.
    bool hasHeartbeatExpired(BootTime now) const noexcept;

    /// No before `nextAllowedWrite` (equal passes); yes without a current
    /// target; otherwise yes when the request is at least the deadband away
    /// from the current target.
    bool shouldIssueWrite(std::optional<double> currentTargetRPM, double requestedRPM, BootTime now) const noexcept;

    /// Books one firmware override. Beyond the tolerated number, writes pause
    /// for the next entry of the schedule (the last one repeats) and the
    /// pause in seconds is returned; otherwise nothing is returned.
    std::optional<double> recordFirmwareOverride(BootTime now) noexcept;

    /// An accepted write ends the override streak: writes are allowed at once.
    void recordWriteAccepted() noexcept { resetOverrides(); }
    void resetOverrides() noexcept;

    friend bool operator==(const FailsafePolicy&, const FailsafePolicy&) = default;

private:
    double m_heartbeatTimeoutSeconds;
    double m_writeDeadbandRPM;
    int m_maxOverridesBeforeBackoff;
    std::vector<double> m_backoffScheduleSeconds;
    BootTime m_lastHeartbeat;
    int m_consecutiveOverrides = 0;
    BootTime m_nextAllowedWrite = distantPast;
};

} // namespace tavrix
