// One caller of the helper for the benchmarks: connects to the bus named on
// its command line, then for each line it reads calls PingHeartbeat once and
// writes one line: "ok", or "error NAME". Not a benchmark itself; the
// benchmarks start many of these as another user (see HelperBenchmarks).
#include "SMCBridge/Protocol/TavrixHelperProtocol.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <systemd/sd-bus.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: HelperBusCaller BUS_ADDRESS\n";
        return 2;
    }
    using Protocol = tavrix::TavrixHelperProtocol;
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, argv[1]);
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0)
        r = sd_bus_start(bus);
    if (r < 0) {
        std::cerr << "cannot connect to " << argv[1] << ": " << -r << '\n';
        return 1;
    }
    std::cout << "ready" << std::endl;
    const std::string name(Protocol::busName);
    const std::string path(Protocol::objectPath);
    const std::string interface(Protocol::interfaceName);
    for (std::string line; std::getline(std::cin, line);) {
        sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
        sd_bus_message* reply = nullptr;
        r = sd_bus_call_method(bus, name.c_str(), path.c_str(), interface.c_str(), "PingHeartbeat", &error, &reply, "");
        std::cout << (r >= 0 ? std::string("ok") : "error " + std::string(error.name ? error.name : "local"))
                  << std::endl;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
