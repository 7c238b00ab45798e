#include "SimulatorServer.h"

#include "ControlCommand.h"

#include "SMCBridge/Common/RetryOnInterrupt.h"
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Driver/SMCWireFormat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix::simulator {

namespace {

using Clock = std::chrono::steady_clock;

// A control command is one short line.
constexpr std::size_t maxControlLine = 4096;
// Replies waiting for a slow reader; beyond this the connection is not read
// from until it catches up.
constexpr std::size_t maxPendingOutput = 64 * 1024;
// After a long stall (the host suspended) the physics catches up at most this far.
constexpr double maxCatchUpSeconds = 10;

std::string errnoText() { return std::strerror(errno); }

Result<sockaddr_un, std::string> addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty())
        return std::string("the socket path is empty");
    if (path.size() >= sizeof address.sun_path)
        return "the socket path " + path + " is longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes";
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

Result<int, std::string> listenAt(const std::string& path, mode_t mode)
{
    auto address = addressOf(path);
    if (!address)
        return address.error();

    struct stat info { };
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return path + " exists and is not a socket; not replacing it";
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
            (void)::close(probe); // only a probe
            if (live)
                return "a simulator is already serving " + path;
        }
        // Left behind by a service that is gone.
        if (::unlink(path.c_str()) != 0)
            return "cannot remove the stale socket " + path + ": " + errnoText();
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return "cannot create a socket: " + errnoText();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        std::string why = "cannot bind " + path + ": " + errnoText();
        (void)::close(fd); // never served
        return why;
    }
    if (::chmod(path.c_str(), mode) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        std::string why = "cannot listen on " + path + ": " + errnoText();
        (void)::close(fd); // never served
        (void)::unlink(path.c_str());
        return why;
    }
    return fd;
}

bool peerUid(int fd, uid_t& uid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    uid = credentials.uid;
    return true;
}

} // namespace

struct SimulatorServer::Client {
    int fd = -1;
    bool control = false;
    bool trusted = false; // may write (SMC) or control the simulator
    SMCConnectionHandle connection = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    Clock::time_point partialSince{};
    bool peerClosed = false;
    bool closeAfterFlush = false;
    bool closed = false;
};

std::string defaultControlSocketPath(const std::string& socketPath) { return socketPath + ".ctl"; }

SimulatorServer::SimulatorServer(std::shared_ptr<SimulatedSMCDevice> device, SimulatorServerOptions options)
    : m_device(std::move(device))
    , m_options(std::move(options))
{ }

Result<std::unique_ptr<SimulatorServer>, std::string> SimulatorServer::bind(
    std::shared_ptr<SimulatedSMCDevice> device, SimulatorServerOptions options)
{
    if (!device)
        return std::string("no device to serve");
    if (options.controlSocketPath.empty())
        options.controlSocketPath = defaultControlSocketPath(options.socketPath);
    if (options.controlSocketPath == options.socketPath)
        return std::string("the control socket must differ from the SMC socket");

    std::unique_ptr<SimulatorServer> server(new SimulatorServer(std::move(device), std::move(options)));
    server->m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->m_stopEvent < 0)
        return "cannot create an event descriptor: " + errnoText();
    // Anyone may open the SMC, as anyone may open the kernel's user client;
    // writes are checked per connection. Only the owner controls the machine.
    auto listener = listenAt(server->m_options.socketPath, 0666);
    if (!listener)
        return listener.error();
    server->m_listener = *listener;
    auto control = listenAt(server->m_options.controlSocketPath, 0600);
    if (!control)
        return control.error();
    server->m_controlListener = *control;
    return server;
}

SimulatorServer::~SimulatorServer()
{
    for (auto& client : m_clients)
        closeClient(*client);
    if (m_listener >= 0) {
        (void)::close(m_listener); // shutting down
        (void)::unlink(m_options.socketPath.c_str());
    }
    if (m_controlListener >= 0) {
        (void)::close(m_controlListener); // shutting down
        (void)::unlink(m_options.controlSocketPath.c_str());
    }
    if (m_stopEvent >= 0)
        (void)::close(m_stopEvent); // shutting down
}

void SimulatorServer::requestStop() noexcept
{
    const std::uint64_t one = 1;
    // A full counter already means "stop"; nothing else can go wrong here.
    (void)!::write(m_stopEvent, &one, sizeof one);
}

void SimulatorServer::closeClient(Client& client)
{
    if (client.closed)
        return;
    if (client.connection != 0)
        m_device->closeConnection(client.connection);
    (void)::close(client.fd); // the peer sees the end of the stream
    client.closed = true;
}

void SimulatorServer::acceptClients(int listener, bool control)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return; // EAGAIN, or a connection that went away before we took it
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->control = control;
        uid_t uid = 0;
        if (peerUid(fd, uid)) {
            client->trusted = uid == 0 || uid == ::geteuid()
                || (!control
                    && std::find(m_options.writerUids.begin(), m_options.writerUids.end(), uid)
                        != m_options.writerUids.end());
        }
        if (!control)
            client->connection = m_device->openConnection(client->trusted);
        m_clients.push_back(std::move(client));
    }
}

bool SimulatorServer::readFrom(Client& client)
{
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = retryOnInterrupt([&] { return ::recv(client.fd, buffer, sizeof buffer, 0); });
        if (got > 0) {
            client.input.insert(client.input.end(), buffer, buffer + got);
            if (client.control && client.input.size() > maxControlLine)
                return true; // handled as an over-long line
            continue;
        }
        if (got == 0) {
            client.peerClosed = true;
            return true;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool SimulatorServer::writeTo(Client& client)
{
    std::size_t sent = 0;
    while (sent < client.output.size()) {
        const ssize_t n = retryOnInterrupt(
            [&] { return ::send(client.fd, client.output.data() + sent, client.output.size() - sent, MSG_NOSIGNAL); });
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    client.output.erase(client.output.begin(), client.output.begin() + static_cast<std::ptrdiff_t>(sent));
    return true;
}

bool SimulatorServer::handleSMCRequests(Client& client)
{
    std::size_t offset = 0;
    for (;;) {
        const std::span<const std::uint8_t> pending(client.input.data() + offset, client.input.size() - offset);
        if (pending.size() < 4)
            break;
        std::uint32_t selector = 0;
        for (std::size_t i = 0; i < 4; ++i)
            selector |= static_cast<std::uint32_t>(pending[i]) << (8 * i);

        if (selector == SMCWireFormat::batchSelector) {
            if (pending.size() < SMCWireFormat::batchRequestHeaderSize)
                break;
            // A batch of no records or of more than the limit is not this
            // protocol either.
            const auto count = SMCWireFormat::batchRequestCount(pending.first<SMCWireFormat::batchRequestHeaderSize>());
            if (!count)
                return false;
            const std::size_t frameSize = SMCWireFormat::batchRequestHeaderSize + *count * SMCKeyData_t::byteSize;
            if (pending.size() < frameSize)
                break;
            std::vector<SMCKeyData_t> requests;
            requests.reserve(*count);
            for (std::size_t i = 0; i < *count; ++i)
                requests.push_back(SMCWireFormat::batchRequestRecord(pending, i));
            std::vector<SMCRecordReply> replies;
            replies.reserve(*count);
            for (auto& reply : m_device->exchangeBatch(client.connection, requests))
                replies.push_back(
                    reply ? SMCRecordReply{SMCIOReturn::success, *reply} : SMCRecordReply{reply.error(), {}});
            const std::vector<std::uint8_t> encoded = SMCWireFormat::encodeBatchReply(replies);
            client.output.insert(client.output.end(), encoded.begin(), encoded.end());
            offset += frameSize;
            continue;
        }

        if (pending.size() < SMCWireFormat::requestSize)
            break;
        const std::span<const std::uint8_t, SMCWireFormat::requestSize> frame =
            pending.first<SMCWireFormat::requestSize>();
        offset += SMCWireFormat::requestSize;
        if (selector == SMCWireFormat::versionSelector) {
            const SMCWireFormat::Reply encoded = SMCWireFormat::encodeVersionReply(
                {SMCWireFormat::batchProtocolVersion, SMCWireFormat::maxBatchRecords});
            client.output.insert(client.output.end(), encoded.begin(), encoded.end());
            continue;
        }
        // Anything but the exchange's selector is not this protocol: the
        // stream cannot be trusted any further.
        if (selector != SMCUserClient::smcStructSelector)
            return false;
        const SMCKeyData_t request = SMCKeyData_t::fromBytes(SMCWireFormat::requestRecord(frame));
        auto reply = m_device->exchange(client.connection, request);
        const SMCKeyData_t record = reply ? *reply : SMCKeyData_t{};
        const SMCKeyData_t::Bytes bytes = record.bytes();
        const SMCWireFormat::Reply encoded =
            SMCWireFormat::encodeReply(reply ? SMCIOReturn::success : reply.error(), bytes);
        client.output.insert(client.output.end(), encoded.begin(), encoded.end());
    }
    client.input.erase(client.input.begin(), client.input.begin() + static_cast<std::ptrdiff_t>(offset));
    if (client.input.empty())
        client.partialSince = {};
    else if (offset != 0 || client.partialSince == Clock::time_point{})
        client.partialSince = Clock::now();
    return true;
}

bool SimulatorServer::handleControlRequest(Client& client)
{
    if (client.closeAfterFlush)
        return true;
    auto newline = std::find(client.input.begin(), client.input.end(), '\n');
    std::string reply;
    if (newline == client.input.end()) {
        if (client.input.size() <= maxControlLine && !client.peerClosed) {
            if (client.partialSince == Clock::time_point{})
                client.partialSince = Clock::now();
            return true;
        }
        reply = client.input.size() > maxControlLine ? "error: command line too long\n" : "error: incomplete command\n";
    } else if (!client.trusted) {
        reply = "error: only the simulator's owner or root may control it\n";
    } else {
        std::string line(client.input.begin(), newline);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const ControlReply result = runControlCommand(*m_device, line);
        reply = result.ok ? "ok\n" + result.text : result.text;
    }
    client.input.clear();
    client.partialSince = {};
    client.output.insert(client.output.end(), reply.begin(), reply.end());
    client.closeAfterFlush = true;
    return true;
}

Result<void, std::string> SimulatorServer::run()
{
    const auto step =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_device->timeStepSeconds()));
    Clock::time_point lastTick = Clock::now();

    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({m_stopEvent, POLLIN, 0});
        fds.push_back({m_listener, POLLIN, 0});
        fds.push_back({m_controlListener, POLLIN, 0});
        for (const auto& client : m_clients) {
            short events = 0;
            if (client->output.size() < maxPendingOutput && !client->closeAfterFlush)
                events |= POLLIN;
            if (!client->output.empty())
                events |= POLLOUT;
            fds.push_back({client->fd, events, 0});
        }

        const Clock::time_point now = Clock::now();
        Clock::time_point wake = now + std::chrono::seconds(1);
        if (m_options.realTimeClock)
            wake = std::min(wake, lastTick + step);
        for (const auto& client : m_clients)
            if (client->partialSince != Clock::time_point{})
                wake = std::min(wake, client->partialSince + m_options.partialRequestTimeout);
        const auto timeout =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration::zero()));

        // The signals that interrupt a wait (SIGTERM, SIGINT) also raise the
        // stop event, so waiting again ends at once.
        if (retryOnInterrupt([&] { return ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())); }) < 0)
            return "poll failed: " + errnoText();
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN)
            acceptClients(m_listener, false);
        if (fds[2].revents & POLLIN)
            acceptClients(m_controlListener, true);

        // Only the clients polled above; those accepted just now wait a round.
        for (std::size_t i = 3; i < fds.size(); ++i) {
            Client& client = *m_clients[i - 3];
            const short revents = fds[i].revents;
            bool healthy = true;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                healthy = readFrom(client);
            if (healthy)
                healthy = client.control ? handleControlRequest(client) : handleSMCRequests(client);
            if (healthy && !client.output.empty())
                healthy = writeTo(client);
            // A truncated request (the peer left mid-request) ends with the peer.
            const bool finished = client.peerClosed || (client.closeAfterFlush && client.output.empty());
            if (!healthy || finished)
                closeClient(client);
        }

        const Clock::time_point after = Clock::now();
        for (auto& client : m_clients)
            if (!client->closed && client->partialSince != Clock::time_point{}
                && after - client->partialSince >= m_options.partialRequestTimeout)
                closeClient(*client);
        std::erase_if(m_clients, [](const std::unique_ptr<Client>& client) { return client->closed; });

        if (m_options.realTimeClock && after - lastTick >= step) {
            auto steps = static_cast<std::uint64_t>((after - lastTick) / step);
            const auto cap = static_cast<std::uint64_t>(std::ceil(maxCatchUpSeconds / m_device->timeStepSeconds()));
            lastTick += step * static_cast<Clock::rep>(steps);
            if (steps > cap) {
                steps = cap;
                lastTick = after;
            }
            m_device->step(steps);
        }
    }

    for (auto& client : m_clients)
        closeClient(*client);
    m_clients.clear();
    return {};
}

} // namespace tavrix::simulator
