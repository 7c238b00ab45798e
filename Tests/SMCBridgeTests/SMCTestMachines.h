#pragma once

// Small simulated machines for the SMC tests, and a rig that puts a live
// driver in front of one.

#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Keys/SMCCodec.h"
#include "SMCBridge/Simulation/InProcessSMCUserClient.h"
#include "SMCBridge/Simulation/SimulatedSMCDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::testing {

inline SimulatedMachine laptopMachine(int fans = 2)
{
    SimulatedMachine machine;
    machine.name = "test laptop";
    for (int i = 0; i < fans; ++i)
        machine.fans.push_back(SimulatedFan{1200, 5800, 1500, 1000});
    machine.sensors = {
        {SMCKey("Ts0P"), SimulatedSensorPlacement::surface, 0},
        {SMCKey("TB0T"), SimulatedSensorPlacement::surface, 1},
        {SMCKey("Tp09"), SimulatedSensorPlacement::soc, 0},
        {SMCKey("Tp0T"), SimulatedSensorPlacement::soc, 4},
    };
    // A few keys that are not temperatures, so enumeration has to filter.
    machine.otherKeys = {
        SimulatedKey{SMCKey("BNum"), smcTypeCode("ui8 "), 1, {1}, SMCKeyAccess::readOnly()},
        SimulatedKey{SMCKey("PSTR"), smcTypeCode("flt "), 4, {0, 0, 0x20, 0x41}, SMCKeyAccess::readOnly()},
    };
    return machine;
}

inline SimulatedMachine machineWithSensors(std::initializer_list<const char*> keys, int fans = 2)
{
    SimulatedMachine machine = laptopMachine(fans);
    machine.sensors.clear();
    for (const char* key : keys) {
        const bool surface = key[1] == 's' || std::string(key) == "TB0T";
        machine.sensors.push_back(
            {SMCKey(key), surface ? SimulatedSensorPlacement::surface : SimulatedSensorPlacement::soc, 0});
    }
    return machine;
}

inline std::shared_ptr<SimulatedSMCDevice> makeDevice(SimulatedMachine machine)
{
    auto device = SimulatedSMCDevice::create(std::move(machine));
    EXPECT_TRUE(device) << (device ? "" : device.error());
    return std::move(device).value();
}

// A device, a recording in-process user client and a live driver on it.
struct LiveRig {
    explicit LiveRig(SimulatedMachine machine = laptopMachine(), bool writes = true)
        : device(makeDevice(std::move(machine)))
        , client(std::make_shared<InProcessSMCUserClient>(device, true))
        , driver(std::make_unique<LiveSMCDriver>(SMCUserClientSettings::userClient(client), writes))
    { }

    void setFaults(const std::function<void(SimulatedSMCFaults&)>& change)
    {
        SimulatedSMCFaults faults = device->faults();
        change(faults);
        device->setFaults(faults);
    }

    // Recorded requests of one command, optionally for one key only.
    std::vector<SMCKeyData_t> requests(SMCCommand command, const char* key = nullptr) const
    {
        std::vector<SMCKeyData_t> out;
        for (const SMCExchangeRecord& exchange : client->exchanges())
            if (exchange.request.command == static_cast<std::uint8_t>(command)
                && (key == nullptr || exchange.request.key == SMCKey(key).rawValue()))
                out.push_back(exchange.request);
        return out;
    }

    // Keys of the recorded requests of one command, in order.
    std::vector<std::string> requestedKeys(SMCCommand command) const
    {
        std::vector<std::string> out;
        for (const SMCKeyData_t& request : requests(command))
            out.emplace_back(SMCKey::fromRawValue(request.key).description());
        return out;
    }

    std::shared_ptr<SimulatedSMCDevice> device;
    std::shared_ptr<InProcessSMCUserClient> client;
    std::unique_ptr<LiveSMCDriver> driver;
};

inline std::vector<std::string> keyTexts(const std::vector<SMCKey>& keys)
{
    std::vector<std::string> out;
    for (const SMCKey& key : keys)
        out.emplace_back(key.description());
    return out;
}

} // namespace tavrix::testing
