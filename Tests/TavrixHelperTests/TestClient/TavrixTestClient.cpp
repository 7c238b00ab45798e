// A genuine client of the helper, built and signed by the test build.
//
// It makes itself non-dumpable (unless --stay-dumpable), optionally loads a
// shared object (--load <path>), with --broker starts the application's
// helper connection broker and gives up its group as the application does,
// connects to the system bus (unless --no-bus; with --broker through the
// broker), prints "ready", then runs one command per line from standard
// input and prints one line per reply:
//   ping | apply <fan> <rpm> <ceiling> | restore | selftest | health |
//   terminate | quit
// A bus error prints "error <name> <message>". End of input disconnects.
// And for the tests of what the broker hands out:
//   broker        prints "broker <pid>" (0 without one)
//   getenv <name> prints "getenv <value>", "-" when unset
//   socket        asks the broker for one more connected socket (closed at
//                 once): "socket ok", or "socket <the error>"
//   leak          lets every descriptor survive an exec ("leak")
//   spawn <path>  starts the program, which shares standard output, and
//                 prints "spawned <exit status>" once it has ended
//   exec <path>   becomes the program

#include "Tavrix/Platform/HelperConnectionBroker.h"
#include "Tavrix/Platform/LeakCheckerHook.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* destination = "app.tavrix.helper";
constexpr const char* path = "/app/tavrix/helper";
constexpr const char* interface = "app.tavrix.Helper1";
constexpr std::uint64_t callTimeoutUsec = 60'000'000;

std::string boolText(int value) { return value ? "true" : "false"; }

std::string number(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Reads "as" holding zero or one string; "-" when empty.
std::string optionalText(sd_bus_message* reply)
{
    std::string text = "-";
    if (sd_bus_message_enter_container(reply, 'a', "s") < 0)
        return "?";
    const char* value = nullptr;
    while (sd_bus_message_read(reply, "s", &value) > 0)
        text = value;
    (void)sd_bus_message_exit_container(reply);
    return text;
}

std::string call(sd_bus* bus, const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;

    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
    const char* member = command == "ping" ? "PingHeartbeat"
        : command == "apply"               ? "ApplyFanTarget"
        : command == "restore"             ? "RestoreAutomaticControl"
        : command == "selftest"            ? "RunReadinessSelfTest"
        : command == "health"              ? "QueryHealthStatus"
        : command == "terminate"           ? "TerminateForUpgrade"
        : command == "calibrate"           ? "StartFanCalibration"
        : command == "progress"            ? "QueryFanCalibration"
                                           : nullptr;
    if (!member)
        return "unknown " + command;
    int r = sd_bus_message_new_method_call(bus, &message, destination, path, interface, member);
    if (r >= 0 && command == "apply") {
        std::string fan, rpm, ceiling;
        words >> fan >> rpm >> ceiling;
        r = sd_bus_message_append(message, "xdd", static_cast<std::int64_t>(std::strtoll(fan.c_str(), nullptr, 10)),
            std::strtod(rpm.c_str(), nullptr), std::strtod(ceiling.c_str(), nullptr));
    }
    if (r >= 0)
        r = sd_bus_call(bus, message, callTimeoutUsec, &error, &reply);
    sd_bus_message_unref(message);
    if (r < 0) {
        std::string text = "error " + std::string(error.name ? error.name : "local") + " "
            + (error.message ? error.message : "call failed");
        sd_bus_error_free(&error);
        return text;
    }

    std::string out = command;
    int ok = 0, flag1 = 0, flag2 = 0, flag3 = 0;
    double value = 0;
    std::int64_t count = 0;
    const char* text = nullptr;
    if (command == "ping" && sd_bus_message_read(reply, "bs", &ok, &text) > 0)
        out += " " + boolText(ok) + " " + text;
    else if (command == "apply" && sd_bus_message_read(reply, "bd", &ok, &value) > 0)
        out += " " + boolText(ok) + " " + number(value) + " " + optionalText(reply);
    else if (command == "restore" && sd_bus_message_read(reply, "b", &ok) > 0)
        out += " " + boolText(ok) + " " + optionalText(reply);
    else if (command == "selftest"
        && sd_bus_message_read(reply, "bxbbbs", &ok, &count, &flag1, &flag2, &flag3, &text) > 0)
        out += " " + boolText(ok) + " " + std::to_string(count) + " " + boolText(flag1) + " " + boolText(flag2) + " "
            + boolText(flag3) + " " + text;
    else if (command == "health" && sd_bus_message_read(reply, "bbs", &ok, &flag1, &text) > 0)
        out += " " + boolText(ok) + " " + boolText(flag1) + " " + text;
    else if (command == "terminate" && sd_bus_message_read(reply, "b", &ok) > 0)
        out += " " + boolText(ok);
    else if (command == "calibrate" && sd_bus_message_read(reply, "b", &ok) > 0)
        out += " " + boolText(ok) + " " + optionalText(reply);
    else if (command == "progress") {
        const char* step = nullptr;
        const char* outcome = nullptr;
        if (sd_bus_message_read(reply, "sdss", &text, &value, &step, &outcome) > 0)
            out += " " + std::string(text) + " " + number(value) + " " + step + " | " + outcome;
        else
            out += " unreadable reply";
    } else
        out += " unreadable reply";
    sd_bus_message_unref(reply);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    bool stayDumpable = false;
    bool useBus = true;
    bool useBroker = false;
    std::vector<std::string> libraries;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--stay-dumpable")
            stayDumpable = true;
        else if (argument == "--no-bus")
            useBus = false;
        else if (argument == "--broker")
            useBroker = true;
        else if (argument == "--load" && i + 1 < argc)
            libraries.emplace_back(argv[++i]);
    }
    // The hardened runtime the helper insists on (a set-group-id start gives
    // it already; --stay-dumpable undoes that).
    if (prctl(PR_SET_DUMPABLE, stayDumpable ? 1 : 0, 0, 0, 0) != 0) {
        std::perror("prctl");
        return 1;
    }
    for (const std::string& library : libraries) {
        if (!dlopen(library.c_str(), RTLD_NOW)) {
            std::cerr << dlerror() << '\n';
            return 1;
        }
    }

    // Set-group-id, as the application is installed: sd-bus would ignore
    // $DBUS_SYSTEM_BUS_ADDRESS, so the address is passed by hand.
    const char* variable = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string address =
        variable != nullptr && *variable != '\0' ? variable : "unix:path=/run/dbus/system_bus_socket";
    if (useBroker) {
        if (auto started = tavrix::HelperConnectionBroker::startIfSetGroupID(address); !started) {
            std::cerr << started.error() << '\n';
            return 1;
        }
    }
    sd_bus* bus = nullptr;
    if (useBus) {
        int r = sd_bus_new(&bus);
        if (const auto brokered = tavrix::HelperConnectionBroker::connectedSocketFor(address); brokered && r >= 0)
            r = *brokered < 0 ? *brokered : sd_bus_set_fd(bus, *brokered, *brokered);
        else if (r >= 0)
            r = sd_bus_set_address(bus, address.c_str());
        if (r >= 0)
            r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0)
            r = sd_bus_start(bus);
        if (r < 0) {
            std::cerr << "cannot connect to the system bus: " << -r << '\n';
            return 1;
        }
    }
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        if (line.empty())
            continue;
        if (line == "broker") {
            std::cout << "broker " << tavrix::HelperConnectionBroker::brokerProcess() << std::endl;
            continue;
        }
        if (line.starts_with("getenv ")) {
            const char* value = std::getenv(line.substr(7).c_str());
            std::cout << "getenv " << (value != nullptr ? value : "-") << std::endl;
            continue;
        }
        if (line == "socket") {
            const auto brokered = tavrix::HelperConnectionBroker::connectedSocketFor(address);
            if (brokered && *brokered >= 0)
                close(*brokered);
            std::cout << "socket "
                      << (!brokered               ? "no broker"
                                 : *brokered >= 0 ? "ok"
                                                  : std::strerror(-*brokered))
                      << std::endl;
            continue;
        }
        if (line == "leak") {
            for (int fd = 3; fd < 1024; ++fd)
                (void)fcntl(fd, F_SETFD, 0);
            std::cout << "leak" << std::endl;
            continue;
        }
        if (line.starts_with("spawn ") || line.starts_with("exec ")) {
            const bool replace = line.starts_with("exec ");
            const std::string program = line.substr(line.find(' ') + 1);
            std::cout.flush();
            const pid_t child = replace ? 0 : fork();
            if (child == 0) {
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
                std::cout << "error exec " << program << std::endl;
                _exit(127);
            }
            int status = 0;
            while (child > 0 && waitpid(child, &status, 0) < 0) {
            }
            std::cout << "spawned " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << std::endl;
            continue;
        }
        std::cout << (bus ? call(bus, line) : "no bus") << std::endl;
    }
    if (bus)
        sd_bus_flush_close_unref(bus);
    return 0;
}
