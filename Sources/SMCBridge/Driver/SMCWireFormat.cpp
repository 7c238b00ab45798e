#include "SMCBridge/Driver/SMCWireFormat.h"

#include <algorithm>

namespace tavrix::SMCWireFormat {

namespace {
template <std::size_t N>
void putWord(std::array<std::uint8_t, N>& frame, std::uint32_t word)
{
    for (std::size_t i = 0; i < 4; ++i)
        frame[i] = static_cast<std::uint8_t>((word >> (8 * i)) & 0xFFu);
}

template <std::size_t N>
std::uint32_t getWord(std::span<const std::uint8_t, N> frame)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(frame[i]) << (8 * i);
    return word;
}
} // namespace

Request encodeRequest(std::uint32_t selector, std::span<const std::uint8_t, SMCKeyData_t::byteSize> record) noexcept
{
    Request frame{};
    putWord(frame, selector);
    std::copy(record.begin(), record.end(), frame.begin() + 4);
    return frame;
}

Reply encodeReply(SMCIOReturn status, std::span<const std::uint8_t, SMCKeyData_t::byteSize> record) noexcept
{
    Reply frame{};
    putWord(frame, static_cast<std::uint32_t>(status.value));
    std::copy(record.begin(), record.end(), frame.begin() + 4);
    return frame;
}

std::uint32_t requestSelector(std::span<const std::uint8_t, requestSize> request) noexcept { return getWord(request); }

std::span<const std::uint8_t, SMCKeyData_t::byteSize> requestRecord(std::span<const std::uint8_t, requestSize> request) noexcept
{
    return request.subspan<4, SMCKeyData_t::byteSize>();
}

SMCIOReturn replyStatus(std::span<const std::uint8_t, replySize> reply) noexcept
{
    return SMCIOReturn{static_cast<std::int32_t>(getWord(reply))};
}

std::span<const std::uint8_t, SMCKeyData_t::byteSize> replyRecord(std::span<const std::uint8_t, replySize> reply) noexcept
{
    return reply.subspan<4, SMCKeyData_t::byteSize>();
}

} // namespace tavrix::SMCWireFormat
