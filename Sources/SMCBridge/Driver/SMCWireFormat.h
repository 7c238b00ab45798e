#pragma once

/// @file
/// Framing of SMC exchanges over a stream socket (docs/SMC_WIRE_FORMAT.md).

#include "SMCBridge/Driver/SMCIOReturn.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrix::SMCWireFormat {

/// A request: the selector (32-bit, little-endian), then the 80-byte record.
inline constexpr std::size_t requestSize = 4 + SMCKeyData_t::byteSize;
/// A reply: the status (32-bit signed, little-endian), then the 80-byte record.
inline constexpr std::size_t replySize = 4 + SMCKeyData_t::byteSize;

using Request = std::array<std::uint8_t, requestSize>;
using Reply = std::array<std::uint8_t, replySize>;

Request encodeRequest(std::uint32_t selector, std::span<const std::uint8_t, SMCKeyData_t::byteSize> record) noexcept;
Reply encodeReply(SMCIOReturn status, std::span<const std::uint8_t, SMCKeyData_t::byteSize> record) noexcept;

std::uint32_t requestSelector(std::span<const std::uint8_t, requestSize> request) noexcept;
std::span<const std::uint8_t, SMCKeyData_t::byteSize> requestRecord(std::span<const std::uint8_t, requestSize> request) noexcept;
SMCIOReturn replyStatus(std::span<const std::uint8_t, replySize> reply) noexcept;
std::span<const std::uint8_t, SMCKeyData_t::byteSize> replyRecord(std::span<const std::uint8_t, replySize> reply) noexcept;

} // namespace tavrix::SMCWireFormat
