#pragma once

/// @file
/// The outcome of the hardware self-test, and the sentences it ends with.

#include <string>
#include <string_view>

namespace tavrix {

class SMCError;

struct ReadinessCheckResult {
    bool passed = false;                   ///< ready for fan control
    int fanCount = 0;                      ///< 0 when the test ended with a failure
    bool isFanless = false;                ///< no fans
    bool diagnosticUnlockVerified = false; ///< a silent write took and the fan reported manual
    bool autoRestoreVerified = false;      ///< after restoring, no fan reported manual
    std::string message;                   ///< one sentence for the user

    /// The self-test passed.
    static constexpr std::string_view readyMessage =
        "Hardware ready \u2014 silent write and automatic failsafe restore verified.";
    /// The self-test ran through, but the write did not take or the fans
    /// did not all go back to the firmware.
    static constexpr std::string_view incompleteMessage =
        "Readiness check detected firmware override or incomplete restore.";
    /// The first fan reports no usable speed range.
    static constexpr std::string_view unvalidatedBoundsMessage = "Fan RPM bounds could not be validated.";
    /// No fans: the fanless hardware error's own sentence.
    static std::string fanlessMessage();
    /// "Readiness check failed: " and the error's description.
    static std::string failureMessage(const SMCError& error);

    /// No fans: nothing to test, nothing left in manual control.
    static ReadinessCheckResult fanless();
    /// The first fan's speed range is not usable.
    static ReadinessCheckResult unvalidatedBounds(int fanCount);
    /// A step failed with `error`; nothing is known to have been verified.
    static ReadinessCheckResult failed(const SMCError& error);
    /// The test ran through; it passed when both verifications did.
    static ReadinessCheckResult completed(int fanCount, bool diagnosticUnlockVerified, bool autoRestoreVerified);

    friend bool operator==(const ReadinessCheckResult&, const ReadinessCheckResult&) = default;
};

} // namespace tavrix
