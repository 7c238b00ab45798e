#pragma once

// A simulated SMC that counts what reaches it and fails on request.

#include "SMCBridge/Driver/MockSMCDriver.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrix::testing {

inline MockFaultConfiguration faults(
    bool override = false, double boost = 600, bool staleHandle = false, int pending = 0)
{
    return MockFaultConfiguration(false, override, false, staleHandle, false, boost, pending);
}

/// Forwards to a `MockSMCDriver` (two fans of 1200–5800 RPM) and counts
/// writes, restores and rebinds; the next write or every restore can be made
/// to fail with a chosen error.
class ScriptedDriver final : public SMCDriverProtocol {
public:
    explicit ScriptedDriver(MockFaultConfiguration configuration = faults())
        : mock(configuration, 64, 55, 34)
    { }

    MockSMCDriver mock;
    std::atomic<int> writes{0};
    std::atomic<int> restores{0};
    std::atomic<int> rebinds{0};

    void failNextWrite(SMCError error)
    {
        std::lock_guard lock(m_mutex);
        m_nextWriteError = std::move(error);
        m_writeBeforeFailing = false;
    }
    /// The next write reaches the simulated SMC (the fan goes manual) and is
    /// then reported as failed, like a target write refused after the mode
    /// key was set.
    void failNextWriteAfterWriting(SMCError error)
    {
        std::lock_guard lock(m_mutex);
        m_nextWriteError = std::move(error);
        m_writeBeforeFailing = true;
    }
    /// Runs inside every write, after it reached the simulated SMC
    /// (set before other threads use the driver).
    std::function<void()> duringWrite;
    void failRestores(bool fail) { m_failRestores = fail; }
    /// Runs inside every restore, before it reaches the simulated SMC
    /// (set before other threads use the driver).
    std::function<void()> duringRestore;

    using SMCDriverProtocol::setFanTargetRPM;

    SMCResult<HardwareCapability> hardwareCapability() override { return mock.hardwareCapability(); }
    SMCResult<std::vector<FanInfo>> readFans() override { return mock.readFans(); }
    SMCResult<ThermalReading> readThermalReading() override { return mock.readThermalReading(); }
    SMCResult<void> unlockManualControl() override { return mock.unlockManualControl(); }
    SMCResult<double> setFanTargetRPM(int fanIndex, double rpm, std::optional<double> acousticCeiling) override
    {
        ++writes;
        std::optional<SMCError> error;
        bool writeBeforeFailing = false;
        {
            std::lock_guard lock(m_mutex);
            error = std::exchange(m_nextWriteError, std::nullopt);
            writeBeforeFailing = m_writeBeforeFailing;
        }
        if (error && !writeBeforeFailing)
            return *error;
        auto written = mock.setFanTargetRPM(fanIndex, rpm, acousticCeiling);
        if (duringWrite)
            duringWrite();
        if (error)
            return *error;
        return written;
    }
    SMCResult<void> restoreAutomaticControl() override
    {
        ++restores;
        if (duringRestore)
            duringRestore();
        if (m_failRestores)
            return SMCError::writeFailed("F0Md", 1);
        return mock.restoreAutomaticControl();
    }
    SMCResult<void> rebindConnection() override
    {
        ++rebinds;
        return mock.rebindConnection();
    }
    ReadinessCheckResult runReadinessSelfTest() override { return mock.runReadinessSelfTest(); }

    /// Fan 0 as the simulated SMC holds it now.
    FanInfo fan(int index = 0) { return mock.readFans().value().at(static_cast<std::size_t>(index)); }

private:
    std::mutex m_mutex;
    std::optional<SMCError> m_nextWriteError;
    bool m_writeBeforeFailing = false;
    std::atomic<bool> m_failRestores{false};
};

/// A clock the test moves by hand.
class ManualClock {
public:
    BootTime now() const { return BootTime(BootClock::duration(m_ticks.load())); }
    void advance(double seconds) { m_ticks += static_cast<BootClock::rep>(seconds * 1e9); }
    std::function<BootTime()> function()
    {
        return [this] { return now(); };
    }

private:
    std::atomic<BootClock::rep> m_ticks{BootClock::rep{3600} * 1000000000};
};

} // namespace tavrix::testing
