#pragma once

#include "SMCBridge/Telemetry/FanInfo.h"

#include <optional>
#include <vector>

namespace tavrix {

/// Whether the fans and the followed sensor can be trusted, judged poll by
/// poll. No I/O and no clock: the control loop feeds it each applied poll.
///
/// - A fan has stalled when, while the loop holds the fans, it is under
///   manual control with a positive target at or above its minimum, yet
///   reports under a third of that target (or 0 RPM) on
///   `consecutivePolls` polls in a row. A stall is latched: it stays until
///   `clearStall`. A hwmon fan's target is the speed its duty gives, which
///   its calibration never puts below the fan's minimum: such a fan at
///   0 RPM under a non-zero duty is a stall.
/// - The followed sensor is unavailable once it has been missing, not
///   finite or outside `plausibleRange` on `consecutivePolls` polls in a
///   row; the first good poll makes it available again.
class FanHealthMonitor {
public:
    static constexpr int consecutivePolls = 3;
    static constexpr double lowestPlausibleCelsius = -20.0;
    static constexpr double highestPlausibleCelsius = 130.0;
    static constexpr double stallFraction = 1.0 / 3.0;

    /// What one poll showed. `sensorCelsius` is the active curve's
    /// temperature, absent when no curve is active (the firmware has the
    /// fans) or the reading had none.
    struct Poll {
        const std::vector<FanInfo>* fans = nullptr;
        bool isHoldingFans = false;
        bool followsSensor = false;
        std::optional<double> sensorCelsius;
    };

    /// What changed with this poll.
    struct Verdict {
        /// The fan that has just been found stalled (only on the poll that
        /// latches it).
        std::optional<int> newlyStalledFan;
        bool sensorUnavailable = false;
    };

    Verdict observe(const Poll& poll);

    /// The latched stall, if any.
    std::optional<int> stalledFan() const noexcept { return m_stalledFan; }
    bool isSensorUnavailable() const noexcept { return m_badSensorPolls >= consecutivePolls; }
    /// Forgets the stall and every count (the user chose a preset again).
    void clearStall() noexcept;

    static bool isPlausible(std::optional<double> celsius) noexcept;
    /// Whether this poll of `fan` counts towards a stall.
    static bool looksStalled(const FanInfo& fan) noexcept;

private:
    struct FanCount {
        int index = 0;
        int polls = 0;
    };

    int& stallCount(int fanIndex);

    // At most a handful of fans: a small vector searched in place.
    std::vector<FanCount> m_stallCounts;
    std::optional<int> m_stalledFan;
    int m_badSensorPolls = 0;
};

} // namespace tavrix
