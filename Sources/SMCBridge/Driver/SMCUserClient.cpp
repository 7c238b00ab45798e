#include "SMCBridge/Driver/SMCUserClient.h"

namespace tavrix {

std::vector<SMCRecordReply> SMCUserClient::callStructMethodBatch(
    SMCConnectionHandle connection, std::uint32_t selector, std::span<const SMCKeyData_t> requests)
{
    std::vector<SMCRecordReply> replies;
    replies.reserve(requests.size());
    for (const SMCKeyData_t& request : requests) {
        const SMCKeyData_t::Bytes input = request.bytes();
        SMCKeyData_t::Bytes output{};
        const SMCIOReturn status = callStructMethod(connection, selector, input, output);
        replies.push_back(SMCRecordReply{status, SMCKeyData_t::fromBytes(output)});
    }
    return replies;
}

std::size_t SMCUserClient::maxBatchRecords(SMCConnectionHandle) const { return 1; }

std::string SMCUserClient::unavailableReason() const { return {}; }

} // namespace tavrix
