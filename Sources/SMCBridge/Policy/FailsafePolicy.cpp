#include "SMCBridge/Policy/FailsafePolicy.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrix {

namespace {

// `time` moved by `seconds`, held at the ends of the clock's range instead
// of overflowing. A pause that is not a number is no pause. long double holds
// every 64-bit tick count exactly.
BootTime addSeconds(BootTime time, double seconds) noexcept
{
    if (std::isnan(seconds))
        return time;
    const long double moved =
        static_cast<long double>(time.time_since_epoch().count()) + static_cast<long double>(seconds) * 1e9L;
    if (moved >= static_cast<long double>(std::numeric_limits<BootClock::rep>::max()))
        return BootTime::max();
    if (moved <= static_cast<long double>(std::numeric_limits<BootClock::rep>::min()))
        return BootTime::min();
    return BootTime(BootClock::duration(static_cast<BootClock::rep>(moved)));
}

} // namespace

std::vector<double> FailsafePolicy::defaultBackoffScheduleSeconds() { return {2, 10, 30}; }

FailsafePolicy::FailsafePolicy(double heartbeatTimeoutSeconds, double writeDeadbandRPM, int maxOverridesBeforeBackoff,
    std::vector<double> backoffScheduleSeconds, BootTime initialHeartbeat)
    : m_heartbeatTimeoutSeconds(heartbeatTimeoutSeconds)
    , m_writeDeadbandRPM(writeDeadbandRPM)
    , m_maxOverridesBeforeBackoff(maxOverridesBeforeBackoff)
    , m_backoffScheduleSeconds(
          backoffScheduleSeconds.empty() ? defaultBackoffScheduleSeconds() : std::move(backoffScheduleSeconds))
    , m_lastHeartbeat(initialHeartbeat)
{ }

FailsafePolicy FailsafePolicy::withDefaults(BootTime initialHeartbeat)
{
    return FailsafePolicy(defaultHeartbeatTimeoutSeconds, defaultWriteDeadbandRPM, defaultMaxOverridesBeforeBackoff,
        defaultBackoffScheduleSeconds(), initialHeartbeat);
}

bool FailsafePolicy::hasHeartbeatExpired(BootTime now) const noexcept
{
    // In long double the difference of any two points is exact, so even the
    // farthest ones are compared with the timeout rather than overflowing.
    const long double silence = static_cast<long double>(now.time_since_epoch().count())
        - static_cast<long double>(m_lastHeartbeat.time_since_epoch().count());
    return silence / 1e9L > static_cast<long double>(m_heartbeatTimeoutSeconds);
}

bool FailsafePolicy::shouldIssueWrite(
    std::optional<double> currentTargetRPM, double requestedRPM, BootTime now) const noexcept
{
    if (now < m_nextAllowedWrite)
        return false;
    if (!currentTargetRPM)
        return true;
    return std::fabs(*currentTargetRPM - requestedRPM) >= m_writeDeadbandRPM;
}

std::optional<double> FailsafePolicy::recordFirmwareOverride(BootTime now) noexcept
{
    if (m_consecutiveOverrides < std::numeric_limits<int>::max())
        ++m_consecutiveOverrides;
    const int n = m_consecutiveOverrides;
    if (n <= m_maxOverridesBeforeBackoff)
        return std::nullopt;
    // n - max - 1 is at least 0 here; computed wide so that a very negative
    // tolerated count cannot overflow.
    const auto beyond = static_cast<std::int64_t>(n) - m_maxOverridesBeforeBackoff - 1;
    const auto last = static_cast<std::int64_t>(m_backoffScheduleSeconds.size()) - 1;
    const auto i = static_cast<std::size_t>(beyond < last ? beyond : last);
    const double pause = m_backoffScheduleSeconds[i];
    m_nextAllowedWrite = addSeconds(now, pause);
    return pause;
}

void FailsafePolicy::resetOverrides() noexcept
{
    m_consecutiveOverrides = 0;
    m_nextAllowedWrite = distantPast;
}

} // namespace tavrix
