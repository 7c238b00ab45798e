#include "MachineProfile.h"

#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Simulation/InProcessSMCUserClient.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavrix::simulator {
namespace {

std::string profilePath(const char* name) { return std::string(TAVRIX_SMC_PROFILES_DIR) + "/" + name; }

struct ShippedProfile {
    const char* file;
    int fans;
    SurfaceMetricKind surface;
    std::size_t minimumKeys;
};

class ShippedProfileTest : public ::testing::TestWithParam<ShippedProfile> { };

TEST_P(ShippedProfileTest, LoadsAndReadsThroughTheLiveDriver)
{
    const ShippedProfile& p = GetParam();
    auto machine = loadMachineProfile(profilePath(p.file));
    ASSERT_TRUE(machine) << machine.error();
    auto device = SimulatedSMCDevice::create(*machine);
    ASSERT_TRUE(device) << device.error();
    EXPECT_GE((*device)->state().keyCount, p.minimumKeys);

    LiveSMCDriver driver(SMCUserClientSettings::userClient(std::make_shared<InProcessSMCUserClient>(*device)), true);
    auto capability = driver.hardwareCapability();
    ASSERT_TRUE(capability) << capability.error().description();
    EXPECT_EQ(capability->fanCount, p.fans);
    EXPECT_EQ(capability->surfaceMetricKind, p.surface);
    auto reading = driver.readThermalReading();
    ASSERT_TRUE(reading) << reading.error().description();
    EXPECT_GT(reading->socMaxCelsius, 30);
    EXPECT_LT(reading->socMaxCelsius, 70);
    EXPECT_EQ(reading->overrideState, SMCOverrideState::none());
    for (const FanInfo& fan : driver.readFans().value()) {
        EXPECT_FALSE(fan.isManualMode);
        EXPECT_GE(fan.currentRPM, fan.minRPM);
    }
    const ReadinessCheckResult check = driver.runReadinessSelfTest();
    EXPECT_EQ(check.passed, p.fans > 0) << check.message;
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShippedProfileTest,
    ::testing::Values(ShippedProfile{"two-fan-laptop.json", 2, SurfaceMetricKind::palmRest, 300},
        ShippedProfile{"fanless-laptop.json", 0, SurfaceMetricKind::palmRest, 200},
        ShippedProfile{"one-fan-desktop.json", 1, SurfaceMetricKind::socAverage, 200}),
    [](const auto& testCase) {
        std::string name = testCase.param.file;
        std::string out;
        for (char c : name.substr(0, name.find('.')))
            if (c != '-')
                out += c;
        return out;
    });

TEST(ShippedProfileTest, TwoFanLaptopHasTheKeyTypesOfACurrentMachine)
{
    auto machine = loadMachineProfile(profilePath("two-fan-laptop.json"));
    ASSERT_TRUE(machine);
    ASSERT_EQ(machine->fans.size(), 2u);
    EXPECT_EQ(machine->fans[0].minRPM, 1200);
    EXPECT_EQ(machine->fans[0].maxRPM, 5800);
    auto device = SimulatedSMCDevice::create(*machine).value();
    const SMCConnectionHandle c = device->openConnection();
    struct Expect {
        const char* key;
        const char* type;
        std::uint32_t size;
    };
    for (const Expect& e : {Expect{"F0Ac", "flt ", 4}, Expect{"Ts0P", "flt ", 4}, Expect{"FNum", "ui8 ", 1},
             Expect{"Ftst", "ui8 ", 1}, Expect{"F1Md", "ui8 ", 1}, Expect{"FS! ", "ui16", 2}, Expect{"#KEY", "ui32", 4},
             Expect{"TB0T", "flt ", 4}}) {
        SMCKeyData_t request;
        request.key = SMCKey(e.key).rawValue();
        request.command = static_cast<std::uint8_t>(SMCCommand::keyInformation);
        auto reply = device->exchange(c, request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result, 0) << e.key;
        EXPECT_EQ(reply->dataType, SMCKey(e.type).rawValue()) << e.key;
        EXPECT_EQ(reply->dataSize, e.size) << e.key;
    }
}

TEST(MachineProfileTest, BadProfilesSayWhatAndWhere)
{
    const std::string fan = R"({"minRPM": 1200, "maxRPM": 5800})";
    auto withFan = [&](const std::string& rest) { return R"({"name": "x", "fans": [)" + fan + "], " + rest + "}"; };
    struct Case {
        std::string json;
        std::string message;
    };
    const Case cases[] = {
        {"{", "not valid JSON"},
        {"[]", ": expected an object"},
        {R"({"name": "x", "sensors": []})", "fans: missing"},
        {R"({"name": "x", "fans": [{"minRPM": 1200, "maxRPM": "fast"}], "sensors": []})",
            "fans[0].maxRPM: expected a number"},
        {withFan(R"("sensors": [], "colour": 1)"), "colour: unknown field"},
        {withFan(R"("sensors": [{"key": "Tp0", "placement": "soc"}])"),
            "sensors[0].key: a key is exactly four characters"},
        {withFan(R"("sensors": [{"key": "Tp01", "placement": "lid"}])"),
            "sensors[0].placement: expected \"soc\" or \"surface\""},
        {withFan(
             R"("sensors": [], "keys": [{"key": "BNum", "type": "ui8 ", "size": 1, "value": "0g", "access": "r"}])"),
            "keys[0].value: not a hex digit: 'g'"},
        {withFan(
             R"("sensors": [], "keys": [{"key": "BNum", "type": "ui8 ", "size": 2, "value": "01", "access": "r"}])"),
            "keys[0].value: has 1 bytes, size says 2"},
        {withFan(R"("sensors": [], "keys": [{"key": "BNum", "type": "ui8", "size": 1, "access": "r"}])"),
            "keys[0].type: a type code is exactly four characters"},
        {withFan(R"("sensors": [], "keys": [{"key": "BNum", "type": "ui8 ", "size": 1, "access": "x"}])"),
            "keys[0].access: expected \"r\", \"w\" or \"rw\""},
        {withFan(R"("sensors": [], "keys": [{"key": "BNum", "type": "ui8 ", "size": -1, "access": "r"}])"),
            "keys[0].size: expected a whole number from 0 to 255"},
        {withFan(R"("sensors": [], "thermal": {"ambientCelsius": null})"), "thermal.ambientCelsius: expected a number"},
        {withFan(R"("sensors": [], "thermal": {"ambient": 20})"), "thermal.ambient: unknown field"},
        {withFan(R"("sensors": [], "firmware": [])"), "firmware: expected an object"},
        {R"({"name": "x", "fans": [{"maxRPM": 5800}], "sensors": []})", "fans[0].minRPM: missing"},
        {R"({"name": "x", "fans": [7], "sensors": []})", "fans[0]: expected an object"},
        {R"({"fans": [], "sensors": []})", "name: missing"},
        {withFan(R"("sensors": [{"key": "Tp01"}])"), "sensors[0].placement: missing"},
        {withFan(R"("sensors": [], "keys": [{"key": "BNum", "type": "ui8 ", "size": 1}])"), "keys[0].access: missing"},
    };
    for (const Case& c : cases) {
        auto machine = parseMachineProfile(c.json);
        ASSERT_FALSE(machine) << c.json;
        EXPECT_NE(machine.error().find(c.message), std::string::npos) << machine.error();
    }
    EXPECT_TRUE(parseMachineProfile(withFan(R"("sensors": [])")));
}

// Every field lands in its own member: distinct values in, the same out.
TEST(MachineProfileTest, EveryFieldReachesItsMember)
{
    auto machine = parseMachineProfile(R"({
        "name": "bench", "timeStepSeconds": 0.25, "initialLoadPercent": 33,
        "thermal": {"ambientCelsius": 1, "idleRiseCelsius": 2, "loadRiseCelsius": 3, "timeConstantSeconds": 4,
            "fanCoolingGain": 5, "surfaceCoupling": 6, "surfaceTimeConstantSeconds": 7},
        "firmware": {"curveStartCelsius": 8, "curveFullCelsius": 9, "overrideCelsius": 10},
        "fans": [{"minRPM": 1000, "maxRPM": 6000, "initialRPM": 2000, "slewRPMPerSecond": 300},
                 {"minRPM": 1100, "maxRPM": 5000}],
        "sensors": [{"key": "Ts0P", "placement": "surface", "offsetCelsius": -2}, {"key": "Tp01", "placement": "soc"}],
        "keys": [{"key": "BNum", "type": "ui8 ", "size": 2, "value": "0aFf", "access": "rw"},
                 {"key": "MSAl", "type": "ui32", "size": 4, "access": "w"}]
    })");
    ASSERT_TRUE(machine) << machine.error();
    EXPECT_EQ(machine->name, "bench");
    EXPECT_EQ(machine->timeStepSeconds, 0.25);
    EXPECT_EQ(machine->initialLoadPercent, 33);
    const SimulatedThermalModel& t = machine->thermal;
    EXPECT_EQ((std::vector{t.ambientCelsius, t.idleRiseCelsius, t.loadRiseCelsius, t.timeConstantSeconds,
                  t.fanCoolingGain, t.surfaceCoupling, t.surfaceTimeConstantSeconds}),
        (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ((std::vector{machine->firmware.curveStartCelsius, machine->firmware.curveFullCelsius,
                  machine->firmware.overrideCelsius}),
        (std::vector<double>{8, 9, 10}));
    ASSERT_EQ(machine->fans.size(), 2u);
    EXPECT_EQ(machine->fans[0], (SimulatedFan{1000, 6000, 2000, 300}));
    // Without "initialRPM" a fan starts at its minimum.
    EXPECT_EQ(machine->fans[1].minRPM, 1100);
    EXPECT_EQ(machine->fans[1].maxRPM, 5000);
    EXPECT_EQ(machine->fans[1].initialRPM, 1100);
    ASSERT_EQ(machine->sensors.size(), 2u);
    EXPECT_EQ(machine->sensors[0], (SimulatedSensor{SMCKey("Ts0P"), SimulatedSensorPlacement::surface, -2}));
    EXPECT_EQ(machine->sensors[1], (SimulatedSensor{SMCKey("Tp01"), SimulatedSensorPlacement::soc, 0}));
    ASSERT_EQ(machine->otherKeys.size(), 2u);
    EXPECT_EQ(machine->otherKeys[0].key, SMCKey("BNum"));
    EXPECT_EQ(machine->otherKeys[0].dataTypeCode, SMCKey("ui8 ").rawValue());
    EXPECT_EQ(machine->otherKeys[0].value, (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(machine->otherKeys[0].access, SMCKeyAccess::readWrite());
    // Without "value" a key holds zeros of its size.
    EXPECT_EQ(machine->otherKeys[1].value, std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(machine->otherKeys[1].access, SMCKeyAccess::writeOnly());
}

TEST(MachineProfileTest, FileErrorsNameTheFile)
{
    auto missing = loadMachineProfile("/nonexistent/profile.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read profile /nonexistent/profile.json");

    const std::string path = ::testing::TempDir() + "tavrix-bad-profile.json";
    std::ofstream(path) << R"({"name": "x", "fans": 3, "sensors": []})";
    auto bad = loadMachineProfile(path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "profile " + path + ": fans: expected an array");

    EXPECT_EQ(loadMachineProfile("/tmp").error(), "cannot read profile /tmp: it is a directory");
    EXPECT_EQ(loadMachineProfile("/dev/zero").error(), "profile /dev/zero: larger than 16 MiB");
}

} // namespace
} // namespace tavrix::simulator
