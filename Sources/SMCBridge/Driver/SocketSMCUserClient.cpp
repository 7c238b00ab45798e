#include "SMCBridge/Driver/SocketSMCUserClient.h"

#include "SMCBridge/Common/RetryOnInterrupt.h"
#include "SMCBridge/Driver/SMCWireFormat.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {

struct SocketSMCUserClient::Connection {
    explicit Connection(int fd)
        : descriptor(fd)
    { }
    ~Connection()
    {
        if (descriptor >= 0)
            (void)::close(descriptor); // nothing to do about a failed close of a socket
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Serialises the calls of one connection: requests and replies must not
    // interleave on the stream.
    Mutex lock;
    int descriptor TAVRIX_GUARDED_BY(lock);

    void dropLocked() TAVRIX_REQUIRES(lock)
    {
        if (descriptor >= 0)
            (void)::close(descriptor); // the connection is being abandoned
        descriptor = -1;
    }
};

namespace {

bool sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = retryOnInterrupt([&] { return ::send(fd, data, size, MSG_NOSIGNAL); });
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Whether a failed exchange's errno (0 after an end of stream) says the
// service hung up: it stopped, crashed or was restarted.
bool serviceHungUp(int code) { return code == 0 || code == EPIPE || code == ECONNRESET; }

bool receiveAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = retryOnInterrupt([&] { return ::recv(fd, data, size, 0); });
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void setTimeout(int fd, int option, std::chrono::milliseconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    // Without the timeout a call could only wait longer; not a reason to fail.
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

} // namespace

SocketSMCUserClient::SocketSMCUserClient(std::string socketPath, std::chrono::milliseconds replyTimeout)
    : m_socketPath(std::move(socketPath))
    , m_replyTimeout(replyTimeout)
{ }

SocketSMCUserClient::~SocketSMCUserClient() = default;

int SocketSMCUserClient::connectToService() const
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_socketPath.empty() || m_socketPath.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, m_socketPath.data(), m_socketPath.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (retryOnInterrupt([&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); })
        < 0) {
        (void)::close(fd); // never connected
        return -1;
    }
    setTimeout(fd, SO_RCVTIMEO, m_replyTimeout);
    setTimeout(fd, SO_SNDTIMEO, m_replyTimeout);
    return fd;
}

Result<SMCConnectionHandle, SMCIOReturn> SocketSMCUserClient::openService(std::string_view serviceClass)
{
    if (serviceClass != smcServiceClass)
        return SMCIOReturn::notFound;
    const int fd = connectToService();
    if (fd < 0)
        return SMCIOReturn::notFound;

    auto connection = std::make_shared<Connection>(fd);
    MutexLock lock(m_lock);
    SMCConnectionHandle handle = m_nextHandle++;
    if (m_nextHandle == 0)
        m_nextHandle = 1;
    m_connections[handle] = std::move(connection);
    return handle;
}

std::shared_ptr<SocketSMCUserClient::Connection> SocketSMCUserClient::findConnection(
    SMCConnectionHandle connection) const
{
    MutexLock lock(m_lock);
    auto it = m_connections.find(connection);
    return it == m_connections.end() ? nullptr : it->second;
}

SMCIOReturn SocketSMCUserClient::callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
    std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    if (input.size() != SMCKeyData_t::byteSize || output.size() != SMCKeyData_t::byteSize)
        return SMCIOReturn::badArgument;
    std::shared_ptr<Connection> entry = findConnection(connection);
    if (!entry)
        return SMCIOReturn::notOpen;

    MutexLock lock(entry->lock);
    if (entry->descriptor < 0)
        return SMCIOReturn::notOpen;
    const SMCWireFormat::Request request =
        SMCWireFormat::encodeRequest(selector, input.first<SMCKeyData_t::byteSize>());
    SMCWireFormat::Reply reply{};
    errno = 0;
    if (!sendAll(entry->descriptor, request.data(), request.size())
        || !receiveAll(entry->descriptor, reply.data(), reply.size())) {
        // The stream is out of step or gone: the handle is dead, as after
        // sleep; a service that hung up is told apart, so the user learns it
        // went away.
        const int code = errno;
        const bool timedOut = code == EAGAIN || code == EWOULDBLOCK;
        entry->dropLocked();
        if (timedOut)
            return SMCIOReturn::timeout;
        return serviceHungUp(code) ? SMCIOReturn::noDevice : SMCIOReturn::notOpen;
    }
    const auto record = SMCWireFormat::replyRecord(reply);
    std::copy(record.begin(), record.end(), output.begin());
    return SMCWireFormat::replyStatus(reply);
}

std::size_t SocketSMCUserClient::probeBatchLimit() const
{
    // A connection of its own: an old service closes it on the unknown
    // selector, which must not cost a handle its owner holds.
    const int fd = connectToService();
    if (fd < 0)
        return 1;
    const SMCKeyData_t::Bytes empty{};
    const SMCWireFormat::Request request = SMCWireFormat::encodeRequest(SMCWireFormat::versionSelector, empty);
    SMCWireFormat::Reply reply{};
    std::size_t limit = 1;
    if (sendAll(fd, request.data(), request.size()) && receiveAll(fd, reply.data(), reply.size())) {
        if (auto version = SMCWireFormat::decodeVersionReply(reply))
            limit = std::min<std::size_t>(version->maxBatchRecords, SMCWireFormat::maxBatchRecords);
    }
    (void)::close(fd); // the probe is over either way
    return limit;
}

std::size_t SocketSMCUserClient::batchLimit() const
{
    {
        MutexLock lock(m_lock);
        if (m_batchLimit)
            return *m_batchLimit;
    }
    const std::size_t limit = probeBatchLimit();
    MutexLock lock(m_lock);
    m_batchLimit = limit;
    return limit;
}

std::size_t SocketSMCUserClient::maxBatchRecords(SMCConnectionHandle) const { return batchLimit(); }

std::vector<SMCRecordReply> SocketSMCUserClient::callStructMethodBatch(
    SMCConnectionHandle connection, std::uint32_t selector, std::span<const SMCKeyData_t> requests)
{
    if (selector != smcStructSelector || requests.empty())
        return SMCUserClient::callStructMethodBatch(connection, selector, requests);
    const std::size_t limit = batchLimit();
    if (limit <= 1)
        return SMCUserClient::callStructMethodBatch(connection, selector, requests);

    std::vector<SMCRecordReply> replies;
    replies.reserve(requests.size());
    const auto failRest = [&](SMCIOReturn first) {
        while (replies.size() < requests.size()) {
            replies.push_back(SMCRecordReply{first, {}});
            first = SMCIOReturn::notOpen;
        }
        return replies;
    };
    std::shared_ptr<Connection> entry = findConnection(connection);
    if (!entry)
        return failRest(SMCIOReturn::notOpen);

    MutexLock lock(entry->lock);
    while (replies.size() < requests.size()) {
        if (entry->descriptor < 0)
            return failRest(SMCIOReturn::notOpen);
        const auto chunk = requests.subspan(replies.size(), std::min(limit, requests.size() - replies.size()));
        const std::vector<std::uint8_t> frame = SMCWireFormat::encodeBatchRequest(chunk);
        std::array<std::uint8_t, SMCWireFormat::batchReplyHeaderSize> header{};
        std::vector<std::uint8_t> body(chunk.size() * SMCWireFormat::replySize);
        errno = 0;
        const bool sent = sendAll(entry->descriptor, frame.data(), frame.size());
        const bool gotHeader = sent && receiveAll(entry->descriptor, header.data(), header.size());
        const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
        const bool complete = gotHeader && SMCWireFormat::batchReplyCount(header) == chunk.size()
            && receiveAll(entry->descriptor, body.data(), body.size());
        auto decoded = complete ? SMCWireFormat::decodeBatchReplies(body) : std::nullopt;
        if (!decoded) {
            if (!gotHeader && !timedOut) {
                // Dropped unanswered: perhaps a service without batches now.
                MutexLock clientLock(m_lock);
                m_batchLimit.reset();
            }
            const int code = errno;
            entry->dropLocked();
            if (timedOut || code == EAGAIN || code == EWOULDBLOCK)
                return failRest(SMCIOReturn::timeout);
            return failRest(serviceHungUp(code) ? SMCIOReturn::noDevice : SMCIOReturn::notOpen);
        }
        for (SMCRecordReply& reply : *decoded)
            replies.push_back(reply);
    }
    return replies;
}

void SocketSMCUserClient::closeService(SMCConnectionHandle connection)
{
    std::shared_ptr<Connection> entry;
    {
        MutexLock lock(m_lock);
        auto it = m_connections.find(connection);
        if (it == m_connections.end())
            return;
        entry = std::move(it->second);
        m_connections.erase(it);
    }
    // The descriptor closes here, or when a call still using it finishes.
}

} // namespace tavrix
