#include "PrivateSystemBus.h"

#include <systemd/sd-bus.h>

namespace tavrix::testing {

PrivateSystemBus::PrivateSystemBus()
    : TestBus(TestBusRules{
        R"(<allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.systemd1.Manager"/>)"
        R"(<allow send_destination="org.freedesktop.login1"/>)",
        R"(<allow own="org.freedesktop.systemd1"/><allow own="org.freedesktop.login1"/>)"
        R"(<allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>)",
        false})
{ }

bool PrivateSystemBus::nameHasOwner(const std::string& name) const
{
    sd_bus* bus = nullptr;
    int owned = 0;
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address().c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0
        && sd_bus_start(bus) >= 0) {
        sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", &error, &reply, "s", name.c_str())
            >= 0)
            (void)sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    sd_bus_flush_close_unref(bus);
    return owned != 0;
}

} // namespace tavrix::testing
