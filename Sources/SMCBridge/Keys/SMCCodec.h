#pragma once

/// @file
/// Byte encodings of SMC values.

#include "SMCBridge/Common/SMCError.h"
#include "SMCBridge/Keys/SMCDataType.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tavrix::SMCCodec {

/// Decodes the leading bytes of a payload as a number of the given type.
/// Bytes beyond what the type needs are ignored.
SMCResult<float> decodeFloat(std::span<const std::uint8_t> bytes, SMCDataType dataType);

/// Decodes the first four bytes as a big-endian 32-bit unsigned integer.
SMCResult<std::uint32_t> decodeUInt32(std::span<const std::uint8_t> bytes);

/// Encodes a number for a key of the given type. Out-of-range finite values
/// are clamped into the type's range and rounded half away from zero;
/// non-finite values are refused before the type is looked at.
SMCResult<std::vector<std::uint8_t>> encodeFloat(float value, SMCDataType dataType);

} // namespace tavrix::SMCCodec
