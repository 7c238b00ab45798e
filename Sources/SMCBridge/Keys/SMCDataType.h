#pragma once

/// @file
/// The value types an SMC key can hold.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// The SMC value types the system converts, named by their four-character
/// type codes. "flt " and "ui8 " end in a blank.
enum class SMCDataType : std::uint8_t {
    flt,     ///< "flt ": IEEE-754 single, little-endian
    fpe2,    ///< "fpe2": unsigned fixed point with 2 fraction bits, big-endian
    ui8,     ///< "ui8 "
    ui16,    ///< "ui16": big-endian
    ui32,    ///< "ui32": big-endian
    unknown, ///< any other type code; cannot be converted
};

/// The type code ("flt ", "fpe2", …, or "unknown").
std::string_view rawValue(SMCDataType type) noexcept;

/// Exact match against the six raw values; anything else gives no type.
std::optional<SMCDataType> smcDataTypeFromRawValue(std::string_view text) noexcept;

/// The same match, but unmatched text gives `unknown`.
SMCDataType smcDataTypeFromRawFourCC(std::string_view text) noexcept;

/// The type code as the SMC returns it (four bytes, most significant first).
SMCDataType smcDataTypeFromRawValueFourCC(std::uint32_t code) noexcept;

} // namespace tavrix
