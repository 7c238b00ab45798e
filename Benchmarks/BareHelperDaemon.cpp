// The floor for the running helper's CPU figures: a bare sd-event process
// that owns the helper's bus name and answers the same six methods at once,
// with fixed replies and no SMC, no peer check and no watchdog. Started in
// the helper's place (the application drives it as it drives the helper),
// it shows what the loop, the bus and its wake-ups cost on their own.
//
//   BareHelperDaemon   (on the system bus; DBUS_SYSTEM_BUS_ADDRESS for a private one)
//
// Any argument (the helper's other modes) ends it at once.
#include "SMCBridge/Common/TavrixConstants.h"
#include "SMCBridge/Protocol/TavrixHelperProtocol.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace {

using tavrix::TavrixConstants;
using tavrix::TavrixHelperProtocol;

int onPingHeartbeat(sd_bus_message* message, void*, sd_bus_error*)
{
    static const std::string text = TavrixConstants::heartbeatReply(TavrixConstants::helperBuildVersion);
    return sd_bus_reply_method_return(message, "bs", 1, text.c_str());
}

int onApplyFanTarget(sd_bus_message* message, void*, sd_bus_error*)
{
    std::int64_t fanIndex = 0;
    double rpm = 0;
    double acousticCeiling = 0;
    const int r = sd_bus_message_read(message, "xdd", &fanIndex, &rpm, &acousticCeiling);
    return r < 0 ? r : sd_bus_reply_method_return(message, "bdas", 1, rpm, 0);
}

int onRestoreAutomaticControl(sd_bus_message* message, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "bas", 1, 0);
}

int onRunReadinessSelfTest(sd_bus_message* message, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "bxbbbs", 1, std::int64_t{2}, 0, 1, 1, "Bare helper: no SMC.");
}

int onQueryHealthStatus(sd_bus_message* message, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "bbs", 1, 1, "Manual profile active");
}

int onTerminateForUpgrade(sd_bus_message* message, void*, sd_bus_error*)
{
    const int r = sd_bus_reply_method_return(message, "b", 1);
    (void)sd_event_exit(sd_bus_get_event(sd_bus_message_get_bus(message)), 0);
    return r;
}

constexpr std::uint64_t callable = SD_BUS_VTABLE_UNPRIVILEGED;

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("PingHeartbeat", "", "bs", onPingHeartbeat, callable),
    SD_BUS_METHOD("ApplyFanTarget", "xdd", "bdas", onApplyFanTarget, callable),
    SD_BUS_METHOD("RestoreAutomaticControl", "", "bas", onRestoreAutomaticControl, callable),
    SD_BUS_METHOD("RunReadinessSelfTest", "", "bxbbbs", onRunReadinessSelfTest, callable),
    SD_BUS_METHOD("QueryHealthStatus", "", "bbs", onQueryHealthStatus, callable),
    SD_BUS_METHOD("TerminateForUpgrade", "", "b", onTerminateForUpgrade, callable),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char**)
{
    // The helper's other modes (--restore-automatic-control, which the unit
    // runs after the helper ends, and the probes): no SMC, nothing to do.
    if (argc > 1)
        return 0;

    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    sigprocmask(SIG_BLOCK, &termination, nullptr);

    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (sd_event_default(&event) < 0 || sd_bus_open_system(&bus) < 0
        || sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0) {
        std::fprintf(stderr, "BareHelperDaemon: no system bus\n");
        return 1;
    }
    (void)sd_bus_set_exit_on_disconnect(bus, 1);                          // as the helper: no bus, nothing to answer
    (void)sd_event_add_signal(event, nullptr, SIGTERM, nullptr, nullptr); // NULL handler: exit the loop
    (void)sd_event_add_signal(event, nullptr, SIGINT, nullptr, nullptr);
    const std::string path(TavrixHelperProtocol::objectPath);
    const std::string interface(TavrixHelperProtocol::interfaceName);
    const std::string name(TavrixHelperProtocol::busName);
    if (sd_bus_add_object_vtable(bus, nullptr, path.c_str(), interface.c_str(), vtable, nullptr) < 0
        || sd_bus_request_name(bus, name.c_str(), 0) < 0) {
        std::fprintf(stderr, "BareHelperDaemon: cannot publish %s\n", name.c_str());
        return 1;
    }
    const int status = sd_event_loop(event);
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    return status < 0 ? 1 : 0;
}
