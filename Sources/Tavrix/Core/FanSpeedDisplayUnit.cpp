#include "Tavrix/Core/FanSpeedDisplayUnit.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto fanSpeedDisplayUnits = enumTextTable<FanSpeedDisplayUnit>({
    {FanSpeedDisplayUnit::percent, "percent"},
    {FanSpeedDisplayUnit::rpm, "rpm"},
});
static_assert(fanSpeedDisplayUnits.listsCasesInOrder());

} // namespace

std::string_view rawValue(FanSpeedDisplayUnit unit) noexcept { return fanSpeedDisplayUnits.rawValue(unit); }
std::optional<FanSpeedDisplayUnit> fanSpeedDisplayUnitFromRawValue(std::string_view text) noexcept
{
    return fanSpeedDisplayUnits.fromRawValue(text);
}

} // namespace tavrix
