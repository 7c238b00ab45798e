#pragma once

/// @file
/// The fault switches of the simulated SMC.

namespace tavrix {

/// Which failures of a real SMC the simulated one reproduces.
struct MockFaultConfiguration {
    /// All seven fields, in order; no defaults. A negative pending count is
    /// taken as 0.
    MockFaultConfiguration(bool simulateFanlessMac, bool simulateFirmwareOverride, bool simulateFtstRejection,
        bool simulatePostSleepStaleHandle, bool simulateSiriHijack, double overrideBoostRPM,
        int pendingUnlockCycles) noexcept
        : simulateFanlessMac(simulateFanlessMac)
        , simulateFirmwareOverride(simulateFirmwareOverride)
        , simulateFtstRejection(simulateFtstRejection)
        , simulatePostSleepStaleHandle(simulatePostSleepStaleHandle)
        , simulateSiriHijack(simulateSiriHijack)
        , overrideBoostRPM(overrideBoostRPM)
        , pendingUnlockCycles(pendingUnlockCycles < 0 ? 0 : pendingUnlockCycles)
    { }

    bool simulateFanlessMac;           ///< no fans at all
    bool simulateFirmwareOverride;     ///< fans run `overrideBoostRPM` above their target
    bool simulateFtstRejection;        ///< the diagnostic unlock is refused
    bool simulatePostSleepStaleHandle; ///< the connection goes stale until rebound
    bool simulateSiriHijack;           ///< fans never enter manual mode
    double overrideBoostRPM;           ///< how far above the target an overridden fan runs
    int pendingUnlockCycles;           ///< writes refused after each reset before one succeeds

    friend bool operator==(const MockFaultConfiguration&, const MockFaultConfiguration&) = default;
};

} // namespace tavrix
