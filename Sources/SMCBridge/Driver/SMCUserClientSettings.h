#pragma once

/// @file
/// Which SMC user client a live driver talks through.

#include "SMCBridge/Driver/SMCUserClient.h"

#include <memory>
#include <string>
#include <string_view>

namespace tavrix {

/// The backend of a live driver and its address: the SMC simulator service
/// at a Unix socket path, the kernel's applesmc driver under a sysfs root,
/// or a user client given directly (an in-process simulated device in tests
/// and benchmarks).
class SMCUserClientSettings {
public:
    enum class Backend : std::uint8_t {
        simulator,  ///< the SMC simulator service at `socketPath()`
        appleSMC,   ///< the applesmc driver's files under `sysfsRoot()`
        userClient, ///< a user client given directly
        none,       ///< no backend: the choice was not understood
    };

    /// The environment variable that chooses the backend: "simulator",
    /// "applesmc", "applesmc:DIR" (DIR laid out like /sys), "auto" or unset.
    static constexpr std::string_view backendVariable = "TAVRIX_SMC";
    /// The environment variable that names the service's socket.
    static constexpr std::string_view socketPathVariable = "TAVRIX_SMC_SOCKET";
    /// The socket when the variable is unset or empty.
    static constexpr std::string_view defaultSocketPath = "/run/tavrix/smc.sock";
    /// Where the kernel's applesmc driver publishes its files.
    static constexpr std::string_view defaultSysfsRoot = "/sys";

    /// The backend as the process environment chooses it (see
    /// `fromEnvironmentValues`), the applesmc device looked for under /sys.
    static SMCUserClientSettings fromEnvironment();
    /// The choice from the two variables' values (null when unset).
    /// "auto", empty or unset: the simulator when a socket is named, else
    /// applesmc when `appleSMCPresent`, else the simulator at the default
    /// socket. Any other value than the five forms gives `Backend::none`.
    static SMCUserClientSettings fromEnvironmentValues(
        const char* backend, const char* socketPath, bool appleSMCPresent);
    /// The simulator at the socket the variable's value names.
    static SMCUserClientSettings fromEnvironmentValue(const char* socketPath);
    /// The service at this socket path.
    static SMCUserClientSettings unixSocket(std::string path);
    /// The applesmc driver's files under this sysfs root.
    static SMCUserClientSettings appleSMC(std::string sysfsRoot);
    /// This user client (shared with whoever else holds it).
    static SMCUserClientSettings userClient(std::shared_ptr<SMCUserClient> client);

    Backend backend() const noexcept { return m_backend; }
    /// The socket path; empty unless the backend is the simulator.
    const std::string& socketPath() const noexcept;
    /// The sysfs root; empty unless the backend is applesmc.
    const std::string& sysfsRoot() const noexcept;
    /// One line for people: "simulator (/run/tavrix/smc.sock)",
    /// "applesmc (/sys/devices/platform/applesmc.768)", or why there is none.
    std::string description() const;

    /// The user client these settings describe; null for `Backend::none`,
    /// which a live driver reports as an unavailable service.
    std::shared_ptr<SMCUserClient> makeUserClient() const;

private:
    SMCUserClientSettings(Backend backend, std::string address, std::shared_ptr<SMCUserClient> client)
        : m_backend(backend)
        , m_address(std::move(address))
        , m_client(std::move(client))
    { }

    Backend m_backend;
    std::string m_address; ///< socket path, sysfs root, or the reason for none
    std::shared_ptr<SMCUserClient> m_client;
};

} // namespace tavrix
