#include "SMCTestMachines.h"

#include "SMCBridge/Keys/SMCCodec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrix {
namespace {

using testing::laptopMachine;
using testing::makeDevice;

SMCKeyData_t request(SMCCommand command, const char* key, std::uint32_t size = 0)
{
    SMCKeyData_t record;
    record.key = SMCKey(key).rawValue();
    record.dataSize = size;
    record.command = static_cast<std::uint8_t>(command);
    return record;
}

std::uint8_t resultOf(SimulatedSMCDevice& device, SMCConnectionHandle connection, const SMCKeyData_t& r)
{
    auto reply = device.exchange(connection, r);
    EXPECT_TRUE(reply);
    return reply ? reply->result : 255;
}

TEST(SimulatedSMCDeviceTest, RejectsUnusableMachines)
{
    struct Case {
        const char* name;
        std::function<void(SimulatedMachine&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"bounds", [](SimulatedMachine& m) { m.fans[0].minRPM = 6000; }, "fan 0: needs 0 < minRPM < maxRPM"},
        {"zero minimum", [](SimulatedMachine& m) { m.fans[1].minRPM = 0; }, "fan 1: needs 0 < minRPM < maxRPM"},
        {"eleven fans", [](SimulatedMachine& m) { m.fans.resize(11, m.fans[0]); }, "a machine has at most 10 fans"},
        {"time step", [](SimulatedMachine& m) { m.timeStepSeconds = 0; }, "timeStepSeconds must be a positive number"},
        {"duplicate",
            [](SimulatedMachine& m) {
                m.otherKeys.push_back(SimulatedKey{SMCKey("Ts0P"), smcTypeCode("flt "), 4, {0, 0, 0, 0}, {}});
            },
            "key Ts0P appears twice"},
        {"value size",
            [](SimulatedMachine& m) {
                m.otherKeys[0].value = {1, 2};
            },
            "key BNum: value has 2 bytes, size says 1"},
        {"curve", [](SimulatedMachine& m) { m.firmware.curveFullCelsius = 10; },
            "firmware curve needs curveStartCelsius < curveFullCelsius"},
    };
    for (const Case& c : cases) {
        SimulatedMachine machine = laptopMachine();
        c.change(machine);
        auto device = SimulatedSMCDevice::create(machine);
        ASSERT_FALSE(device) << c.name;
        EXPECT_EQ(device.error(), c.message) << c.name;
    }
}

TEST(SimulatedSMCDeviceTest, AnswersWithTheSMCResultCodes)
{
    SimulatedMachine machine = laptopMachine();
    machine.otherKeys.push_back(SimulatedKey{SMCKey("WOnl"), smcTypeCode("ui8 "), 1, {0}, SMCKeyAccess::writeOnly()});
    auto device = makeDevice(machine);
    const SMCConnectionHandle c = device->openConnection();

    EXPECT_EQ(resultOf(*device, c, request(SMCCommand::readValue, "ZZZZ", 4)), SMCResultCode::keyNotFound);
    EXPECT_EQ(resultOf(*device, c, request(SMCCommand::keyInformation, "ZZZZ")), SMCResultCode::keyNotFound);
    EXPECT_EQ(resultOf(*device, c, request(SMCCommand::writeValue, "ZZZZ", 1)), SMCResultCode::keyNotFound);
    EXPECT_EQ(resultOf(*device, c, request(SMCCommand::readValue, "WOnl", 1)), SMCResultCode::keyNotReadable);
    EXPECT_EQ(resultOf(*device, c, request(SMCCommand::writeValue, "F0Ac", 4)), SMCResultCode::keyNotWritable);
    EXPECT_EQ(resultOf(*device, c, request(SMCCommand::readValue, "F0Ac", 2)), SMCResultCode::keySizeMismatch);
    EXPECT_EQ(resultOf(*device, c, request(static_cast<SMCCommand>(7), "F0Ac", 4)), SMCResultCode::badArgument);
    SMCKeyData_t beyond = request(SMCCommand::keyAtIndex, "");
    beyond.index = static_cast<std::uint32_t>(device->state().keyCount);
    EXPECT_EQ(resultOf(*device, c, beyond), SMCResultCode::keyIndexOutOfRange);

    auto info = device->exchange(c, request(SMCCommand::keyInformation, "FS! "));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->result, 0);
    EXPECT_EQ(info->dataSize, 2u);
    EXPECT_EQ(info->dataType, SMCKey("ui16").rawValue());

    auto count = device->exchange(c, request(SMCCommand::readValue, "#KEY", 4));
    ASSERT_TRUE(count);
    EXPECT_EQ(SMCCodec::decodeUInt32(count->payload).value(), device->state().keyCount);
}

TEST(SimulatedSMCDeviceTest, SleepInvalidatesOnlyConnectionsOpenedBeforeIt)
{
    auto device = makeDevice(laptopMachine());
    const SMCConnectionHandle before = device->openConnection();
    device->simulateSleep();
    const SMCConnectionHandle after = device->openConnection();
    EXPECT_EQ(device->exchange(before, request(SMCCommand::keyInformation, "F0Ac")).error(), SMCIOReturn::notOpen);
    EXPECT_EQ(device->exchange(before, request(SMCCommand::keyInformation, "F0Ac")).error(), SMCIOReturn::notOpen);
    EXPECT_TRUE(device->exchange(after, request(SMCCommand::keyInformation, "F0Ac")));
    device->closeConnection(after);
    EXPECT_EQ(device->exchange(after, request(SMCCommand::keyInformation, "F0Ac")).error(), SMCIOReturn::notOpen);
    EXPECT_EQ(device->state().sleeps, 1);
}

TEST(SimulatedSMCDeviceTest, ReadOnlyConnectionsMayNotWrite)
{
    auto device = makeDevice(laptopMachine());
    const SMCConnectionHandle reader = device->openConnection(false);
    SMCKeyData_t write = request(SMCCommand::writeValue, "Ftst", 1);
    write.payload[0] = 1;
    EXPECT_EQ(device->exchange(reader, write).error(), SMCIOReturn::notPrivileged);
    EXPECT_FALSE(device->state().diagnosticUnlock);
}

TEST(SimulatedSMCDeviceTest, AccessDeniedCountRefillsOnEachReturnToAutomatic)
{
    auto device = makeDevice(laptopMachine());
    SimulatedSMCFaults faults;
    faults.accessDeniedWrites = 1;
    device->setFaults(faults);
    const SMCConnectionHandle c = device->openConnection();
    SMCKeyData_t mode = request(SMCCommand::writeValue, "F0Md", 1);
    mode.payload[0] = 1;
    SMCKeyData_t unlock = request(SMCCommand::writeValue, "Ftst", 1);
    unlock.payload[0] = 1;
    SMCKeyData_t lock = request(SMCCommand::writeValue, "Ftst", 1);

    EXPECT_EQ(resultOf(*device, c, unlock), 0) << "the unlock itself is not refused";
    EXPECT_EQ(resultOf(*device, c, mode), SMCResultCode::accessDenied);
    EXPECT_EQ(resultOf(*device, c, mode), 0);
    EXPECT_EQ(resultOf(*device, c, lock), 0);
    EXPECT_EQ(resultOf(*device, c, unlock), 0);
    EXPECT_EQ(resultOf(*device, c, mode), SMCResultCode::accessDenied) << "after the unlock was cleared";
    EXPECT_EQ(resultOf(*device, c, mode), 0);
    device->simulateSleep();
    const SMCConnectionHandle fresh = device->openConnection();
    EXPECT_EQ(resultOf(*device, fresh, mode), SMCResultCode::accessDenied) << "after sleep";
}

TEST(SimulatedSMCDeviceTest, AnyRecordGetsAnAnswerAndLeavesTheTableWhole)
{
    // Random records, with commands and keys biased towards the real ones so
    // that writes land: whatever comes, the device answers and stays sound.
    auto device = makeDevice(laptopMachine());
    device->setKey(SimulatedKey{
        SMCKey("Big!"), smcTypeCode("flt "), 40, std::vector<std::uint8_t>(40, 1), SMCKeyAccess::readWrite()});
    const std::size_t keys = device->state().keyCount;
    const SMCConnectionHandle c = device->openConnection();
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const char* known[] = {"F0Md", "F1Tg", "FS! ", "Ftst", "#KEY", "FNum", "Big!", "Ts0P", "ZZZZ"};
    for (int i = 0; i < 20000; ++i) {
        SMCKeyData_t::Bytes bytes{};
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(next());
        SMCKeyData_t record = SMCKeyData_t::fromBytes(bytes);
        if (next() % 2 == 0)
            record.command = static_cast<std::uint8_t>(5 + next() % 5);
        if (next() % 2 == 0)
            record.key = SMCKey(known[next() % std::size(known)]).rawValue();
        if (next() % 2 == 0)
            record.dataSize = static_cast<std::uint32_t>(next() % 41);
        auto reply = device->exchange(c, record);
        ASSERT_TRUE(reply);
        if (i % 1000 == 0)
            device->step();
    }
    const SimulatedSMCState state = device->state();
    EXPECT_EQ(state.keyCount, keys);
    for (const SimulatedFanState& fan : state.fans) {
        EXPECT_TRUE(std::isfinite(fan.actualRPM));
        EXPECT_GE(fan.actualRPM, 0);
    }
}

// --- physics --------------------------------------------------------------

void driveFan(SimulatedSMCDevice& device, int fan, float rpm)
{
    const SMCConnectionHandle c = device.openConnection();
    SMCKeyData_t mode = request(SMCCommand::writeValue, SMCKey::fanMode(fan).description().data(), 1);
    mode.key = SMCKey::fanMode(fan).rawValue();
    mode.payload[0] = 1;
    ASSERT_EQ(resultOf(device, c, mode), 0);
    SMCKeyData_t target = request(SMCCommand::writeValue, "", 4);
    target.key = SMCKey::fanTargetRPM(fan).rawValue();
    auto bytes = SMCCodec::encodeFloat(rpm, SMCDataType::flt).value();
    std::copy(bytes.begin(), bytes.end(), target.payload.begin());
    ASSERT_EQ(resultOf(device, c, target), 0);
    device.closeConnection(c);
}

TEST(SimulatedSMCDevicePhysicsTest, TheSameStepsGiveTheSameTrajectory)
{
    auto a = makeDevice(laptopMachine());
    auto b = makeDevice(laptopMachine());
    for (auto& device : {a, b}) {
        device->setLoadPercent(80);
        driveFan(*device, 1, 4000);
    }
    a->step(600);
    for (int i = 0; i < 600; ++i)
        b->step();
    EXPECT_EQ(a->state(), b->state());
    EXPECT_GT(a->state().socCelsius, laptopMachine().thermal.ambientCelsius + 20);
}

TEST(SimulatedSMCDevicePhysicsTest, FansMoveAtABoundedRateToTheirCommand)
{
    auto device = makeDevice(laptopMachine()); // 1000 RPM per second, step 0.1 s
    driveFan(*device, 0, 5000);
    device->step(10);
    EXPECT_NEAR(device->state().fans[0].actualRPM, 2500, 1e-6);
    device->step(100);
    EXPECT_NEAR(device->state().fans[0].actualRPM, 5000, 1e-6);
    driveFan(*device, 0, 100); // below the minimum: the firmware holds the minimum
    device->step(100);
    EXPECT_NEAR(device->state().fans[0].actualRPM, 1200, 1e-6);
    EXPECT_NEAR(device->state().fans[1].actualRPM, 1200, 1e-6) << "automatic and cool: the minimum";
}

TEST(SimulatedSMCDevicePhysicsTest, LoadHeatsAndFasterFansCool)
{
    auto slow = makeDevice(laptopMachine());
    auto fast = makeDevice(laptopMachine());
    const double idle = slow->state().socCelsius;
    for (auto& device : {slow, fast})
        device->setLoadPercent(100);
    driveFan(*slow, 0, 1200);
    driveFan(*slow, 1, 1200);
    driveFan(*fast, 0, 5800);
    driveFan(*fast, 1, 5800);
    slow->step(3000);
    fast->step(3000);
    EXPECT_GT(fast->state().socCelsius, idle + 10);
    EXPECT_GT(slow->state().socCelsius, fast->state().socCelsius + 10);
    EXPECT_GT(slow->state().surfaceCelsius, fast->state().surfaceCelsius);
}

TEST(SimulatedSMCDevicePhysicsTest, FirmwareRaisesAManualFanWhenTooHot)
{
    SimulatedMachine machine = laptopMachine();
    machine.firmware.overrideCelsius = 70;
    testing::LiveRig rig(machine);
    rig.device->setLoadPercent(100);
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 1300));
    ASSERT_TRUE(rig.driver->setFanTargetRPM(1, 1300));
    rig.device->step(5); // down from 1500 to the target
    auto cool = rig.driver->readThermalReading();
    ASSERT_TRUE(cool);
    EXPECT_EQ(cool->overrideState, SMCOverrideState::none());

    rig.device->step(1195);
    const SimulatedSMCState state = rig.device->state();
    ASSERT_GT(state.socCelsius, 70);
    EXPECT_TRUE(state.fans[0].isOverridden);
    auto hot = rig.driver->readThermalReading();
    ASSERT_TRUE(hot);
    EXPECT_EQ(hot->overrideState.kind(), SMCOverrideState::Kind::macOSSafetyOverride);
    EXPECT_EQ(hot->overrideState.fanIndex(), 0);
    EXPECT_DOUBLE_EQ(hot->overrideState.targetRPM(), 1300);
    EXPECT_GT(hot->overrideState.actualRPM(), 1300 + 150);
}

TEST(SimulatedSMCDevicePhysicsTest, OverrideBoostRaisesManualFansAboveTarget)
{
    testing::LiveRig rig;
    rig.setFaults([](SimulatedSMCFaults& f) { f.overrideBoostRPM = 600; });
    ASSERT_TRUE(rig.driver->setFanTargetRPM(0, 3000));
    rig.device->step(100);
    auto fans = rig.driver->readFans();
    ASSERT_TRUE(fans);
    EXPECT_NEAR((*fans)[0].currentRPM, 3600, 1e-3);
    EXPECT_EQ(rig.driver->readThermalReading()->overrideState, SMCOverrideState::macOSSafetyOverride(0, 3600, 3000));
}

} // namespace
} // namespace tavrix
