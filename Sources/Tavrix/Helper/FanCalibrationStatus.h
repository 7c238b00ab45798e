#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace tavrix {

/// What the helper says of the fans' calibration (QueryFanCalibration).
struct FanCalibrationStatus {
    enum class State {
        unavailable,  ///< no hwmon device with a controllable fan
        uncalibrated, ///< fans without tables: only read
        calibrated,
        running,
        succeeded,
        failed,
    };

    State state = State::unavailable;
    double fraction = 0; ///< 0–1 while running
    QString line;        ///< the last step
    QString message;     ///< the outcome once ended

    /// The state the helper names ("running", …); nothing for another name.
    static std::optional<State> stateNamed(std::string_view name);

    friend bool operator==(const FanCalibrationStatus&, const FanCalibrationStatus&) = default;
};

} // namespace tavrix
