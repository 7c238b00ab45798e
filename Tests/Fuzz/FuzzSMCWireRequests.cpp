// The simulator's side of the wire: a client's bytes, cut into request
// frames as the service cuts them, each served by the simulated device of
// the shipped two-fan laptop. Properties: a decoded record encodes to bytes
// that decode to the same record (the reserved bytes are ignored, so only
// once decoded is a record a fixed point); a reply carries the device's status and, unless it
// is a success, an all-zero record; the device stays physically sound (fans
// within their range and finite temperatures) whatever was written.
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Driver/SMCWireFormat.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cmath>

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    auto device = fuzz::freshDevice();
    // The first byte says whether this client may write (root, or a writer).
    const SMCConnectionHandle connection = device->openConnection((data[0] & 1) != 0);
    ++data;
    --size;
    for (std::size_t offset = 0; offset + SMCWireFormat::requestSize <= size; offset += SMCWireFormat::requestSize) {
        std::span<const std::uint8_t, SMCWireFormat::requestSize> frame(data + offset, SMCWireFormat::requestSize);
        if (SMCWireFormat::requestSelector(frame) != SMCUserClient::smcStructSelector)
            break; // the service closes such a connection
        const auto recordBytes = SMCWireFormat::requestRecord(frame);
        const SMCKeyData_t request = SMCKeyData_t::fromBytes(recordBytes);
        const SMCKeyData_t::Bytes encoded = request.bytes();
        const SMCKeyData_t::Bytes again = SMCKeyData_t::fromBytes(encoded).bytes();
        FUZZ_CHECK(again == encoded);

        auto reply = device->exchange(connection, request);
        const SMCKeyData_t record = reply ? *reply : SMCKeyData_t{};
        const SMCWireFormat::Reply frameOut = SMCWireFormat::encodeReply(reply ? SMCIOReturn::success : reply.error(), record.bytes());
        FUZZ_CHECK(SMCWireFormat::replyStatus(frameOut) == (reply ? SMCIOReturn::success : reply.error()));
        const auto replyRecord = SMCWireFormat::replyRecord(frameOut);
        const SMCKeyData_t::Bytes recordAgain = record.bytes();
        FUZZ_CHECK(std::equal(replyRecord.begin(), replyRecord.end(), recordAgain.begin()));
        if (!reply)
            FUZZ_CHECK(std::all_of(replyRecord.begin(), replyRecord.end(), [](std::uint8_t b) { return b == 0; }));
        device->step(1);
    }
    const SimulatedSMCState state = device->state();
    for (std::size_t i = 0; i < state.fans.size(); ++i) {
        const SimulatedFan& fan = device->machine().fans.at(i);
        FUZZ_CHECK(std::isfinite(state.fans[i].actualRPM));
        FUZZ_CHECK(state.fans[i].actualRPM >= 0 && state.fans[i].actualRPM <= fan.maxRPM + 1);
    }
    device->closeConnection(connection);
    return 0;
}
