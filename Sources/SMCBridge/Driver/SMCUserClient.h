#pragma once

/// @file
/// The SMC user client: open a connection, exchange records, close.

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Driver/SMCIOReturn.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// A handle of an open user-client connection; 0 is never a valid handle.
using SMCConnectionHandle = std::uint32_t;

/// The answer to one record of a batch: its own status and, on success, the
/// reply record (all zero otherwise).
struct SMCRecordReply {
    SMCIOReturn status;
    SMCKeyData_t reply;
};

/// The platform's user client of the SMC kernel driver, reduced to what the
/// live driver uses. Backends: `InProcessSMCUserClient` (a simulated device
/// in this process) and `SocketSMCUserClient` (the SMC simulator service).
/// Implementations are safe to call from any thread.
class SMCUserClient {
public:
    /// The class name of the SMC kernel service.
    static constexpr std::string_view smcServiceClass = "AppleSMC";
    /// The structure method that exchanges one `SMCKeyData_t`.
    static constexpr std::uint32_t smcStructSelector = 2;

    virtual ~SMCUserClient() = default;

    /// Opens a user client (connection type 0) to the service of that class.
    /// Fails when there is no such service or it cannot be opened.
    virtual Result<SMCConnectionHandle, SMCIOReturn> openService(std::string_view serviceClass) = 0;

    /// One call of a structure method: `input` goes in, the reply fills
    /// `output` completely. On a handle invalidated by sleep the status is
    /// `SMCIOReturn::notOpen`.
    virtual SMCIOReturn callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const std::uint8_t> input, std::span<std::uint8_t> output) = 0;

    /// Exchanges many records of `selector` in order, each exactly as if it
    /// had been sent alone by `callStructMethod`: one record's failure never
    /// hides or changes another's. Returns one reply per request. A backend
    /// that cannot carry several records at once answers them one by one;
    /// this default does that.
    virtual std::vector<SMCRecordReply> callStructMethodBatch(
        SMCConnectionHandle connection, std::uint32_t selector, std::span<const SMCKeyData_t> requests);

    /// The most records one batch carries in a single exchange; longer
    /// batches are split by the caller (1: every record is its own exchange).
    virtual std::size_t maxBatchRecords(SMCConnectionHandle connection) const;

    /// Closes the connection; unknown handles are ignored.
    virtual void closeService(SMCConnectionHandle connection) = 0;

    /// Why the last `openService` found no service, for people, when the
    /// backend knows more than that there is none; empty otherwise.
    virtual std::string unavailableReason() const;

protected:
    SMCUserClient() = default;
    SMCUserClient(const SMCUserClient&) = delete;
    SMCUserClient& operator=(const SMCUserClient&) = delete;
};

} // namespace tavrix
