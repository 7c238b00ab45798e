#pragma once

/// @file
/// The SMC simulator service: one simulated machine on a Unix socket.

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Simulation/SimulatedSMCDevice.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tavrix::simulator {

struct SimulatorServerOptions {
    std::string socketPath;
    /// The control socket; empty means the socket path with ".ctl" appended.
    std::string controlSocketPath;
    /// Step the physics in real time (otherwise only "step" advances it).
    bool realTimeClock = true;
    /// Users besides root and the service's own user whose connections may
    /// write; everyone else may only read, as with the kernel's user client.
    std::vector<uid_t> writerUids;
    /// A request that stays incomplete this long closes its connection.
    std::chrono::milliseconds partialRequestTimeout = std::chrono::milliseconds(5000);
};

/// The control socket of a simulator at `socketPath`.
std::string defaultControlSocketPath(const std::string& socketPath);

/// Serves the device: every connection on the SMC socket is one open
/// handle, speaking the record exchange of docs/SMC_WIRE_FORMAT.md; every
/// connection on the control socket carries one command line and gets its
/// reply. One thread runs everything (`run()`), so exchanges and physics
/// steps never interleave; `requestStop()` may be called from any thread
/// or a signal handler.
class SimulatorServer {
public:
    /// Binds both sockets. Refuses a path that is in use by a running
    /// service or holds something other than a socket.
    static Result<std::unique_ptr<SimulatorServer>, std::string> bind(
        std::shared_ptr<SimulatedSMCDevice> device, SimulatorServerOptions options);

    ~SimulatorServer();
    SimulatorServer(const SimulatorServer&) = delete;
    SimulatorServer& operator=(const SimulatorServer&) = delete;

    /// Serves until `requestStop()`; then closes every connection and removes
    /// both socket files. Returns an error only when polling itself fails.
    Result<void, std::string> run();

    /// Async-signal-safe.
    void requestStop() noexcept;

    const std::string& socketPath() const noexcept { return m_options.socketPath; }
    const std::string& controlSocketPath() const noexcept { return m_options.controlSocketPath; }

private:
    struct Client;

    SimulatorServer(std::shared_ptr<SimulatedSMCDevice> device, SimulatorServerOptions options);
    void acceptClients(int listener, bool control);
    bool readFrom(Client& client);
    bool writeTo(Client& client);
    bool handleSMCRequests(Client& client);
    bool handleControlRequest(Client& client);
    void closeClient(Client& client);

    std::shared_ptr<SimulatedSMCDevice> m_device;
    SimulatorServerOptions m_options;
    int m_listener = -1;
    int m_controlListener = -1;
    int m_stopEvent = -1;
    std::vector<std::unique_ptr<Client>> m_clients;
};

} // namespace tavrix::simulator
