#pragma once

/// @file
/// What the sysfs backends (applesmc, hwmon) share to answer SMC key
/// requests from attribute files: the attribute texts' parsing, the type
/// codes and the reply record's filling.

#include "SMCBridge/Keys/SMCKey.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix::SysfsKeyReplies {

/// A key's attribute bits in a key-info reply.
inline constexpr std::uint8_t readableAttribute = 0x80;
inline constexpr std::uint8_t writableAttribute = 0x40;

/// The four-character type name as the reply's type code.
constexpr std::uint32_t typeCode(std::string_view text) noexcept { return SMCKey(text).rawValue(); }

inline constexpr std::uint32_t fltType = typeCode("flt ");
inline constexpr std::uint32_t ui8Type = typeCode("ui8 ");
inline constexpr std::uint32_t ui16Type = typeCode("ui16");
inline constexpr std::uint32_t ui32Type = typeCode("ui32");

/// The text without the blanks and newlines around it.
std::string_view trimmed(std::string_view text);

/// The file's value as the kernel prints it: one decimal integer.
std::optional<long long> parseInteger(std::string_view text);

/// The value's bits, least significant byte first, as an `flt ` payload.
void putFloat(SMCKeyData_t& reply, float value);

/// The value's low `size` bytes, most significant first.
void putBigEndian(SMCKeyData_t& reply, std::uint64_t value, std::size_t size);

/// A reply to the request with the given result and an empty payload.
SMCKeyData_t replyTo(const SMCKeyData_t& request, std::uint8_t result);

/// The successful answer to a key-information request: the key's size and
/// type, readable, and writable when `writable`.
SMCKeyData_t keyInformationReply(
    const SMCKeyData_t& request, std::uint32_t dataSize, std::uint32_t dataType, bool writable);

/// The SMC's result code for a refused file operation: the errno itself.
std::uint8_t resultForErrno(int code);

} // namespace tavrix::SysfsKeyReplies
