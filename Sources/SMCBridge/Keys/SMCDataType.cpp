#include "SMCBridge/Keys/SMCDataType.h"

#include "SMCBridge/Keys/SMCKey.h"

#include <array>
#include <utility>

namespace tavrix {

namespace {
constexpr std::array<std::pair<SMCDataType, std::string_view>, 6> rawValues{{
    {SMCDataType::flt, "flt "},
    {SMCDataType::fpe2, "fpe2"},
    {SMCDataType::ui8, "ui8 "},
    {SMCDataType::ui16, "ui16"},
    {SMCDataType::ui32, "ui32"},
    {SMCDataType::unknown, "unknown"},
}};
} // namespace

std::string_view rawValue(SMCDataType type) noexcept
{
    for (const auto& [candidate, text] : rawValues) {
        if (candidate == type)
            return text;
    }
    return "unknown";
}

std::optional<SMCDataType> smcDataTypeFromRawValue(std::string_view text) noexcept
{
    for (const auto& [type, candidate] : rawValues) {
        if (candidate == text)
            return type;
    }
    return std::nullopt;
}

SMCDataType smcDataTypeFromRawFourCC(std::string_view text) noexcept
{
    return smcDataTypeFromRawValue(text).value_or(SMCDataType::unknown);
}

SMCDataType smcDataTypeFromRawValueFourCC(std::uint32_t code) noexcept
{
    return smcDataTypeFromRawFourCC(SMCKey::fromRawValue(code).description());
}

} // namespace tavrix
