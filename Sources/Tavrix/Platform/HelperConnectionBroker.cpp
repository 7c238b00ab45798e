#include "Tavrix/Platform/HelperConnectionBroker.h"

#include "SMCBridge/Common/HexDigit.h"

#include "Tavrix/Platform/ProcessHardening.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {

namespace {

// Set once, before any other thread exists; read-only afterwards.
struct BrokerState {
    int channel = -1;
    pid_t process = 0;
    std::string address;
};
BrokerState brokerState;
std::mutex channelLock; // one request and its answer at a time

// The broker's only descriptor besides standard error (and /dev/null).
constexpr int brokerChannel = 3;
// How long a request waits for the broker's answer (a connect to a local
// socket takes microseconds).
constexpr int brokerAnswerMilliseconds = 25'000;

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::optional<std::string> unescaped(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size())
            return std::nullopt;
        const int high = hexDigitValue(value[i + 1]);
        const int low = hexDigitValue(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A connected stream socket to `address`, or a negative errno.
int connectTo(const UnixSocketAddress& address)
{
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    const std::size_t offset = address.abstract ? 1 : 0;
    if (address.name.empty() || address.name.size() + offset >= sizeof socketAddress.sun_path)
        return -ENAMETOOLONG;
    std::memcpy(socketAddress.sun_path + offset, address.name.data(), address.name.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + address.name.size() + (offset ? 0 : 1));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -errno;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0) {
        const int error = errno;
        (void)::close(socket);
        return -error;
    }
    return socket;
}

// The broker: answers each request on its channel with a status (0 or an
// errno) and, for 0, the connected socket. Never returns.
[[noreturn]] void serve(const UnixSocketAddress& address)
{
    for (;;) {
        char request = 0;
        const ssize_t received = ::recv(brokerChannel, &request, 1, 0);
        if (received == 0)
            ::_exit(0); // the application has gone
        if (received < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(1);
        }
        const int socket = connectTo(address);
        int status = socket < 0 ? -socket : 0;
        iovec part{&status, sizeof status};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (socket >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &socket, sizeof(int));
        }
        ssize_t sent = 0;
        do
            sent = ::sendmsg(brokerChannel, &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (socket >= 0)
            (void)::close(socket);
        if (sent < 0)
            ::_exit(1);
    }
}

// In the child, right after the fork: only the channel stays open (as
// descriptor 3), standard input and output read and write nothing, and the
// child goes with its parent.
[[noreturn]] void becomeBroker(int channel, pid_t parent, const UnixSocketAddress& address)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != parent)
        ::_exit(1);
    // Stopping the application stops the broker through its channel; the
    // signals sent to the whole group (a terminal's Ctrl-C) must not take it
    // first, while the application may still need a connection to hand the
    // fans back.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        (void)std::signal(signal, SIG_IGN);
    if (channel != brokerChannel && (::dup2(channel, brokerChannel) < 0 || ::close(channel) != 0))
        ::_exit(1);
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(nothing, STDOUT_FILENO) < 0)
        ::_exit(1);
    if (::close_range(brokerChannel + 1, ~0U, 0) != 0)
        ::_exit(1);
    // dup2 cleared close-on-exec: the broker never execs, but nothing it
    // might start should hold the channel.
    if (::fcntl(brokerChannel, F_SETFD, FD_CLOEXEC) != 0)
        ::_exit(1);
    serve(address);
}

} // namespace

std::optional<UnixSocketAddress> HelperConnectionBroker::unixSocketAddress(std::string_view address)
{
    // The first entry of the list.
    while (!address.empty() && address.front() == ';')
        address.remove_prefix(1);
    address = address.substr(0, address.find(';'));
    constexpr std::string_view transport = "unix:";
    if (!address.starts_with(transport))
        return std::nullopt;
    address.remove_prefix(transport.size());
    std::optional<UnixSocketAddress> found;
    while (!address.empty()) {
        const std::string_view pair = address.substr(0, address.find(','));
        address.remove_prefix(std::min(address.size(), pair.size() + 1));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = pair.substr(0, equals);
        if (key != "path" && key != "abstract")
            continue; // guid and the like say nothing about where
        if (found)
            return std::nullopt; // two places: not an address a client can use
        auto value = unescaped(pair.substr(equals + 1));
        if (!value || value->empty())
            return std::nullopt;
        found = UnixSocketAddress{std::move(*value), key == "abstract"};
    }
    return found;
}

Result<void, std::string> HelperConnectionBroker::startIfSetGroupID(const std::string& systemBusAddress)
{
    if (!isSetGroupIDProcess())
        return {};
    const auto address = unixSocketAddress(systemBusAddress);
    if (!address)
        return "The system bus address " + systemBusAddress + " names no socket";
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return systemError("Could not make the helper connection channel");
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const std::string error = systemError("Could not start the helper connection broker");
        (void)::close(ends[0]);
        (void)::close(ends[1]);
        return error;
    }
    if (child == 0) {
        (void)::close(ends[0]);
        becomeBroker(ends[1], parent, *address);
    }
    (void)::close(ends[1]);
    brokerState = BrokerState{ends[0], child, systemBusAddress};

    // From here on this process is an ordinary one of its user.
    const gid_t group = ::getgid();
    if (::setresgid(group, group, group) != 0)
        return systemError("Could not give up the application's group");
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0 || real != group || effective != group || saved != group)
        return std::string("Could not give up the application's group: it is still held");
    // Changing a group makes a process dumpable again where the system
    // allows set-id dumps.
    if (auto hardened = makeProcessNonDumpable(); !hardened)
        return hardened.error();
    for (const char* name : unprivilegedCodeLoadingVariables)
        (void)::unsetenv(name);
    return {};
}

std::optional<std::string> HelperConnectionBroker::servedAddress()
{
    if (brokerState.channel < 0)
        return std::nullopt;
    return brokerState.address;
}

pid_t HelperConnectionBroker::brokerProcess() { return brokerState.process; }

std::optional<int> HelperConnectionBroker::connectedSocketFor(std::string_view address)
{
    if (brokerState.channel < 0 || address != brokerState.address)
        return std::nullopt;
    const std::lock_guard lock(channelLock);
    const char request = 'c';
    ssize_t sent = 0;
    do
        sent = ::send(brokerState.channel, &request, 1, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return -errno;
    // A broker that does not answer (stopped by a signal) must not hold
    // the calling thread for ever: after sd-bus's own call time-out the
    // channel is shut, and this and every later request fail at once.
    pollfd answer{brokerState.channel, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&answer, 1, brokerAnswerMilliseconds);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        (void)::shutdown(brokerState.channel, SHUT_RDWR);
        return -ETIMEDOUT;
    }
    int status = 0;
    iovec part{&status, sizeof status};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = 0;
    do
        received = ::recvmsg(brokerState.channel, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    if (received < 0)
        return -errno;
    if (received != sizeof status)
        return -ECONNRESET; // the broker has gone
    int socket = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
            && header->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&socket, CMSG_DATA(header), sizeof(int));
    }
    if (status != 0 || socket < 0) {
        if (socket >= 0)
            (void)::close(socket);
        return -(status != 0 ? status : EPROTO);
    }
    return socket;
}

} // namespace tavrix
