// A stand-in for systemd's manager on a private bus: it owns
// org.freedesktop.systemd1, keeps the unit file states it is started with,
// changes them as systemd would on enable/disable, and appends every call
// to a log ("EnableUnitFiles app.tavrix.helper.service interactive=1").
//
//   FakeSystemd --address ADDRESS --log FILE [--unit NAME=STATE]…
//               [--unit-file PATH]… [--deny]
//
// --deny answers every change with polkit's refusal.
//
// --unit-file reads a service's BusName= and ExecStopPost= lines. Whenever
// a process takes that bus name it counts as the service's main process;
// when it has ended (however: a SIGKILL, a crash, an orderly exit), the
// ExecStopPost commands run in order, with the environment the process was
// started with, as systemd runs them. Prefixes ("-", "@", "+", "!", ":")
// are dropped and arguments split at blanks; no quoting.
#include "FakeBusService.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Manager;

struct Service {
    Manager* manager = nullptr;
    std::string unitFile;
    std::string busName;
    std::vector<std::string> execStopPost;
    pid_t mainPid = 0;
    int pidfd = -1;
    std::vector<std::string> environment;
};

struct Manager {
    std::map<std::string, std::string> states;
    bool deny = false;
    std::FILE* log = nullptr;
    std::vector<std::unique_ptr<Service>> services;
};

void logLine(Manager& manager, const std::string& line)
{
    std::fprintf(manager.log, "%s\n", line.c_str());
    std::fflush(manager.log);
}

bool readUnitFile(const std::string& path, Service& service)
{
    std::ifstream in(path);
    if (!in)
        return false;
    service.unitFile = path;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "BusName")
            service.busName = value;
        else if (key == "ExecStopPost")
            service.execStopPost.push_back(value);
    }
    return !service.busName.empty();
}

std::vector<std::string> splitCommand(std::string command)
{
    command.erase(0, command.find_first_not_of("-@+!:"));
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::vector<std::string> readEnvironment(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> environment;
    for (std::string entry; std::getline(in, entry, '\0');)
        environment.push_back(entry);
    return environment;
}

int runCommand(const std::vector<std::string>& words, const std::vector<std::string>& environment)
{
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void watchOwner(sd_bus* bus, Service& service)
{
    sd_bus_creds* creds = nullptr;
    pid_t pid = 0;
    if (sd_bus_get_name_creds(bus, service.busName.c_str(), SD_BUS_CREDS_PID, &creds) < 0
        || sd_bus_creds_get_pid(creds, &pid) < 0) {
        sd_bus_creds_unref(creds);
        return;
    }
    sd_bus_creds_unref(creds);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return;
    if (service.pidfd >= 0)
        ::close(service.pidfd);
    service.mainPid = pid;
    service.pidfd = pidfd;
    service.environment = readEnvironment(pid);
    logLine(*service.manager, "MainPID " + service.busName + " " + std::to_string(pid));
}

void serviceEnded(Service& service)
{
    // The name goes when the connection closes, which may be a moment
    // before the process is gone.
    pollfd ended{service.pidfd, POLLIN, 0};
    while (::poll(&ended, 1, 10'000) < 0 && errno == EINTR) {
    }
    ::close(service.pidfd);
    service.pidfd = -1;
    for (const std::string& command : service.execStopPost) {
        const int status = runCommand(splitCommand(command), service.environment);
        logLine(*service.manager, "ExecStopPost " + command + " status=" + std::to_string(status));
    }
    service.mainPid = 0;
}

int nameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& service = *static_cast<Service*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || service.busName != name)
        return 0;
    if (oldOwner[0] != '\0' && service.pidfd >= 0)
        serviceEnded(service);
    if (newOwner[0] != '\0')
        watchOwner(sd_bus_message_get_bus(m), service);
    return 0;
}

int watchServices(sd_bus* bus, void* userdata)
{
    auto& manager = *static_cast<Manager*>(userdata);
    for (auto& service : manager.services) {
        int r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameOwnerChanged", nameOwnerChanged, service.get());
        if (r < 0)
            return r;
        watchOwner(bus, *service); // a service that already runs
    }
    return 0;
}

void record(Manager& manager, sd_bus_message* m, const std::string& what)
{
    std::fprintf(
        manager.log, "%s interactive=%d\n", what.c_str(), sd_bus_message_get_allow_interactive_authorization(m));
    std::fflush(manager.log);
}

int denied(sd_bus_error* error)
{
    return sd_bus_error_set(
        error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", "Interactive authentication required.");
}

int getUnitFileState(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& manager = *static_cast<Manager*>(userdata);
    const char* name = nullptr;
    if (int r = sd_bus_message_read(m, "s", &name); r < 0)
        return r;
    record(manager, m, std::string("GetUnitFileState ") + name);
    const auto it = manager.states.find(name);
    if (it == manager.states.end())
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.FileNotFound", "No such file or directory");
    return sd_bus_reply_method_return(m, "s", it->second.c_str());
}

// Reads the "as" of EnableUnitFiles/DisableUnitFiles; only one file is ever
// passed by the application.
int readOneFile(sd_bus_message* m, std::string& file)
{
    char** files = nullptr;
    int r = sd_bus_message_read_strv(m, &files);
    if (r < 0)
        return r;
    for (char** f = files; f != nullptr && *f != nullptr; ++f) {
        if (file.empty())
            file = *f;
        else
            file += std::string(",") + *f;
        std::free(*f);
    }
    std::free(files);
    return 0;
}

// As systemd, which announces every change of unit files to subscribers.
void announceUnitFilesChanged(sd_bus_message* m)
{
    // A lost announcement shows as a test that waits in vain.
    (void)sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
        "UnitFilesChanged", "");
}

// Subscribing is not logged: only the calls that read or change state are.
int subscribe(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int enableUnitFiles(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& manager = *static_cast<Manager*>(userdata);
    std::string file;
    int runtime = 0, force = 0;
    if (int r = readOneFile(m, file); r < 0)
        return r;
    if (int r = sd_bus_message_read(m, "bb", &runtime, &force); r < 0)
        return r;
    record(manager, m,
        "EnableUnitFiles " + file + " runtime=" + std::to_string(runtime) + " force=" + std::to_string(force));
    if (manager.deny)
        return denied(error);
    const auto it = manager.states.find(file);
    if (it == manager.states.end())
        return sd_bus_error_set(
            error, "org.freedesktop.DBus.Error.FileNotFound", ("Unit file " + file + " does not exist.").c_str());
    if (it->second == "masked")
        return sd_bus_error_set(
            error, "org.freedesktop.systemd1.UnitMasked", ("Unit file " + file + " is masked.").c_str());
    it->second = "enabled";
    announceUnitFilesChanged(m);
    return sd_bus_reply_method_return(m, "ba(sss)", 1, 1, "symlink",
        ("/etc/systemd/system/multi-user.target.wants/" + file).c_str(), ("/usr/lib/systemd/system/" + file).c_str());
}

// DisableUnitFiles and UnmaskUnitFiles: one file and the runtime flag in,
// the unit's state moved from any of `from` to `to`.
int changeUnitFile(sd_bus_message* m, void* userdata, sd_bus_error* error, const char* verb,
    std::initializer_list<std::string_view> from, const char* to)
{
    auto& manager = *static_cast<Manager*>(userdata);
    std::string file;
    int runtime = 0;
    if (int r = readOneFile(m, file); r < 0)
        return r;
    if (int r = sd_bus_message_read(m, "b", &runtime); r < 0)
        return r;
    record(manager, m, std::string(verb) + " " + file + " runtime=" + std::to_string(runtime));
    if (manager.deny)
        return denied(error);
    const auto it = manager.states.find(file);
    if (it != manager.states.end() && std::find(from.begin(), from.end(), it->second) != from.end())
        it->second = to;
    announceUnitFilesChanged(m);
    return sd_bus_reply_method_return(m, "a(sss)", 0);
}

int disableUnitFiles(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    return changeUnitFile(m, userdata, error, "DisableUnitFiles", {"enabled"}, "disabled");
}

int unmaskUnitFiles(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    return changeUnitFile(m, userdata, error, "UnmaskUnitFiles", {"masked", "masked-runtime"}, "disabled");
}

int reload(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& manager = *static_cast<Manager*>(userdata);
    record(manager, m, "Reload");
    if (manager.deny)
        return denied(error);
    return sd_bus_reply_method_return(m, "");
}

int startOrStop(sd_bus_message* m, void* userdata, sd_bus_error* error, const char* verb)
{
    auto& manager = *static_cast<Manager*>(userdata);
    const char* name = nullptr;
    const char* mode = nullptr;
    if (int r = sd_bus_message_read(m, "ss", &name, &mode); r < 0)
        return r;
    record(manager, m, std::string(verb) + " " + name + " " + mode);
    if (manager.deny)
        return denied(error);
    const auto it = manager.states.find(name);
    if (it == manager.states.end())
        return sd_bus_error_set(
            error, "org.freedesktop.systemd1.NoSuchUnit", (std::string("Unit ") + name + " not found.").c_str());
    if (it->second == "masked")
        return sd_bus_error_set(
            error, "org.freedesktop.systemd1.UnitMasked", (std::string("Unit ") + name + " is masked.").c_str());
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
}

int startUnit(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    return startOrStop(m, userdata, error, "StartUnit");
}

int stopUnit(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    return startOrStop(m, userdata, error, "StopUnit");
}

const sd_bus_vtable managerVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetUnitFileState", "s", "s", getUnitFileState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", enableUnitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", disableUnitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnmaskUnitFiles", "asb", "a(sss)", unmaskUnitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reload", "", "", reload, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", startUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", stopUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Subscribe", "", "", subscribe, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("UnitFilesChanged", "", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    Manager manager;
    const char* address = nullptr;
    const char* logPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else if (arg == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (arg == "--unit" && i + 1 < argc) {
            const std::string unit = argv[++i];
            const auto eq = unit.find('=');
            manager.states[unit.substr(0, eq)] = eq == std::string::npos ? "" : unit.substr(eq + 1);
        } else if (arg == "--unit-file" && i + 1 < argc) {
            auto service = std::make_unique<Service>();
            service->manager = &manager;
            if (!readUnitFile(argv[++i], *service)) {
                std::fprintf(stderr, "FakeSystemd: cannot read a BusName= from %s\n", argv[i]);
                return 2;
            }
            manager.services.push_back(std::move(service));
        } else if (arg == "--deny") {
            manager.deny = true;
        } else {
            std::fprintf(stderr, "FakeSystemd: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (address == nullptr || logPath == nullptr) {
        std::fprintf(stderr, "FakeSystemd: --address and --log are required\n");
        return 2;
    }
    manager.log = std::fopen(logPath, "a");
    if (manager.log == nullptr)
        return 1;

    return serveOnBus("FakeSystemd", address,
        {"/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", managerVTable, &manager,
            "org.freedesktop.systemd1"},
        nullptr, watchServices);
}
