#include "ControlClient.h"

#include "SMCBridge/Common/RetryOnInterrupt.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix::simulator {

Result<int, std::string> connectToSimulator(const std::string& socketPath, std::chrono::milliseconds timeout)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return "unusable socket path '" + socketPath + "'";
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "cannot create a socket: " + std::string(std::strerror(errno));
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    // Without the timeouts a hung simulator would hang us too; still usable.
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        (void)::close(fd); // giving up on this connection
        if (error == EACCES)
            return "not permitted to connect to the simulator at " + socketPath + " (only its owner or root may)";
        return "no simulator is listening on " + socketPath + " (" + std::strerror(error) + ")";
    }
    return fd;
}

Result<ControlAnswer, std::string> sendControlCommand(
    const std::string& controlSocketPath, const std::string& line, std::chrono::milliseconds timeout)
{
    const auto connected = connectToSimulator(controlSocketPath, timeout);
    if (!connected)
        return connected.error();
    const int fd = *connected;
    auto fail = [fd](const std::string& why) -> Result<ControlAnswer, std::string> {
        (void)::close(fd); // giving up on this connection
        return why;
    };

    const std::string request = line + "\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n =
            retryOnInterrupt([&] { return ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL); });
        if (n <= 0)
            return fail("cannot send the command: " + std::string(std::strerror(errno)));
        sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = retryOnInterrupt([&] { return ::recv(fd, buffer, sizeof buffer, 0); });
        if (n > 0) {
            reply.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            break;
        return fail("no complete reply from the simulator: " + std::string(std::strerror(errno)));
    }
    (void)::close(fd); // done

    if (reply.rfind("ok\n", 0) == 0)
        return ControlAnswer{true, reply.substr(3)};
    if (reply.empty())
        return std::string("the simulator closed the connection without a reply");
    return ControlAnswer{false, reply};
}

} // namespace tavrix::simulator
