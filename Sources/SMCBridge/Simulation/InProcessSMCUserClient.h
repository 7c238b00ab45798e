#pragma once

/// @file
/// The user client of a simulated SMC device in the same process.

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Keys/SMCKeyData.h"
#include "SMCBridge/Simulation/SimulatedSMCDevice.h"

#include <memory>
#include <vector>

namespace tavrix {

/// One exchange as it went over the user client.
struct SMCExchangeRecord {
    SMCConnectionHandle connection = 0;
    std::uint32_t selector = 0;
    SMCKeyData_t request;
    SMCIOReturn status;
    SMCKeyData_t reply; ///< all zero unless the status is success
    /// 0 for an exchange of its own; otherwise the number (1, 2, …) of the
    /// batch it went in, counted per client.
    std::uint64_t batch = 0;
};

/// Serves the service "AppleSMC" from a `SimulatedSMCDevice`; without a
/// device there is no such service. It can record every exchange, so tests
/// see what went on the wire. Batches go to the device whole, unless the
/// client is built without them, like a service older than batches.
class InProcessSMCUserClient final : public SMCUserClient {
public:
    explicit InProcessSMCUserClient(
        std::shared_ptr<SimulatedSMCDevice> device, bool recordExchanges = false, bool batches = true);

    Result<SMCConnectionHandle, SMCIOReturn> openService(std::string_view serviceClass) override
        TAVRIX_EXCLUDES(m_lock);
    SMCIOReturn callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override TAVRIX_EXCLUDES(m_lock);
    std::vector<SMCRecordReply> callStructMethodBatch(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const SMCKeyData_t> requests) override TAVRIX_EXCLUDES(m_lock);
    std::size_t maxBatchRecords(SMCConnectionHandle connection) const override;
    void closeService(SMCConnectionHandle connection) override TAVRIX_EXCLUDES(m_lock);

    /// The exchanges recorded so far, oldest first.
    std::vector<SMCExchangeRecord> exchanges() const TAVRIX_EXCLUDES(m_lock);
    void clearExchanges() TAVRIX_EXCLUDES(m_lock);
    /// Connections opened so far (successful opens).
    int openCount() const TAVRIX_EXCLUDES(m_lock);

private:
    const std::shared_ptr<SimulatedSMCDevice> m_device;
    const bool m_recordExchanges;
    const bool m_batches;
    mutable Mutex m_lock;
    std::vector<SMCExchangeRecord> m_exchanges TAVRIX_GUARDED_BY(m_lock);
    int m_openCount TAVRIX_GUARDED_BY(m_lock) = 0;
    std::uint64_t m_batchCount TAVRIX_GUARDED_BY(m_lock) = 0;
};

} // namespace tavrix
