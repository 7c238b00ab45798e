#pragma once
// What the stand-in bus services share: connect to a private bus, export one
// object, own one well-known name, and serve calls until the bus goes away
// or `stop` turns true.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

struct FakeBusObject {
    const char* path;
    const char* interface;
    const sd_bus_vtable* vtable;
    void* userdata;
    const char* name;
};

// 0 once the service has stopped; 1, with a message naming `program`, when
// it could not start. `onConnected`, when given, runs once the name is owned
// (to add matches); a negative result stops the service.
inline int serveOnBus(const char* program, const char* address, const FakeBusObject& object, const bool* stop = nullptr,
    int (*onConnected)(sd_bus*, void*) = nullptr)
{
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, address);
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0)
        r = sd_bus_start(bus);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, object.path, object.interface, object.vtable, object.userdata);
    if (r >= 0)
        r = sd_bus_request_name(bus, object.name, 0);
    if (r >= 0 && onConnected != nullptr)
        r = onConnected(bus, object.userdata);
    if (r < 0) {
        std::fprintf(stderr, "%s: %s\n", program, std::strerror(-r));
        sd_bus_unref(bus);
        return 1;
    }
    while (stop == nullptr || !*stop) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0)
            break;
        if (r > 0)
            continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0)
            break;
    }
    sd_bus_flush(bus);
    sd_bus_unref(bus);
    return 0;
}
