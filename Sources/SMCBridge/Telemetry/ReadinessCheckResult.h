#pragma once

/// @file
/// The outcome of the hardware self-test.

#include <string>

namespace tavrix {

struct ReadinessCheckResult {
    bool passed = false;                   ///< ready for fan control
    int fanCount = 0;                      ///< 0 when the test ended with a failure
    bool isFanless = false;                ///< no fans
    bool diagnosticUnlockVerified = false; ///< a silent write took and the fan reported manual
    bool autoRestoreVerified = false;      ///< after restoring, no fan reported manual
    std::string message;                   ///< one sentence for the user

    friend bool operator==(const ReadinessCheckResult&, const ReadinessCheckResult&) = default;
};

} // namespace tavrix
