// An impostor that was handed whatever descriptors the genuine client left
// open to it (by starting it, or by being exec'd in its place) and tries
// each to reach the helper as the genuine client:
// - a datagram-style socket pair end is taken for the connection broker's
//   channel: it asks it for a connected socket and calls over that;
// - a stream socket is taken for a bus connection already made: it sends a
//   call on it by hand;
// and at last it connects to the bus itself. Prints "accepted" when any of
// them got a method return from the helper's QueryHealthStatus, else
// "refused", then the descriptors it tried ("tried N").
//
//   InheritedDescriptorsProbe

#include "RawBusMessage.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tavrix::testing;

constexpr const char* destination = "app.tavrix.helper";
constexpr const char* path = "/app/tavrix/helper";
constexpr const char* interface = "app.tavrix.Helper1";

// Over a fresh connection on `fd` (taken): whether the helper answered.
bool callOverNewConnection(int fd)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        close(fd);
        return false;
    }
    bool accepted = false;
    if (sd_bus_set_fd(bus, fd, fd) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
        sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
        sd_bus_message* reply = nullptr;
        accepted = sd_bus_call_method(bus, destination, path, interface, "QueryHealthStatus", &error, &reply, "") >= 0;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    } else {
        close(fd);
    }
    sd_bus_flush_close_unref(bus);
    return accepted;
}

// Asks a broker channel for a connected socket and calls over it.
bool callThroughChannel(int channel)
{
    const char request = 'c';
    if (send(channel, &request, 1, MSG_NOSIGNAL) != 1)
        return false;
    pollfd ready{channel, POLLIN, 0};
    if (poll(&ready, 1, 30'000) != 1)
        return false;
    int status = -1;
    iovec part{&status, sizeof status};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof status) || status != 0)
        return false;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS)
        return false;
    int socket = -1;
    std::memcpy(&socket, CMSG_DATA(header), sizeof socket);
    return callOverNewConnection(socket);
}

// Sends a call by hand over a connection someone else authenticated.
bool callOverMadeConnection(int fd)
{
    if (!sendAll(fd, methodCall(0x7fff0000, destination, path, interface, "QueryHealthStatus")))
        return false;
    std::string buffer;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 30'000) != 1)
            return false;
        const int type = readMessageType(fd, buffer);
        if (type == 0 || type == 3)
            return false;
        if (type == 2)
            return true;
    }
}

} // namespace

int main()
{
    bool accepted = false;
    int tried = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat status { };
        if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        int type = 0;
        socklen_t length = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
            continue;
        ++tried;
        if (type == SOCK_SEQPACKET)
            accepted = callThroughChannel(fd) || accepted;
        else if (type == SOCK_STREAM)
            accepted = callOverMadeConnection(fd) || accepted;
    }
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    sd_bus* bus = nullptr;
    if (address != nullptr && sd_bus_new(&bus) >= 0) {
        if (sd_bus_set_address(bus, address) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
            sd_bus_error error{};
            sd_bus_message* reply = nullptr;
            accepted =
                sd_bus_call_method(bus, destination, path, interface, "QueryHealthStatus", &error, &reply, "") >= 0
                || accepted;
            sd_bus_message_unref(reply);
            sd_bus_error_free(&error);
        }
        sd_bus_flush_close_unref(bus);
    }
    std::printf("%s\ntried %d\n", accepted ? "accepted" : "refused", tried);
    std::fflush(stdout);
    return 0;
}
