#include "SMCBridge/Keys/SMCCodec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace tavrix::SMCCodec {

namespace {

SMCError tooShort(int expected, std::size_t got) { return SMCError::invalidPayload(expected, static_cast<int>(got)); }

std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Clamp into [0, upper] and round half away from zero. std::round rounds
// halves away from zero, which is the SMC's rounding throughout.
std::uint64_t clampAndRound(double value, double upper)
{
    const double clamped = std::max(std::min(value, upper), 0.0);
    return static_cast<std::uint64_t>(std::round(clamped));
}

std::vector<std::uint8_t> bigEndianBytes(std::uint64_t value, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[count - 1 - i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
    return bytes;
}

} // namespace

SMCResult<float> decodeFloat(std::span<const std::uint8_t> bytes, SMCDataType dataType)
{
    switch (dataType) {
    case SMCDataType::flt: {
        if (bytes.size() < 4)
            return tooShort(4, bytes.size());
        const std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
            | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        return std::bit_cast<float>(bits);
    }
    case SMCDataType::fpe2:
        if (bytes.size() < 2)
            return tooShort(2, bytes.size());
        return static_cast<float>(bigEndian(bytes, 2)) / 4.0f;
    case SMCDataType::ui8:
        if (bytes.empty())
            return tooShort(1, 0);
        return static_cast<float>(bytes[0]);
    case SMCDataType::ui16:
        if (bytes.size() < 2)
            return tooShort(2, bytes.size());
        return static_cast<float>(bigEndian(bytes, 2));
    case SMCDataType::ui32:
        if (bytes.size() < 4)
            return tooShort(4, bytes.size());
        return static_cast<float>(bigEndian(bytes, 4));
    case SMCDataType::unknown:
        break;
    }
    return SMCError::unsupportedDataType("unknown");
}

SMCResult<std::uint32_t> decodeUInt32(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4)
        return tooShort(4, bytes.size());
    return bigEndian(bytes, 4);
}

SMCResult<std::vector<std::uint8_t>> encodeFloat(float value, SMCDataType dataType)
{
    if (!std::isfinite(value)) {
        return SMCError::invalidArguments(
            "Non-finite value cannot be encoded for SMC dataType " + std::string(rawValue(dataType)) + ".");
    }

    switch (dataType) {
    case SMCDataType::flt: {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(bits & 0xFFu),
            static_cast<std::uint8_t>((bits >> 8) & 0xFFu),
            static_cast<std::uint8_t>((bits >> 16) & 0xFFu),
            static_cast<std::uint8_t>((bits >> 24) & 0xFFu),
        };
    }
    case SMCDataType::fpe2: {
        // Clamp in the value's own domain, then scale: 16383.75 × 4 = 65535.
        const double clamped = std::max(std::min(static_cast<double>(value), 16383.75), 0.0);
        return bigEndianBytes(static_cast<std::uint64_t>(std::round(clamped * 4.0)), 2);
    }
    case SMCDataType::ui8:
        return bigEndianBytes(clampAndRound(static_cast<double>(value), 255.0), 1);
    case SMCDataType::ui16:
        return bigEndianBytes(clampAndRound(static_cast<double>(value), 65535.0), 2);
    case SMCDataType::ui32:
        return bigEndianBytes(clampAndRound(static_cast<double>(value), 4294967295.0), 4);
    case SMCDataType::unknown:
        break;
    }
    return SMCError::unsupportedDataType("unknown");
}

} // namespace tavrix::SMCCodec
