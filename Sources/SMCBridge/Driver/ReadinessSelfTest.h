#pragma once

/// @file
/// The steps of the hardware self-test, shared by the drivers.

#include "SMCBridge/Common/SMCError.h"
#include "SMCBridge/Telemetry/FanInfo.h"
#include "SMCBridge/Telemetry/HardwareCapability.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"

#include <functional>
#include <vector>

namespace tavrix {

/// The self-test in order: capability, fans and the first fan's speed range,
/// diagnostic unlock, one silent write to fan 0 (the speed it already runs
/// at, so the test stays inaudible; retried while the firmware's hand-off is
/// pending), whether fan 0 then reports manual, and a verified restore.
///
/// A driver fills in its own operations; every one must be set unless said
/// otherwise. Each takes the driver's lock by itself, so other callers may
/// run between steps.
struct ReadinessSelfTest {
    /// Pending answers the write sits through before the test gives up.
    static constexpr int writeAttempts = 40;

    std::function<SMCResult<HardwareCapability>()> readCapability;
    std::function<SMCResult<std::vector<FanInfo>>()> readFans;
    std::function<SMCResult<void>()> unlock;
    /// One attempt at setting fan 0 to `rpm`.
    std::function<SMCResult<double>(double rpm)> writeFirstFan;
    /// Between two attempts that found the hand-off pending; optional.
    std::function<void()> waitBeforeRetry;
    /// Hands every fan back to the firmware and tells whether nothing is
    /// left in manual control.
    std::function<SMCResult<bool>()> restoreAndVerify;
    /// Before the test ends early for hardware it cannot test (no fans, no
    /// usable speed range); optional.
    std::function<void()> beforeEarlyEnd;
    /// The result for a step that failed with `error`.
    std::function<ReadinessCheckResult(const SMCError& error)> failure;

    ReadinessCheckResult run() const;
};

} // namespace tavrix
