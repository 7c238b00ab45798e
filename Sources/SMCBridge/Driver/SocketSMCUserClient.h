#pragma once

/// @file
/// The user client of the SMC simulator service, over a Unix stream socket.

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/SMCUserClient.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrix {

/// Each open connection is one stream connection to the service at the
/// socket path; a socket that is absent or refuses means there is no
/// service. A connection the service dropped or that stopped answering is
/// reported `SMCIOReturn::notOpen` from then on, like a handle invalidated by
/// sleep, so its owner reopens. Any thread may call; calls on different
/// connections run in parallel.
///
/// Batches: the first batch asks the service for its version on a
/// connection of its own; a service older than batches closes that one, and
/// its batches then go record by record. A batch the service drops unanswered
/// makes the next one ask again (the service may have been replaced).
class SocketSMCUserClient final : public SMCUserClient {
public:
    /// `replyTimeout` bounds the wait for one reply.
    explicit SocketSMCUserClient(
        std::string socketPath, std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(5000));
    ~SocketSMCUserClient() override;

    Result<SMCConnectionHandle, SMCIOReturn> openService(std::string_view serviceClass) override
        TAVRIX_EXCLUDES(m_lock);
    SMCIOReturn callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override TAVRIX_EXCLUDES(m_lock);
    std::vector<SMCRecordReply> callStructMethodBatch(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const SMCKeyData_t> requests) override TAVRIX_EXCLUDES(m_lock);
    std::size_t maxBatchRecords(SMCConnectionHandle connection) const override TAVRIX_EXCLUDES(m_lock);
    void closeService(SMCConnectionHandle connection) override TAVRIX_EXCLUDES(m_lock);

    const std::string& socketPath() const noexcept { return m_socketPath; }

private:
    struct Connection;

    std::shared_ptr<Connection> findConnection(SMCConnectionHandle connection) const TAVRIX_EXCLUDES(m_lock);
    int connectToService() const;
    /// The service's batch limit, asked once (1: no batches).
    std::size_t batchLimit() const TAVRIX_EXCLUDES(m_lock);
    std::size_t probeBatchLimit() const;

    const std::string m_socketPath;
    const std::chrono::milliseconds m_replyTimeout;
    mutable Mutex m_lock;
    // A call holds its connection by reference, so a close during the call
    // cannot pull the descriptor away; it closes when the last holder lets go.
    std::unordered_map<SMCConnectionHandle, std::shared_ptr<Connection>> m_connections TAVRIX_GUARDED_BY(m_lock);
    SMCConnectionHandle m_nextHandle TAVRIX_GUARDED_BY(m_lock) = 1;
    mutable std::optional<std::size_t> m_batchLimit TAVRIX_GUARDED_BY(m_lock);
};

} // namespace tavrix
