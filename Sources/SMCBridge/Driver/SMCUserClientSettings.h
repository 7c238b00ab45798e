#pragma once

/// @file
/// Which SMC user client a live driver talks through.

#include "SMCBridge/Driver/SMCUserClient.h"

#include <memory>
#include <string>
#include <string_view>

namespace tavrix {

/// The backend of a live driver and its address: the SMC simulator service
/// at a Unix socket path, or a user client given directly (an in-process
/// simulated device in tests and benchmarks).
class SMCUserClientSettings {
public:
    /// The environment variable that names the service's socket.
    static constexpr std::string_view socketPathVariable = "TAVRIX_SMC_SOCKET";
    /// The socket when the variable is unset or empty.
    static constexpr std::string_view defaultSocketPath = "/run/tavrix/smc.sock";

    /// The service's socket as the process environment names it.
    static SMCUserClientSettings fromEnvironment();
    /// The same from the variable's value (null when unset).
    static SMCUserClientSettings fromEnvironmentValue(const char* value);
    /// The service at this socket path.
    static SMCUserClientSettings unixSocket(std::string path);
    /// This user client (shared with whoever else holds it).
    static SMCUserClientSettings userClient(std::shared_ptr<SMCUserClient> client);

    /// The socket path; empty for a user client given directly.
    const std::string& socketPath() const noexcept { return m_socketPath; }

    /// The user client these settings describe.
    std::shared_ptr<SMCUserClient> makeUserClient() const;

private:
    SMCUserClientSettings(std::string socketPath, std::shared_ptr<SMCUserClient> client)
        : m_socketPath(std::move(socketPath)), m_client(std::move(client))
    {
    }

    std::string m_socketPath;
    std::shared_ptr<SMCUserClient> m_client;
};

} // namespace tavrix
