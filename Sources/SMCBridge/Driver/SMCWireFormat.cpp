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

void appendWord(std::vector<std::uint8_t>& out, std::uint32_t word)
{
    for (std::size_t i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((word >> (8 * i)) & 0xFFu));
}

std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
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

std::span<const std::uint8_t, SMCKeyData_t::byteSize> requestRecord(
    std::span<const std::uint8_t, requestSize> request) noexcept
{
    return request.subspan<4, SMCKeyData_t::byteSize>();
}

SMCIOReturn replyStatus(std::span<const std::uint8_t, replySize> reply) noexcept
{
    return SMCIOReturn{static_cast<std::int32_t>(getWord(reply))};
}

std::span<const std::uint8_t, SMCKeyData_t::byteSize> replyRecord(
    std::span<const std::uint8_t, replySize> reply) noexcept
{
    return reply.subspan<4, SMCKeyData_t::byteSize>();
}

Reply encodeVersionReply(ServiceVersion version) noexcept
{
    Reply frame{};
    std::span<std::uint8_t> bytes(frame);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<std::uint8_t>((version.version >> (8 * i)) & 0xFFu);
        bytes[8 + i] = static_cast<std::uint8_t>((version.maxBatchRecords >> (8 * i)) & 0xFFu);
    }
    return frame;
}

std::optional<ServiceVersion> decodeVersionReply(std::span<const std::uint8_t, replySize> reply) noexcept
{
    if (!replyStatus(reply).isSuccess())
        return std::nullopt;
    const ServiceVersion version{wordAt(reply, 4), wordAt(reply, 8)};
    if (version.version < batchProtocolVersion || version.maxBatchRecords == 0)
        return std::nullopt;
    return version;
}

std::vector<std::uint8_t> encodeBatchRequest(std::span<const SMCKeyData_t> records)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(batchRequestHeaderSize + records.size() * SMCKeyData_t::byteSize);
    appendWord(frame, batchSelector);
    appendWord(frame, static_cast<std::uint32_t>(records.size()));
    for (const SMCKeyData_t& record : records) {
        const SMCKeyData_t::Bytes bytes = record.bytes();
        frame.insert(frame.end(), bytes.begin(), bytes.end());
    }
    return frame;
}

std::optional<std::uint32_t> batchRequestCount(std::span<const std::uint8_t, batchRequestHeaderSize> header) noexcept
{
    if (wordAt(header, 0) != batchSelector)
        return std::nullopt;
    const std::uint32_t count = wordAt(header, 4);
    if (count == 0 || count > maxBatchRecords)
        return std::nullopt;
    return count;
}

SMCKeyData_t batchRequestRecord(std::span<const std::uint8_t> frame, std::size_t index) noexcept
{
    return SMCKeyData_t::fromBytes(
        frame.subspan(batchRequestHeaderSize + index * SMCKeyData_t::byteSize).first<SMCKeyData_t::byteSize>());
}

std::vector<std::uint8_t> encodeBatchReply(std::span<const SMCRecordReply> replies)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(batchReplyHeaderSize + replies.size() * replySize);
    appendWord(frame, static_cast<std::uint32_t>(replies.size()));
    for (const SMCRecordReply& reply : replies) {
        // A failed record carries no reply record, as a single reply does.
        const SMCKeyData_t::Bytes bytes = reply.status.isSuccess() ? reply.reply.bytes() : SMCKeyData_t{}.bytes();
        const Reply encoded = encodeReply(reply.status, bytes);
        frame.insert(frame.end(), encoded.begin(), encoded.end());
    }
    return frame;
}

std::uint32_t batchReplyCount(std::span<const std::uint8_t, batchReplyHeaderSize> header) noexcept
{
    return getWord(header);
}

std::optional<std::vector<SMCRecordReply>> decodeBatchReplies(std::span<const std::uint8_t> frames)
{
    if (frames.size() % replySize != 0)
        return std::nullopt;
    std::vector<SMCRecordReply> replies;
    replies.reserve(frames.size() / replySize);
    for (std::size_t offset = 0; offset < frames.size(); offset += replySize) {
        const std::span<const std::uint8_t, replySize> frame = frames.subspan(offset).first<replySize>();
        replies.push_back(SMCRecordReply{replyStatus(frame), SMCKeyData_t::fromBytes(replyRecord(frame))});
    }
    return replies;
}

} // namespace tavrix::SMCWireFormat
