#pragma once

// What the fuzz targets share: a property check that fails loudly (libFuzzer
// keeps the input that broke it), and the project's own simulated machine.

#include "MachineProfile.h"
#include "SMCBridge/Simulation/SimulatedSMCDevice.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace tavrix::fuzz {

/// The simulator's two-fan laptop (370 keys), as shipped.
inline const SimulatedMachine& twoFanLaptop()
{
    static const SimulatedMachine machine = [] {
        auto loaded = simulator::loadMachineProfile(std::string(TAVRIX_SMC_PROFILES_DIR) + "/two-fan-laptop.json");
        if (!loaded) {
            std::fprintf(stderr, "fuzz: %s\n", loaded.error().c_str());
            std::abort();
        }
        return *loaded;
    }();
    return machine;
}

inline std::shared_ptr<SimulatedSMCDevice> freshDevice()
{
    auto device = SimulatedSMCDevice::create(twoFanLaptop());
    FUZZ_CHECK(device);
    return *device;
}

} // namespace tavrix::fuzz
