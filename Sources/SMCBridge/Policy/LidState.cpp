#include "SMCBridge/Policy/LidState.h"

namespace tavrix {

std::string_view rawValue(LidState state) noexcept
{
    switch (state) {
    case LidState::open:
        return "open";
    case LidState::clamshellClosed:
        return "clamshellClosed";
    }
    return {};
}

std::string_view displayName(LidState state) noexcept
{
    switch (state) {
    case LidState::open:
        return "Lid Open";
    case LidState::clamshellClosed:
        return "Clamshell";
    }
    return {};
}

std::optional<LidState> lidStateFromRawValue(std::string_view text) noexcept
{
    for (auto state : {LidState::open, LidState::clamshellClosed}) {
        if (rawValue(state) == text)
            return state;
    }
    return std::nullopt;
}

} // namespace tavrix
