#include "SMCBridge/Driver/SysfsKeyReplies.h"

#include <algorithm>
#include <bit>
#include <charconv>

namespace tavrix::SysfsKeyReplies {

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<long long> parseInteger(std::string_view text)
{
    text = trimmed(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void putFloat(SMCKeyData_t& reply, float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
        reply.payload[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void putBigEndian(SMCKeyData_t& reply, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        reply.payload[i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

SMCKeyData_t replyTo(const SMCKeyData_t& request, std::uint8_t result)
{
    SMCKeyData_t reply;
    reply.key = request.key;
    reply.command = request.command;
    reply.index = request.index;
    reply.dataSize = request.dataSize;
    reply.result = result;
    return reply;
}

SMCKeyData_t keyInformationReply(
    const SMCKeyData_t& request, std::uint32_t dataSize, std::uint32_t dataType, bool writable)
{
    SMCKeyData_t reply = replyTo(request, SMCResultCode::success);
    reply.dataSize = dataSize;
    reply.dataType = dataType;
    reply.dataAttributes = static_cast<std::uint8_t>(readableAttribute | (writable ? writableAttribute : 0));
    return reply;
}

std::uint8_t resultForErrno(int code) { return static_cast<std::uint8_t>(std::clamp(code, 1, 255)); }

} // namespace tavrix::SysfsKeyReplies
