#include "SMCBridge/Keys/SMCKeyData.h"

#include <algorithm>

namespace tavrix {

namespace {
constexpr std::size_t keyOffset = 0;
constexpr std::size_t dataSizeOffset = 28;
constexpr std::size_t dataTypeOffset = 32;
constexpr std::size_t dataAttributesOffset = 36;
constexpr std::size_t resultOffset = 40;
constexpr std::size_t statusOffset = 41;
constexpr std::size_t commandOffset = 42;
constexpr std::size_t indexOffset = 44;
constexpr std::size_t payloadOffset = 48;

void putLittleEndian(SMCKeyData_t::Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
}

std::uint32_t getLittleEndian(std::span<const std::uint8_t, SMCKeyData_t::byteSize> bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}
} // namespace

SMCKeyData_t::Bytes SMCKeyData_t::bytes() const noexcept
{
    Bytes out{};
    putLittleEndian(out, keyOffset, key);
    putLittleEndian(out, dataSizeOffset, dataSize);
    putLittleEndian(out, dataTypeOffset, dataType);
    out[dataAttributesOffset] = dataAttributes;
    out[resultOffset] = result;
    out[statusOffset] = status;
    out[commandOffset] = command;
    putLittleEndian(out, indexOffset, index);
    std::copy(payload.begin(), payload.end(), out.begin() + payloadOffset);
    return out;
}

SMCKeyData_t SMCKeyData_t::fromBytes(std::span<const std::uint8_t, byteSize> bytes) noexcept
{
    SMCKeyData_t record;
    record.key = getLittleEndian(bytes, keyOffset);
    record.dataSize = getLittleEndian(bytes, dataSizeOffset);
    record.dataType = getLittleEndian(bytes, dataTypeOffset);
    record.dataAttributes = bytes[dataAttributesOffset];
    record.result = bytes[resultOffset];
    record.status = bytes[statusOffset];
    record.command = bytes[commandOffset];
    record.index = getLittleEndian(bytes, indexOffset);
    std::copy_n(bytes.begin() + payloadOffset, payloadCapacity, record.payload.begin());
    return record;
}

} // namespace tavrix
