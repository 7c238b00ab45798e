#include "SMCBridge/Policy/PowerSourceState.h"

namespace tavrix {

std::string_view rawValue(PowerSourceState state) noexcept
{
    switch (state) {
    case PowerSourceState::battery:
        return "battery";
    case PowerSourceState::acPower:
        return "acPower";
    }
    return {};
}

std::string_view displayName(PowerSourceState state) noexcept
{
    switch (state) {
    case PowerSourceState::battery:
        return "Battery";
    case PowerSourceState::acPower:
        return "AC Power";
    }
    return {};
}

std::optional<PowerSourceState> powerSourceStateFromRawValue(std::string_view text) noexcept
{
    for (auto state : {PowerSourceState::battery, PowerSourceState::acPower}) {
        if (rawValue(state) == text)
            return state;
    }
    return std::nullopt;
}

} // namespace tavrix
