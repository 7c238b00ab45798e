#include "Tavrix/Helper/HelperRegistrationState.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto helperRegistrationStates = enumTextTable<HelperRegistrationState>({
    {HelperRegistrationState::notRegistered, "notRegistered"},
    {HelperRegistrationState::enabled, "enabled"},
    {HelperRegistrationState::requiresApproval, "requiresApproval"},
    {HelperRegistrationState::notFound, "notFound"},
    {HelperRegistrationState::unknown, "unknown"},
});
static_assert(helperRegistrationStates.listsCasesInOrder());

} // namespace

std::string_view rawValue(HelperRegistrationState state) noexcept { return helperRegistrationStates.rawValue(state); }
std::optional<HelperRegistrationState> helperRegistrationStateFromRawValue(std::string_view text) noexcept
{
    return helperRegistrationStates.fromRawValue(text);
}

HelperRegistrationState helperRegistrationStateFromStatus(long long status) noexcept
{
    if (status < 0 || status > 3)
        return HelperRegistrationState::unknown;
    return helperRegistrationStates.values()[static_cast<std::size_t>(status)];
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
