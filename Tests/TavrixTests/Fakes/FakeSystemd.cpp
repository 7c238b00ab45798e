// A stand-in for systemd's manager on a private bus: it owns
// org.freedesktop.systemd1, keeps the unit file states it is started with,
// changes them as systemd would on enable/disable, and appends every call
// to a log ("EnableUnitFiles app.tavrix.helper.service interactive=1").
//
//   FakeSystemd --address ADDRESS --log FILE [--unit NAME=STATE]… [--deny]
//
// --deny answers every change with polkit's refusal.
#include "FakeBusService.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

struct Manager {
    std::map<std::string, std::string> states;
    bool deny = false;
    std::FILE* log = nullptr;
};

void record(Manager& manager, sd_bus_message* m, const std::string& what)
{
    std::fprintf(manager.log, "%s interactive=%d\n", what.c_str(), sd_bus_message_get_allow_interactive_authorization(m));
    std::fflush(manager.log);
}

int denied(sd_bus_error* error)
{
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                            "Interactive authentication required.");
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

int enableUnitFiles(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& manager = *static_cast<Manager*>(userdata);
    std::string file;
    int runtime = 0, force = 0;
    if (int r = readOneFile(m, file); r < 0)
        return r;
    if (int r = sd_bus_message_read(m, "bb", &runtime, &force); r < 0)
        return r;
    record(manager, m, "EnableUnitFiles " + file + " runtime=" + std::to_string(runtime) + " force=" + std::to_string(force));
    if (manager.deny)
        return denied(error);
    const auto it = manager.states.find(file);
    if (it == manager.states.end())
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.FileNotFound", ("Unit file " + file + " does not exist.").c_str());
    if (it->second == "masked")
        return sd_bus_error_set(error, "org.freedesktop.systemd1.UnitMasked", ("Unit file " + file + " is masked.").c_str());
    it->second = "enabled";
    return sd_bus_reply_method_return(m, "ba(sss)", 1, 1, "symlink", ("/etc/systemd/system/multi-user.target.wants/" + file).c_str(),
                                      ("/usr/lib/systemd/system/" + file).c_str());
}

int disableUnitFiles(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& manager = *static_cast<Manager*>(userdata);
    std::string file;
    int runtime = 0;
    if (int r = readOneFile(m, file); r < 0)
        return r;
    if (int r = sd_bus_message_read(m, "b", &runtime); r < 0)
        return r;
    record(manager, m, "DisableUnitFiles " + file + " runtime=" + std::to_string(runtime));
    if (manager.deny)
        return denied(error);
    const auto it = manager.states.find(file);
    if (it != manager.states.end() && it->second == "enabled")
        it->second = "disabled";
    return sd_bus_reply_method_return(m, "a(sss)", 0);
}

int unmaskUnitFiles(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& manager = *static_cast<Manager*>(userdata);
    std::string file;
    int runtime = 0;
    if (int r = readOneFile(m, file); r < 0)
        return r;
    if (int r = sd_bus_message_read(m, "b", &runtime); r < 0)
        return r;
    record(manager, m, "UnmaskUnitFiles " + file + " runtime=" + std::to_string(runtime));
    if (manager.deny)
        return denied(error);
    const auto it = manager.states.find(file);
    if (it != manager.states.end() && (it->second == "masked" || it->second == "masked-runtime"))
        it->second = "disabled";
    return sd_bus_reply_method_return(m, "a(sss)", 0);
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
        return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", (std::string("Unit ") + name + " not found.").c_str());
    if (it->second == "masked")
        return sd_bus_error_set(error, "org.freedesktop.systemd1.UnitMasked", (std::string("Unit ") + name + " is masked.").c_str());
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
        {"/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", managerVTable, &manager, "org.freedesktop.systemd1"});
}
