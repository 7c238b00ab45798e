/*
 * Turns the state word of a helper's calibration reply into its enum value by searching a fixed
 * table.
 */
#include "Tavrix/Helper/FanCalibrationStatus.h"

#include <array>
#include <utility>

namespace tavrix {

std::optional<FanCalibrationStatus::State> FanCalibrationStatus::stateNamed(std::string_view name)
{
    // A new State compiles without a row here, but calibrationStatusReply then reports its name as
    // an unknown state.
    static constexpr std::array<std::pair<std::string_view, State>, 6> names{{
        {"unavailable", State::unavailable},
        {"uncalibrated", State::uncalibrated},
        {"calibrated", State::calibrated},
        {"running", State::running},
        {"succeeded", State::succeeded},
        {"failed", State::failed},
    }};
    for (const auto& [text, state] : names) {
        // Exact match: "Running" finds nothing.
        if (text == name)
            return state;
    }
    return std::nullopt;
}

} // namespace tavrix
