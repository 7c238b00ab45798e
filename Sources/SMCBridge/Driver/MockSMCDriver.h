#pragma once

/// @file
/// A simulated SMC with two fans, fixed temperatures and switchable faults.

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/MockFaultConfiguration.h"
#include "SMCBridge/Driver/SMCDriverProtocol.h"

#include <unordered_set>

namespace tavrix {

/// A driver without hardware. Its fault switches reproduce, one by one, the
/// failures a real SMC shows. All state is guarded by one non-recursive lock;
/// the driver may be used from any thread.
class MockSMCDriver final : public SMCDriverProtocol {
public:
    /// The temperature keys a simulated machine has unless told otherwise:
    /// "Ts0P", "TB0T", "Tp09", "Tp0T".
    static std::unordered_set<SMCKey> defaultAvailableKeys();

    /// Two fans of 1200–5800 RPM at 1500 and 1520 RPM, automatic.
    static std::vector<FanInfo> defaultFans();

    MockSMCDriver(MockFaultConfiguration faults, double socMaxCelsius, double socAverageCelsius, double surfaceCelsius,
        std::unordered_set<SMCKey> availableKeys = defaultAvailableKeys());

    /// The active fault switches.
    MockFaultConfiguration faults() const TAVRIX_EXCLUDES(m_lock);
    /// Applies new fault switches: the stale state and the pending count
    /// follow the new configuration; fans disappear for a fanless machine
    /// and come back (the default two) when it has fans again.
    void setFaults(MockFaultConfiguration faults) TAVRIX_EXCLUDES(m_lock);

    /// A sleep and wake: automatic control comes back, and with
    /// `simulatePostSleepStaleHandle` the connection goes stale.
    void simulateSleep() TAVRIX_EXCLUDES(m_lock);

    /// The diagnostic unlock ("Ftst") is in force.
    bool isDiagnosticLockActive() const TAVRIX_EXCLUDES(m_lock);
    /// The forced-mode bitmask ("FS! ") is set.
    bool isManualBitmaskSet() const TAVRIX_EXCLUDES(m_lock);

    using SMCDriverProtocol::setFanTargetRPM;

    SMCResult<HardwareCapability> hardwareCapability() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<std::vector<FanInfo>> readFans() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<ThermalReading> readThermalReading() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<void> unlockManualControl() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<double> setFanTargetRPM(int fanIndex, double rpm, std::optional<double> acousticCeiling) override
        TAVRIX_EXCLUDES(m_lock);
    SMCResult<void> restoreAutomaticControl() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<void> rebindConnection() override TAVRIX_EXCLUDES(m_lock);
    ReadinessCheckResult runReadinessSelfTest() override TAVRIX_EXCLUDES(m_lock);

private:
    bool hasNoFansLocked() const TAVRIX_REQUIRES(m_lock);
    HardwareCapability capabilityLocked() const TAVRIX_REQUIRES(m_lock);
    void resetLocked() TAVRIX_REQUIRES(m_lock);
    ReadinessCheckResult failureResult(const SMCError& error) TAVRIX_EXCLUDES(m_lock);
    SMCResult<bool> verifyAutomaticRestore() TAVRIX_EXCLUDES(m_lock);

    mutable Mutex m_lock;
    std::vector<FanInfo> m_fans TAVRIX_GUARDED_BY(m_lock);
    const std::unordered_set<SMCKey> m_availableKeys;
    const double m_socMaxCelsius;
    const double m_socAverageCelsius;
    const double m_surfaceCelsius;
    bool m_ftstUnlocked TAVRIX_GUARDED_BY(m_lock) = false;
    bool m_fsBitmaskManual TAVRIX_GUARDED_BY(m_lock) = false;
    bool m_connectionStale TAVRIX_GUARDED_BY(m_lock);
    int m_remainingPendingUnlockCycles TAVRIX_GUARDED_BY(m_lock);
    MockFaultConfiguration m_faults TAVRIX_GUARDED_BY(m_lock);
};

} // namespace tavrix
