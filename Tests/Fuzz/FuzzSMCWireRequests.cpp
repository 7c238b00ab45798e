// The simulator's side of the wire: a client's bytes, cut into request
// frames (single records and batches) as the service cuts them, each served
// by the simulated device of the shipped two-fan laptop. A second device
// gets every record of a batch on its own: both must answer alike and end
// alike (a batch is exactly its records sent one by one). Properties: a decoded record encodes to bytes
// that decode to the same record (the reserved bytes are ignored, so only
// once decoded is a record a fixed point); a reply carries the device's status and, unless it
// is a success, an all-zero record; the device stays physically sound (fans
// within their range and finite temperatures) whatever was written.
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Driver/SMCWireFormat.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tavrix;

namespace {

void checkReply(const Result<SMCKeyData_t, SMCIOReturn>& reply)
{
    const SMCKeyData_t record = reply ? *reply : SMCKeyData_t{};
    const SMCWireFormat::Reply frameOut =
        SMCWireFormat::encodeReply(reply ? SMCIOReturn::success : reply.error(), record.bytes());
    FUZZ_CHECK(SMCWireFormat::replyStatus(frameOut) == (reply ? SMCIOReturn::success : reply.error()));
    const auto replyRecord = SMCWireFormat::replyRecord(frameOut);
    const SMCKeyData_t::Bytes recordAgain = record.bytes();
    FUZZ_CHECK(std::equal(replyRecord.begin(), replyRecord.end(), recordAgain.begin()));
    if (!reply)
        FUZZ_CHECK(std::all_of(replyRecord.begin(), replyRecord.end(), [](std::uint8_t b) { return b == 0; }));
}

void checkRecordFixedPoint(std::span<const std::uint8_t, SMCKeyData_t::byteSize> recordBytes)
{
    const SMCKeyData_t request = SMCKeyData_t::fromBytes(recordBytes);
    const SMCKeyData_t::Bytes encoded = request.bytes();
    const SMCKeyData_t::Bytes again = SMCKeyData_t::fromBytes(encoded).bytes();
    FUZZ_CHECK(again == encoded);
}

bool sameReply(const Result<SMCKeyData_t, SMCIOReturn>& a, const Result<SMCKeyData_t, SMCIOReturn>& b)
{
    if (a.hasValue() != b.hasValue())
        return false;
    return a ? *a == *b : a.error() == b.error();
}

std::uint32_t wordAt(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16)
        | (std::uint32_t{bytes[3]} << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    auto device = fuzz::freshDevice();
    auto alone = fuzz::freshDevice();
    // The first byte says whether this client may write (root, or a writer).
    const bool mayWrite = (data[0] & 1) != 0;
    const SMCConnectionHandle connection = device->openConnection(mayWrite);
    const SMCConnectionHandle aloneConnection = alone->openConnection(mayWrite);
    ++data;
    --size;
    std::size_t offset = 0;
    while (size - offset >= 4) {
        const std::uint32_t selector = wordAt(data + offset);
        if (selector == SMCWireFormat::batchSelector) {
            if (size - offset < SMCWireFormat::batchRequestHeaderSize)
                break;
            const auto count =
                SMCWireFormat::batchRequestCount(std::span<const std::uint8_t, SMCWireFormat::batchRequestHeaderSize>(
                    data + offset, SMCWireFormat::batchRequestHeaderSize));
            if (!count)
                break; // the service closes such a connection
            const std::size_t frameSize = SMCWireFormat::batchRequestHeaderSize + *count * SMCKeyData_t::byteSize;
            if (size - offset < frameSize)
                break;
            const std::span<const std::uint8_t> frame(data + offset, frameSize);
            std::vector<SMCKeyData_t> requests;
            for (std::size_t i = 0; i < *count; ++i) {
                checkRecordFixedPoint(frame.subspan(SMCWireFormat::batchRequestHeaderSize + i * SMCKeyData_t::byteSize)
                                          .first<SMCKeyData_t::byteSize>());
                requests.push_back(SMCWireFormat::batchRequestRecord(frame, i));
            }
            const auto replies = device->exchangeBatch(connection, requests);
            FUZZ_CHECK(replies.size() == requests.size());
            std::vector<SMCRecordReply> wire;
            for (std::size_t i = 0; i < requests.size(); ++i) {
                checkReply(replies[i]);
                FUZZ_CHECK(sameReply(replies[i], alone->exchange(aloneConnection, requests[i])));
                wire.push_back(replies[i] ? SMCRecordReply{SMCIOReturn::success, *replies[i]}
                                          : SMCRecordReply{replies[i].error(), {}});
            }
            const std::vector<std::uint8_t> encoded = SMCWireFormat::encodeBatchReply(wire);
            auto decoded =
                SMCWireFormat::decodeBatchReplies(std::span(encoded).subspan(SMCWireFormat::batchReplyHeaderSize));
            FUZZ_CHECK(decoded && decoded->size() == wire.size());
            for (std::size_t i = 0; i < wire.size(); ++i)
                FUZZ_CHECK((*decoded)[i].status == wire[i].status && (*decoded)[i].reply == wire[i].reply);
            offset += frameSize;
        } else {
            if (size - offset < SMCWireFormat::requestSize)
                break;
            std::span<const std::uint8_t, SMCWireFormat::requestSize> frame(data + offset, SMCWireFormat::requestSize);
            offset += SMCWireFormat::requestSize;
            if (selector == SMCWireFormat::versionSelector) {
                FUZZ_CHECK(SMCWireFormat::decodeVersionReply(SMCWireFormat::encodeVersionReply(
                    {SMCWireFormat::batchProtocolVersion, SMCWireFormat::maxBatchRecords})));
                continue;
            }
            if (selector != SMCUserClient::smcStructSelector)
                break; // the service closes such a connection
            const auto recordBytes = SMCWireFormat::requestRecord(frame);
            checkRecordFixedPoint(recordBytes);
            const SMCKeyData_t request = SMCKeyData_t::fromBytes(recordBytes);
            auto reply = device->exchange(connection, request);
            checkReply(reply);
            FUZZ_CHECK(sameReply(reply, alone->exchange(aloneConnection, request)));
        }
        device->step(1);
        alone->step(1);
    }
    const SimulatedSMCState state = device->state();
    FUZZ_CHECK(state == alone->state());
    for (std::size_t i = 0; i < state.fans.size(); ++i) {
        const SimulatedFan& fan = device->machine().fans.at(i);
        FUZZ_CHECK(std::isfinite(state.fans[i].actualRPM));
        FUZZ_CHECK(state.fans[i].actualRPM >= 0 && state.fans[i].actualRPM <= fan.maxRPM + 1);
    }
    device->closeConnection(connection);
    alone->closeConnection(aloneConnection);
    return 0;
}
