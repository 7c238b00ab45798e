#include "Tavrix/Helper/HelperRegistrationState.h"

namespace tavrix {

namespace {
constexpr HelperRegistrationState allStates[] = {
    HelperRegistrationState::notRegistered, HelperRegistrationState::enabled,
    HelperRegistrationState::requiresApproval, HelperRegistrationState::notFound,
    HelperRegistrationState::unknown,
};
} // namespace

std::string_view rawValue(HelperRegistrationState state) noexcept
{
    switch (state) {
    case HelperRegistrationState::notRegistered:
        return "notRegistered";
    case HelperRegistrationState::enabled:
        return "enabled";
    case HelperRegistrationState::requiresApproval:
        return "requiresApproval";
    case HelperRegistrationState::notFound:
        return "notFound";
    case HelperRegistrationState::unknown:
        return "unknown";
    }
    return {};
}

std::optional<HelperRegistrationState> helperRegistrationStateFromRawValue(std::string_view text) noexcept
{
    for (auto state : allStates) {
        if (rawValue(state) == text)
            return state;
    }
    return std::nullopt;
}

HelperRegistrationState helperRegistrationStateFromStatus(long long status) noexcept
{
    if (status < 0 || status > 3)
        return HelperRegistrationState::unknown;
    return allStates[status];
}

HelperRegistrationState helperRegistrationStateFromUnitFileState(std::string_view unitFileState) noexcept
{
    // "enabled-runtime", "static", "linked", "indirect" and the rest mean the
    // unit will not simply run as the application registered it.
    if (unitFileState == "enabled")
        return HelperRegistrationState::enabled;
    if (unitFileState == "disabled")
        return HelperRegistrationState::notRegistered;
    // A mask until the next boot ("masked-runtime") is still a mask the
    // administrator has to lift.
    if (unitFileState == "masked" || unitFileState == "masked-runtime")
        return HelperRegistrationState::requiresApproval;
    return HelperRegistrationState::unknown;
}

} // namespace tavrix
