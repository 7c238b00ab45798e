#include "SMCBridge/Driver/MockSMCDriver.h"

#include "SMCBridge/Driver/ReadinessSelfTest.h"

#include <algorithm>

namespace tavrix {

namespace {
// A fan under manual control runs this far above its target before the
// firmware is taken to have raised it.
constexpr double overrideMarginRPM = 150;
} // namespace

std::unordered_set<SMCKey> MockSMCDriver::defaultAvailableKeys()
{
    return {SMCKey::palmRestPrimary, SMCKey::enclosureBattery, SMCKey::socEfficiencyCore, SMCKey::socPerformanceCore};
}

std::vector<FanInfo> MockSMCDriver::defaultFans()
{
    return {
        FanInfo{0, 1500, 1200, 5800, std::nullopt, false},
        FanInfo{1, 1520, 1200, 5800, std::nullopt, false},
    };
}

MockSMCDriver::MockSMCDriver(MockFaultConfiguration faults, double socMaxCelsius, double socAverageCelsius,
    double surfaceCelsius, std::unordered_set<SMCKey> availableKeys)
    : m_fans(faults.simulateFanlessMac ? std::vector<FanInfo>{} : defaultFans())
    , m_availableKeys(std::move(availableKeys))
    , m_socMaxCelsius(socMaxCelsius)
    , m_socAverageCelsius(socAverageCelsius)
    , m_surfaceCelsius(surfaceCelsius)
    , m_connectionStale(faults.simulatePostSleepStaleHandle)
    , m_remainingPendingUnlockCycles(faults.pendingUnlockCycles)
    , m_faults(faults)
{ }

MockFaultConfiguration MockSMCDriver::faults() const
{
    MutexLock lock(m_lock);
    return m_faults;
}

void MockSMCDriver::setFaults(MockFaultConfiguration faults)
{
    MutexLock lock(m_lock);
    m_faults = faults;
    m_connectionStale = faults.simulatePostSleepStaleHandle;
    m_remainingPendingUnlockCycles = faults.pendingUnlockCycles;
    if (faults.simulateFanlessMac)
        m_fans.clear();
    else if (m_fans.empty())
        m_fans = defaultFans();
}

void MockSMCDriver::simulateSleep()
{
    MutexLock lock(m_lock);
    resetLocked();
    if (m_faults.simulatePostSleepStaleHandle)
        m_connectionStale = true;
}

bool MockSMCDriver::isDiagnosticLockActive() const
{
    MutexLock lock(m_lock);
    return m_ftstUnlocked;
}

bool MockSMCDriver::isManualBitmaskSet() const
{
    MutexLock lock(m_lock);
    return m_fsBitmaskManual;
}

bool MockSMCDriver::hasNoFansLocked() const { return m_faults.simulateFanlessMac || m_fans.empty(); }

HardwareCapability MockSMCDriver::capabilityLocked() const
{
    std::vector<SMCKey> sorted(m_availableKeys.begin(), m_availableKeys.end());
    std::sort(sorted.begin(), sorted.end(),
        [](const SMCKey& a, const SMCKey& b) { return a.description() < b.description(); });
    const int fanCount = m_faults.simulateFanlessMac ? 0 : static_cast<int>(m_fans.size());
    return HardwareCapability(
        fanCount, HardwareCapability::selectSurfaceMetricKind(m_availableKeys), std::move(sorted));
}

void MockSMCDriver::resetLocked()
{
    m_ftstUnlocked = false;
    m_fsBitmaskManual = false;
    m_remainingPendingUnlockCycles = m_faults.pendingUnlockCycles;
    // Speeds stay where they were driven: only the control state goes back.
    for (FanInfo& fan : m_fans) {
        fan.targetRPM.reset();
        fan.isManualMode = false;
    }
}

SMCResult<HardwareCapability> MockSMCDriver::hardwareCapability()
{
    MutexLock lock(m_lock);
    if (m_connectionStale)
        return SMCError::staleConnection();
    return capabilityLocked();
}

SMCResult<std::vector<FanInfo>> MockSMCDriver::readFans()
{
    MutexLock lock(m_lock);
    if (m_connectionStale)
        return SMCError::staleConnection();
    if (m_faults.simulateFanlessMac)
        return std::vector<FanInfo>{};
    return m_fans;
}

SMCResult<ThermalReading> MockSMCDriver::readThermalReading()
{
    MutexLock lock(m_lock);
    if (m_connectionStale)
        return SMCError::staleConnection();

    SMCOverrideState overrideState = SMCOverrideState::none();
    if (m_faults.simulateSiriHijack) {
        overrideState = SMCOverrideState::siriOrDictationOverride();
    } else if (m_faults.simulateFirmwareOverride) {
        const auto raised = std::find_if(m_fans.begin(), m_fans.end(),
            [](const FanInfo& fan) { return fan.targetRPM && fan.currentRPM > *fan.targetRPM + overrideMarginRPM; });
        if (raised != m_fans.end())
            overrideState =
                SMCOverrideState::macOSSafetyOverride(raised->index, raised->currentRPM, *raised->targetRPM);
    }

    return ThermalReading(m_socMaxCelsius, m_socAverageCelsius, m_surfaceCelsius,
        HardwareCapability::selectSurfaceMetricKind(m_availableKeys), overrideState, std::chrono::system_clock::now());
}

SMCResult<void> MockSMCDriver::unlockManualControl()
{
    MutexLock lock(m_lock);
    if (m_connectionStale)
        return SMCError::staleConnection();
    if (hasNoFansLocked())
        return SMCError::fanlessHardwareUnsupported();
    if (m_faults.simulateFtstRejection)
        return SMCError::diagnosticUnlockRejected();
    m_ftstUnlocked = true;
    return {};
}

SMCResult<double> MockSMCDriver::setFanTargetRPM(int fanIndex, double rpm, std::optional<double> acousticCeiling)
{
    MutexLock lock(m_lock);
    if (m_connectionStale)
        return SMCError::staleConnection();
    if (hasNoFansLocked())
        return SMCError::fanlessHardwareUnsupported();
    if (fanIndex < 0 || static_cast<std::size_t>(fanIndex) >= m_fans.size())
        return SMCError::invalidFanIndex(fanIndex);

    // A write unlocks by itself; an earlier unlockManualControl() is not needed.
    if (!m_ftstUnlocked) {
        if (m_faults.simulateFtstRejection)
            return SMCError::diagnosticUnlockRejected();
        m_ftstUnlocked = true;
    }
    if (m_remainingPendingUnlockCycles >= 1) {
        --m_remainingPendingUnlockCycles;
        return SMCError::thermalControlUnlockPending();
    }

    m_fsBitmaskManual = true;
    FanInfo& fan = m_fans[static_cast<std::size_t>(fanIndex)];
    const double target = fan.clampedTargetRPM(rpm, acousticCeiling);
    fan.currentRPM =
        m_faults.simulateFirmwareOverride ? std::min(target + m_faults.overrideBoostRPM, fan.maxRPM) : target;
    fan.targetRPM = target;
    fan.isManualMode = !m_faults.simulateSiriHijack;
    return target;
}

SMCResult<void> MockSMCDriver::restoreAutomaticControl()
{
    MutexLock lock(m_lock);
    if (m_connectionStale)
        return SMCError::staleConnection();
    resetLocked();
    return {};
}

SMCResult<void> MockSMCDriver::rebindConnection()
{
    MutexLock lock(m_lock);
    m_connectionStale = false;
    return {};
}

ReadinessCheckResult MockSMCDriver::failureResult(const SMCError& error)
{
    MutexLock lock(m_lock);
    if (!m_connectionStale)
        resetLocked();
    return {
        .isFanless = m_faults.simulateFanlessMac,
        .autoRestoreVerified = !m_ftstUnlocked,
        .message = ReadinessCheckResult::failureMessage(error),
    };
}

ReadinessCheckResult MockSMCDriver::runReadinessSelfTest()
{
    // The simulated hand-off needs no time to pass between attempts, and
    // nothing is handed back when the test ends early.
    const ReadinessSelfTest selfTest{
        .readCapability = [this] { return hardwareCapability(); },
        .readFans = [this] { return readFans(); },
        .unlock = [this] { return unlockManualControl(); },
        .writeFirstFan = [this](double rpm) { return setFanTargetRPM(0, rpm); },
        .waitBeforeRetry = {},
        .restoreAndVerify = [this]() -> SMCResult<bool> {
            if (auto restored = restoreAutomaticControl(); !restored)
                return std::move(restored).error();
            return verifyAutomaticRestore();
        },
        .beforeEarlyEnd = {},
        .failure = [this](const SMCError& error) { return failureResult(error); },
    };
    return selfTest.run();
}

SMCResult<bool> MockSMCDriver::verifyAutomaticRestore()
{
    // Fans and flags are read in one step, so nothing can slip in between.
    MutexLock lock(m_lock);
    if (m_connectionStale)
        return SMCError::staleConnection();
    const bool anyManual = !m_faults.simulateFanlessMac
        && std::any_of(m_fans.begin(), m_fans.end(), [](const FanInfo& fan) { return fan.isManualMode; });
    return !anyManual && !m_ftstUnlocked && !m_fsBitmaskManual;
}

} // namespace tavrix
