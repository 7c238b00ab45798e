// A stand-in for the desktop's notification service: owns
// org.freedesktop.Notifications on the bus at the given address, prints
// "ready" once it does, then one line per Notify call:
//   notify <app name>|<summary>|<body>|<urgency or ->
// and answers it with a fresh id. The other methods of the interface answer
// as a plain server would.
//
//   StandInNotifications ADDRESS

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Incremented before use, so the first notification gets id 1; the protocol does not allow 0.
std::uint32_t lastID = 0;

// The "urgency" hint (a byte), if the hints carry one; the message is left
// after the hints.
std::string urgencyOf(sd_bus_message* message)
{
    // Stays "-" when no urgency byte is found; "?" means the hints could not be read.
    std::string urgency = "-";
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
        return "?";
    // Each turn must consume one whole key and value pair, or leaving the entry would fail and the
    // next could not be entered.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(message, "s", &key) < 0)
            return "?";
        // Entering the variant as "y" succeeds only for a byte; an urgency of another type falls
        // through to the skip below.
        if (std::string(key) == "urgency" && sd_bus_message_enter_container(message, 'v', "y") > 0) {
            std::uint8_t value = 0;
            // to_string takes the byte as a number, so urgency 2 prints as "2" and not as a
            // control character.
            if (sd_bus_message_read(message, "y", &value) > 0)
                urgency = std::to_string(value);
            (void)sd_bus_message_exit_container(message);
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return "?";
        }
        (void)sd_bus_message_exit_container(message);
    }
    (void)sd_bus_message_exit_container(message);
    return urgency;
}

int notify(sd_bus_message* message, void*, sd_bus_error*)
{
    const char* application = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    int r = sd_bus_message_read(message, "susss", &application, &replaces, &icon, &summary, &body);
    if (r < 0)
        return r;
    // Arguments are read in order: the actions have to be skipped before the hints can be entered.
    if ((r = sd_bus_message_skip(message, "as")) < 0)
        return r;
    const std::string urgency = urgencyOf(message);
    std::printf("notify %s|%s|%s|%s\n", application, summary, body, urgency.c_str());
    // Standard output is fully buffered on a pipe. Flushing before the reply means the line is out
    // by the time the caller has its answer.
    std::fflush(stdout);
    return sd_bus_reply_method_return(message, "u", ++lastID);
}

int capabilities(sd_bus_message* message, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "as", 1, "body");
}

int serverInformation(sd_bus_message* message, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "ssss", "StandInNotifications", "Tavrix tests", "1", "1.2");
}

int closeNotification(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

// Each entry's signatures must match what its handler reads and replies with.
const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", serverInformation, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", closeNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: StandInNotifications ADDRESS\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, argv[1]);
    // Makes the connection introduce itself to the bus daemon, without which it could own no name.
    // It must be set before the start.
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0)
        r = sd_bus_start(bus);
    // The object is registered before the name is requested, so whoever sees the name appear can
    // already call it.
    if (r >= 0)
        r = sd_bus_add_object_vtable(
            bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", vtable, nullptr);
    // Without flags the request neither queues nor replaces: it fails if the name already has an
    // owner.
    if (r >= 0)
        r = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
    if (r < 0) {
        std::fprintf(stderr, "StandInNotifications: %s\n", std::to_string(-r).c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return 1;
        // Waits only when nothing was left to process; a positive result means there may be more
        // at once.
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
            return 1;
    }
}
