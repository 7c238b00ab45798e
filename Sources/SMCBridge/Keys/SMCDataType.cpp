#include "SMCBridge/Keys/SMCDataType.h"

#include "SMCBridge/Common/EnumTextTable.h"
#include "SMCBridge/Keys/SMCKey.h"

namespace tavrix {

namespace {

constexpr auto smcDataTypes = enumTextTable<SMCDataType>({
    {SMCDataType::flt, "flt "},
    {SMCDataType::fpe2, "fpe2"},
    {SMCDataType::ui8, "ui8 "},
    {SMCDataType::ui16, "ui16"},
    {SMCDataType::ui32, "ui32"},
    {SMCDataType::unknown, "unknown"},
});
static_assert(smcDataTypes.listsCasesInOrder());

} // namespace

std::string_view rawValue(SMCDataType type) noexcept
{
    const std::string_view text = smcDataTypes.rawValue(type);
    return text.empty() ? "unknown" : text;
}

std::optional<SMCDataType> smcDataTypeFromRawValue(std::string_view text) noexcept
{
    return smcDataTypes.fromRawValue(text);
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
