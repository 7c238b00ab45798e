#include "SMCBridge/Policy/PowerSourceState.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto powerSourceStates = enumTextTable<PowerSourceState>({
    {PowerSourceState::battery, "battery", "Battery"},
    {PowerSourceState::acPower, "acPower", "AC Power"},
});
static_assert(powerSourceStates.listsCasesInOrder());

} // namespace

std::string_view rawValue(PowerSourceState state) noexcept { return powerSourceStates.rawValue(state); }
std::string_view displayName(PowerSourceState state) noexcept { return powerSourceStates.displayName(state); }
std::optional<PowerSourceState> powerSourceStateFromRawValue(std::string_view text) noexcept
{
    return powerSourceStates.fromRawValue(text);
}

} // namespace tavrix
