#include "SMCBridge/Policy/LidState.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto lidStates = enumTextTable<LidState>({
    {LidState::open, "open", "Lid Open"},
    {LidState::clamshellClosed, "clamshellClosed", "Clamshell"},
});
static_assert(lidStates.listsCasesInOrder());

} // namespace

std::string_view rawValue(LidState state) noexcept { return lidStates.rawValue(state); }
std::string_view displayName(LidState state) noexcept { return lidStates.displayName(state); }
std::optional<LidState> lidStateFromRawValue(std::string_view text) noexcept { return lidStates.fromRawValue(text); }

} // namespace tavrix
