#include "SMCBridge/Simulation/InProcessSMCUserClient.h"

#include "SMCBridge/Driver/SMCWireFormat.h"

#include <algorithm>

namespace tavrix {

InProcessSMCUserClient::InProcessSMCUserClient(
    std::shared_ptr<SimulatedSMCDevice> device, bool recordExchanges, bool batches)
    : m_device(std::move(device))
    , m_recordExchanges(recordExchanges)
    , m_batches(batches)
{ }

Result<SMCConnectionHandle, SMCIOReturn> InProcessSMCUserClient::openService(std::string_view serviceClass)
{
    if (!m_device || serviceClass != smcServiceClass)
        return SMCIOReturn::notFound;
    const SMCConnectionHandle handle = m_device->openConnection();
    MutexLock lock(m_lock);
    ++m_openCount;
    return handle;
}

SMCIOReturn InProcessSMCUserClient::callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
    std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    if (!m_device)
        return SMCIOReturn::notOpen;
    if (selector != smcStructSelector || input.size() != SMCKeyData_t::byteSize
        || output.size() != SMCKeyData_t::byteSize)
        return SMCIOReturn::badArgument;

    const SMCKeyData_t request = SMCKeyData_t::fromBytes(input.first<SMCKeyData_t::byteSize>());
    auto reply = m_device->exchange(connection, request);
    const SMCIOReturn status = reply ? SMCIOReturn::success : reply.error();
    const SMCKeyData_t replyRecord = reply ? *reply : SMCKeyData_t{};
    const SMCKeyData_t::Bytes bytes = replyRecord.bytes();
    std::copy(bytes.begin(), bytes.end(), output.begin());

    if (m_recordExchanges) {
        MutexLock lock(m_lock);
        m_exchanges.push_back(SMCExchangeRecord{connection, selector, request, status, replyRecord});
    }
    return status;
}

std::vector<SMCRecordReply> InProcessSMCUserClient::callStructMethodBatch(
    SMCConnectionHandle connection, std::uint32_t selector, std::span<const SMCKeyData_t> requests)
{
    if (!m_batches || !m_device || selector != smcStructSelector || requests.empty())
        return SMCUserClient::callStructMethodBatch(connection, selector, requests);

    auto results = m_device->exchangeBatch(connection, requests);
    std::vector<SMCRecordReply> replies;
    replies.reserve(results.size());
    for (auto& result : results)
        replies.push_back(result ? SMCRecordReply{SMCIOReturn::success, *result} : SMCRecordReply{result.error(), {}});

    if (m_recordExchanges) {
        MutexLock lock(m_lock);
        const std::uint64_t batch = ++m_batchCount;
        for (std::size_t i = 0; i < requests.size(); ++i)
            m_exchanges.push_back(
                SMCExchangeRecord{connection, selector, requests[i], replies[i].status, replies[i].reply, batch});
    }
    return replies;
}

std::size_t InProcessSMCUserClient::maxBatchRecords(SMCConnectionHandle connection) const
{
    if (!m_batches)
        return SMCUserClient::maxBatchRecords(connection);
    return SMCWireFormat::maxBatchRecords;
}

void InProcessSMCUserClient::closeService(SMCConnectionHandle connection)
{
    if (m_device)
        m_device->closeConnection(connection);
}

std::vector<SMCExchangeRecord> InProcessSMCUserClient::exchanges() const
{
    MutexLock lock(m_lock);
    return m_exchanges;
}

void InProcessSMCUserClient::clearExchanges()
{
    MutexLock lock(m_lock);
    m_exchanges.clear();
}

int InProcessSMCUserClient::openCount() const
{
    MutexLock lock(m_lock);
    return m_openCount;
}

} // namespace tavrix
