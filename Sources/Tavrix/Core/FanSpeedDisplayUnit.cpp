#include "Tavrix/Core/FanSpeedDisplayUnit.h"

namespace tavrix {

std::string_view rawValue(FanSpeedDisplayUnit unit) noexcept
{
    switch (unit) {
    case FanSpeedDisplayUnit::percent:
        return "percent";
    case FanSpeedDisplayUnit::rpm:
        return "rpm";
    }
    return {};
}

std::optional<FanSpeedDisplayUnit> fanSpeedDisplayUnitFromRawValue(std::string_view text) noexcept
{
    for (auto unit : {FanSpeedDisplayUnit::percent, FanSpeedDisplayUnit::rpm}) {
        if (rawValue(unit) == text)
            return unit;
    }
    return std::nullopt;
}

} // namespace tavrix
