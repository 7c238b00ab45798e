// A stand-in for logind's manager on a private bus: it owns
// org.freedesktop.login1 and offers the LidClosed property. Tests close or
// open the lid with SetLidClosed (not logind's; logind, like this fake,
// announces no change of LidClosed).
//
//   FakeLogind --address ADDRESS --lid-closed true|false
#include "FakeBusService.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int lidClosed(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    const int closed = *static_cast<bool*>(userdata) ? 1 : 0;
    return sd_bus_message_append(reply, "b", closed);
}

int setLidClosed(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    int closed = 0;
    if (int r = sd_bus_message_read(m, "b", &closed); r < 0)
        return r;
    *static_cast<bool*>(userdata) = closed != 0;
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable managerVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LidClosed", "b", lidClosed, 0, 0),
    SD_BUS_METHOD("SetLidClosed", "b", "", setLidClosed, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    const char* address = nullptr;
    bool closed = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--address")
            address = argv[i + 1];
        else if (arg == "--lid-closed")
            closed = std::string(argv[i + 1]) == "true";
    }
    if (address == nullptr) {
        std::fprintf(stderr, "FakeLogind: --address is required\n");
        return 2;
    }
    return serveOnBus("FakeLogind", address,
        {"/org/freedesktop/login1", "org.freedesktop.login1.Manager", managerVTable, &closed,
            "org.freedesktop.login1"});
}
