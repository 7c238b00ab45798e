// An impostor: connects to the system bus itself, keeps the connection in a
// child, then turns into the genuine client by exec, so that the process id
// the bus recorded for the connection now runs the genuine executable. The
// child asks the helper for its health over that connection and prints
// "accepted" or "refused".
//
//   ConnectThenExec [--no-new-privileges | --ask-first] GENUINE_CLIENT
//
// --no-new-privileges: the exec does not apply the set-group-id bit, so the
// genuine client runs with the impostor's own group, the one the bus
// recorded.
// --ask-first: the child asks once before the exec too (and prints that
// answer first), and the genuine client makes a connection of its own, to
// which it answers as it does when started by hand.
//
// Speaks the bus protocol by hand: the connection must outlive the exec in a
// process that did not make it, which no bus library allows.

#include "RawBusMessage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace tavrix::testing;

std::string hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

int fail(const char* what)
{
    std::printf("error %s\n", what);
    std::fflush(stdout);
    return 2;
}

// Asks the helper for its health and prints "accepted" or "refused"; 0, or
// the exit code of a failure.
int askHealth(int bus, std::string& buffer, std::uint32_t serial)
{
    if (!sendAll(bus,
            methodCall(serial, "app.tavrix.helper", "/app/tavrix/helper", "app.tavrix.Helper1", "QueryHealthStatus")))
        return fail("call");
    for (;;) {
        const int type = readMessageType(bus, buffer);
        if (type == 0)
            return fail("no answer");
        if (type == 2 || type == 3) {
            std::printf("%s\n", type == 2 ? "accepted" : "refused");
            std::fflush(stdout);
            return 0;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool noNewPrivileges = argc == 3 && std::strcmp(argv[1], "--no-new-privileges") == 0;
    const bool askFirst = argc == 3 && std::strcmp(argv[1], "--ask-first") == 0;
    if (argc != 2 && !noNewPrivileges && !askFirst)
        return fail("usage: ConnectThenExec [--no-new-privileges | --ask-first] GENUINE_CLIENT");
    const char* genuineClient = argv[argc - 1];
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string prefix = "unix:path=";
    if (address == nullptr || std::strncmp(address, prefix.c_str(), prefix.size()) != 0)
        return fail("DBUS_SYSTEM_BUS_ADDRESS must be unix:path=…");
    std::string path = address + prefix.size();
    path = path.substr(0, path.find(','));

    const int bus = socket(AF_UNIX, SOCK_STREAM, 0); // no close-on-exec: it must survive the exec
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (bus < 0 || path.size() >= sizeof where.sun_path)
        return fail("socket");
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    if (connect(bus, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        return fail("connect");
    std::string buffer;
    if (!sendAll(bus, std::string(1, '\0') + "AUTH EXTERNAL " + hex(std::to_string(getuid())) + "\r\n"))
        return fail("auth");
    char answer[256];
    const ssize_t got = recv(bus, answer, sizeof answer, 0);
    if (got < 2 || std::strncmp(answer, "OK", 2) != 0)
        return fail("auth refused");
    if (!sendAll(bus, "BEGIN\r\n")
        || !sendAll(
            bus, methodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello"))
        || readMessageType(bus, buffer) != 2)
        return fail("hello");

    int execDone[2];
    int asked[2];
    if (pipe2(execDone, O_CLOEXEC) != 0 || pipe2(asked, O_CLOEXEC) != 0)
        return fail("pipe");
    const pid_t child = fork();
    if (child < 0)
        return fail("fork");
    if (child > 0) {
        // This process, whose id the bus recorded, becomes the genuine client.
        close(execDone[0]);
        close(asked[1]);
        char byte = 0;
        if (askFirst && read(asked[0], &byte, 1) != 1)
            return fail("no first answer");
        if (noNewPrivileges && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            return fail("no_new_privs");
        if (askFirst)
            execl(genuineClient, genuineClient, static_cast<char*>(nullptr));
        else
            execl(genuineClient, genuineClient, "--no-bus", static_cast<char*>(nullptr));
        return fail("exec");
    }

    close(execDone[1]);
    close(asked[0]);
    std::uint32_t serial = 2;
    if (askFirst) {
        if (const int failed = askHealth(bus, buffer, serial++); failed != 0)
            return failed;
        if (write(asked[1], "x", 1) != 1)
            return fail("signal");
    }
    // The pipe's other end closes with the exec.
    char byte = 0;
    while (read(execDone[0], &byte, 1) > 0) {
    }
    usleep(200'000); // the genuine client is up and waiting by now
    return askHealth(bus, buffer, serial);
}
