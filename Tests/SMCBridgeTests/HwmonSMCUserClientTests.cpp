// The hwmon backend over the fixture trees of Tests/Fixtures/Hwmon/, driven
// through the model of the drivers' rules (Tests/Support/HwmonFixture.h):
// binding, taking and handing back fans, the live driver's operations,
// temperatures, and what the user is told when something is missing.
#include "HwmonFixture.h"

#include "SMCBridge/Common/SMCError.h"
#include "SMCBridge/Driver/FanCalibrationStore.h"
#include "SMCBridge/Driver/HwmonDevice.h"
#include "SMCBridge/Driver/HwmonSMCUserClient.h"
#include "SMCBridge/Driver/HwmonTemperatureRoles.h"
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <regex>

namespace tavrix {
namespace {

using testing::HwmonFileModel;
using testing::HwmonFixture;

const std::string nctFolder = "devices/platform/nct6775.656/hwmon/hwmon2";
const std::string nctIdentity = "nct6798@devices/platform/nct6775.656";
const std::string thinkpadFolder = "devices/platform/thinkpad_hwmon/hwmon/hwmon5";

// A table as a calibration of the model's fans would measure it.
FanCalibration modelCalibration(int pwm)
{
    FanCalibration table;
    table.pwm = pwm;
    table.stopDuty = 32;
    table.startDuty = 40;
    for (int duty : {0, 32, 40, 64, 96, 128, 160, 192, 224, 255})
        table.points.push_back({duty, HwmonFileModel::speedFor(duty)});
    table.minRPM = HwmonFileModel::speedFor(40);
    table.maxRPM = HwmonFileModel::speedFor(255);
    return table;
}

void calibrate(const HwmonFixture& tree, const std::string& identity, std::vector<int> pwms)
{
    std::vector<FanCalibration> tables;
    for (int pwm : pwms)
        tables.push_back(modelCalibration(pwm));
    ASSERT_TRUE(FanCalibrationStore(tree.stateDirectory()).save(identity, tables));
}

// Where the client keeps what taking the fans of `identity` found.
std::string modeMemory(const HwmonFixture& tree, const std::string& identity)
{
    const std::filesystem::path calibration = FanCalibrationStore(tree.stateDirectory()).pathFor(identity);
    return tree.stateDirectory() + "/" + calibration.stem().string() + ".modes";
}

// The client over the model, and a writing live driver over the client.
struct Machine {
    explicit Machine(const HwmonFixture& tree, std::string name = {})
        : files(std::make_shared<HwmonFileModel>(tree.sysfsRoot()))
        , client(std::make_shared<HwmonSMCUserClient>(HwmonSMCUserClient::Options{.sysfsRoot = tree.sysfsRoot(),
              .deviceName = std::move(name),
              .stateDirectory = tree.stateDirectory(),
              .files = files,
              .clock = {}}))
        , driver(SMCUserClientSettings::userClient(client), true)
    { }

    std::shared_ptr<HwmonFileModel> files;
    std::shared_ptr<HwmonSMCUserClient> client;
    LiveSMCDriver driver;
};

// Only the control files of the bound device, and the watchdog, are ever
// written; pwmN_enable only with 1 or the value it was found at.
void expectOnlyControlWrites(
    const std::vector<testing::AuditedWrite>& writes, const std::map<std::string, std::string>& foundModes)
{
    const std::regex allowed(
        R"(devices/.*/hwmon/hwmon[0-9]+/pwm[0-9]+(_enable)?|bus/platform/drivers/thinkpad_hwmon/fan_watchdog)");
    for (const testing::AuditedWrite& write : writes) {
        SCOPED_TRACE(write.path + " <- " + write.text);
        EXPECT_TRUE(std::regex_match(write.path, allowed));
        if (write.path.ends_with("_enable")) {
            const auto found = foundModes.find(write.path);
            EXPECT_TRUE(write.text == "1" || (found != foundModes.end() && write.text == found->second));
            EXPECT_NE(write.text, "0");
        }
    }
}

std::map<std::string, std::string> modesOf(const HwmonFixture& tree, const std::string& folder, int fans)
{
    std::map<std::string, std::string> modes;
    for (int n = 1; n <= fans; ++n) {
        const std::string path = folder + "/pwm" + std::to_string(n) + "_enable";
        modes[path] = tree.read(path);
    }
    return modes;
}

// --- binding ---------------------------------------------------------------

TEST(HwmonDeviceTest, BindsByNameAndParentWithTheControllableFans)
{
    struct Case {
        const char* fixture;
        std::string name;
        std::string parent;
        std::vector<int> fans;
        HwmonFanControl control;
    };
    const Case cases[] = {
        {"thinkpad-one-fan", "thinkpad", "devices/platform/thinkpad_hwmon", {1}, HwmonFanControl::allowed},
        // Still bound, read-only: its fan and temperatures are worth showing.
        {"thinkpad-no-fan-control", "thinkpad", "devices/platform/thinkpad_hwmon", {1},
            HwmonFanControl::disabledByModule},
        // pwm4 has no tachometer: no speed target can be reached with it.
        {"nct6798-three-fans", "nct6798", "devices/platform/nct6775.656", {1, 2, 3}, HwmonFanControl::allowed},
        {"it8603-board", "it8603", "devices/platform/it87.656", {1, 2, 3}, HwmonFanControl::allowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        HwmonFixture tree(c.fixture);
        ASSERT_TRUE(tree.isValid());
        const auto found = HwmonDevice::find(tree.sysfsRoot(), {});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, c.name);
        EXPECT_EQ(found->parent, c.parent);
        EXPECT_EQ(found->fans, c.fans);
        EXPECT_EQ(found->identity(), c.name + "@" + c.parent);
        HwmonDevice device(std::make_shared<HwmonFileModel>(tree.sysfsRoot()), *found);
        EXPECT_EQ(device.fanControl(), c.control);

        const auto byName = HwmonDevice::find(tree.sysfsRoot(), c.name);
        ASSERT_TRUE(byName);
        EXPECT_EQ(byName->folder, found->folder);
        EXPECT_FALSE(HwmonDevice::find(tree.sysfsRoot(), c.name, "devices/platform/elsewhere"));
        EXPECT_FALSE(HwmonDevice::find(tree.sysfsRoot(), "no-such-chip"));
    }
}

TEST(HwmonDeviceTest, TakingAndHandingBackLeavesEveryModeAsFoundAcrossProcesses)
{
    struct Case {
        const char* fixture;
        const char* name;
    };
    for (const Case c :
        {Case{"thinkpad-one-fan", "thinkpad"}, Case{"nct6798-three-fans", "nct6798"}, Case{"it8603-board", "it8603"}}) {
        SCOPED_TRACE(c.fixture);
        HwmonFixture tree(c.fixture);
        const auto location = HwmonDevice::find(tree.sysfsRoot(), c.name);
        ASSERT_TRUE(location);
        auto files = std::make_shared<HwmonFileModel>(tree.sysfsRoot());
        const std::string memory = tree.stateDirectory() + "/modes";
        std::map<int, std::pair<std::string, std::string>> found;
        for (int pwm : location->fans)
            found[pwm] = {tree.read(location->folder + "/pwm" + std::to_string(pwm) + "_enable"),
                tree.read(location->folder + "/pwm" + std::to_string(pwm))};
        const auto foundModes = modesOf(tree, location->folder, location->fans.back());
        {
            // A process that takes every fan, drives it and is killed.
            HwmonDevice taker(files, *location, memory);
            for (int pwm : location->fans) {
                ASSERT_TRUE(taker.take(pwm)) << pwm;
                EXPECT_EQ(taker.readEnable(pwm).valueOr(-1), 1);
                ASSERT_TRUE(taker.writeDuty(pwm, 200));
                // Taking again keeps what was found first.
                ASSERT_TRUE(taker.take(pwm));
            }
        }
        // The unit's ExecStopPost: a new process with the memory alone.
        HwmonDevice restorer(files, *location, memory);
        for (int pwm : location->fans) {
            EXPECT_TRUE(restorer.isTaken(pwm));
            EXPECT_TRUE(restorer.handBack(pwm)) << pwm;
            EXPECT_EQ(tree.read(location->folder + "/pwm" + std::to_string(pwm) + "_enable"), found[pwm].first);
            EXPECT_FALSE(restorer.isTaken(pwm));
        }
        // A fan found manual gets its own duty back too (nct6798's pwm3).
        if (found.contains(3) && found[3].first == "1") {
            EXPECT_EQ(tree.read(location->folder + "/pwm3"), found[3].second);
        }
        EXPECT_FALSE(std::filesystem::exists(memory));
        expectOnlyControlWrites(files->writes(), foundModes);
    }
}

// --- driving through the live driver --------------------------------------

TEST(HwmonDriverTest, TargetsBecomeCalibratedDutiesAndRestoreHandsEveryFanBack)
{
    HwmonFixture tree("nct6798-three-fans");
    calibrate(tree, nctIdentity, {1, 2, 3});
    const auto found = modesOf(tree, nctFolder, 3);
    Machine machine(tree);

    auto capability = machine.driver.hardwareCapability();
    ASSERT_TRUE(capability) << capability.error().description();
    EXPECT_EQ(capability->fanCount, 3);
    auto fans = machine.driver.readFans();
    ASSERT_TRUE(fans) << fans.error().description();
    EXPECT_EQ((*fans)[0].currentRPM, 1150);
    EXPECT_EQ((*fans)[0].minRPM, HwmonFileModel::speedFor(40));
    EXPECT_EQ((*fans)[0].maxRPM, HwmonFileModel::speedFor(255));
    EXPECT_FALSE((*fans)[0].isManualMode);
    EXPECT_TRUE((*fans)[2].isManualMode); // found manual by the board's owner

    auto written = machine.driver.setFanTargetRPMAndReadFans(1, 1800, std::nullopt);
    ASSERT_TRUE(written) << written.error().description();
    const int duty = modelCalibration(2).dutyForRPM(1800);
    EXPECT_EQ(tree.read(nctFolder + "/pwm2_enable"), "1");
    EXPECT_EQ(tree.read(nctFolder + "/pwm2"), std::to_string(duty));
    fans = machine.driver.readFans();
    ASSERT_TRUE(fans);
    EXPECT_TRUE((*fans)[1].isManualMode);
    EXPECT_EQ((*fans)[1].targetRPM, 1800);
    EXPECT_EQ((*fans)[1].currentRPM, HwmonFileModel::speedFor(duty));
    EXPECT_EQ(tree.read(nctFolder + "/pwm1_enable"), "5"); // untouched

    ASSERT_TRUE(machine.driver.restoreAutomaticControl());
    EXPECT_EQ(modesOf(tree, nctFolder, 3), found);
    EXPECT_EQ(tree.read(nctFolder + "/pwm3"), "153");
    expectOnlyControlWrites(machine.files->writes(), found);
}

TEST(HwmonDriverTest, TheSelfTestPassesAndLeavesEveryModeAsFound)
{
    for (const char* fixture : {"nct6798-three-fans", "it8603-board"}) {
        SCOPED_TRACE(fixture);
        HwmonFixture tree(fixture);
        const auto location = HwmonDevice::find(tree.sysfsRoot(), {});
        ASSERT_TRUE(location);
        calibrate(tree, location->identity(), location->fans);
        const auto found = modesOf(tree, location->folder, static_cast<int>(location->fans.size()));
        Machine machine(tree);
        const ReadinessCheckResult result = machine.driver.runReadinessSelfTest();
        // The fan found manual on the board stays manual, so only the
        // boards without one verify the restore.
        if (std::string(fixture) == "it8603-board") {
            EXPECT_TRUE(result.passed) << result.message;
        }
        EXPECT_EQ(modesOf(tree, location->folder, static_cast<int>(location->fans.size())), found);
        expectOnlyControlWrites(machine.files->writes(), found);
    }
}

TEST(HwmonDriverTest, EveryFanIsHandedBackEvenWhenOneFails)
{
    HwmonFixture tree("nct6798-three-fans");
    calibrate(tree, nctIdentity, {1, 2, 3});
    const auto found = modesOf(tree, nctFolder, 3);
    Machine machine(tree);
    for (int fan = 0; fan < 2; ++fan)
        ASSERT_TRUE(machine.driver.setFanTargetRPM(fan, 1500, std::nullopt));
    machine.files->failWrite(nctFolder + "/pwm1_enable", EIO);
    // The failed write comes back through the key vocabulary: its mode key,
    // and the mask that tried it again.
    auto restored = machine.driver.restoreAutomaticControl();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().description(),
        "Not every fan could be handed back to the firmware: Failed to write SMC key 'F0Md' (code=5). Failed to write "
        "SMC key 'FS! ' (code=5).");
    EXPECT_EQ(tree.read(nctFolder + "/pwm1_enable"), "1"); // refused
    EXPECT_EQ(tree.read(nctFolder + "/pwm2_enable"), found.at(nctFolder + "/pwm2_enable"));
    // The fan that could not go back is still remembered for the next try.
    HwmonDevice device(machine.files, *HwmonDevice::find(tree.sysfsRoot(), "nct6798"), modeMemory(tree, nctIdentity));
    EXPECT_TRUE(device.isTaken(1));
    EXPECT_FALSE(device.isTaken(2));
}

TEST(HwmonDriverTest, FansThatCannotBeDrivenAreReadOnlyWithAClearError)
{
    struct Case {
        const char* fixture;
        bool calibrated;
        SMCError::Kind refusal;
        std::string note;
    };
    const Case cases[] = {
        {"nct6798-three-fans", false, SMCError::Kind::fanNotCalibrated, SMCError::fanNotCalibrated().description()},
        {"thinkpad-no-fan-control", false, SMCError::Kind::fanControlDisabled,
            "thinkpad_acpi was loaded without fan_control=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        HwmonFixture tree(c.fixture);
        const auto location = HwmonDevice::find(tree.sysfsRoot(), {});
        ASSERT_TRUE(location);
        if (c.calibrated)
            calibrate(tree, location->identity(), location->fans);
        Machine machine(tree);
        auto fans = machine.driver.readFans();
        ASSERT_TRUE(fans) << fans.error().description();
        EXPECT_GT((*fans)[0].maxRPM, (*fans)[0].minRPM);
        EXPECT_GE((*fans)[0].maxRPM, (*fans)[0].currentRPM);

        auto written = machine.driver.setFanTargetRPM(0, 2000, std::nullopt);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), c.refusal);
        EXPECT_EQ(written.error().description(), c.note);
        EXPECT_NE(machine.driver.runReadinessSelfTest().message.find(c.note), std::string::npos);
        const auto notes = machine.client->controlNotes();
        EXPECT_NE(std::find(notes.begin(), notes.end(), c.note), notes.end());
        // Nothing was taken, so nothing but hand-backs of nothing happened.
        for (const auto& write : machine.files->writes())
            ADD_FAILURE() << "wrote " << write.path << " <- " << write.text;
    }
}

TEST(HwmonDriverTest, FilesTheSandboxKeepsReadOnlyAreNamedAsSuch)
{
    HwmonFixture tree("nct6798-three-fans");
    calibrate(tree, nctIdentity, {1, 2, 3});
    const auto found = modesOf(tree, nctFolder, 3);
    Machine machine(tree);
    for (int error : {EROFS, EACCES}) {
        SCOPED_TRACE(error);
        machine.files->failWrite(nctFolder + "/pwm1_enable", error);
        auto written = machine.driver.setFanTargetRPM(0, 2000, std::nullopt);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), SMCError::fanFilesReadOnly());
        EXPECT_NE(written.error().description().find("docs/HARDWARE.md"), std::string::npos);
    }
    EXPECT_EQ(modesOf(tree, nctFolder, 3), found);
    EXPECT_FALSE(
        HwmonDevice(machine.files, *HwmonDevice::find(tree.sysfsRoot(), "nct6798"), modeMemory(tree, nctIdentity))
            .isTaken(1));
}

TEST(HwmonDriverTest, AThinkpadsLevelsReadBackAsTheTargetAndItsWatchdogIsArmed)
{
    HwmonFixture tree("thinkpad-one-fan");
    calibrate(tree, "thinkpad@devices/platform/thinkpad_hwmon", {1});
    Machine machine(tree);
    // A duty between two levels: the firmware keeps the level below.
    const double target = 1900;
    const int duty = modelCalibration(1).dutyForRPM(target);
    ASSERT_NE(duty, (duty >> 5) * 255 / 7);
    auto written = machine.driver.setFanTargetRPMAndReadFans(0, target, std::nullopt);
    ASSERT_TRUE(written) << written.error().description();
    EXPECT_EQ(tree.read(thinkpadFolder + "/pwm1"), std::to_string((duty >> 5) * 255 / 7));
    EXPECT_EQ(tree.read("bus/platform/drivers/thinkpad_hwmon/fan_watchdog"), "120");
    // What the helper compares its next request with: the target itself,
    // manual, so the same request is not written again and again.
    auto fans = machine.driver.readFans();
    ASSERT_TRUE(fans);
    EXPECT_TRUE((*fans)[0].isManualMode);
    EXPECT_EQ((*fans)[0].targetRPM, target);

    // The firmware taking the fan back (its watchdog, ACPI) shows as such.
    tree.write(thinkpadFolder + "/pwm1_enable", "2");
    fans = machine.driver.readFans();
    ASSERT_TRUE(fans);
    EXPECT_FALSE((*fans)[0].isManualMode);
    EXPECT_FALSE((*fans)[0].targetRPM);

    ASSERT_TRUE(machine.driver.restoreAutomaticControl());
    EXPECT_EQ(tree.read(thinkpadFolder + "/pwm1_enable"), "2");
    expectOnlyControlWrites(machine.files->writes(), {{thinkpadFolder + "/pwm1_enable", "2"}});
}

TEST(HwmonDriverTest, AHeldThinkpadFanKeepsItsWatchdogFedThroughTheDeadband)
{
    HwmonFixture tree("thinkpad-one-fan");
    calibrate(tree, "thinkpad@devices/platform/thinkpad_hwmon", {1});
    auto files = std::make_shared<HwmonFileModel>(tree.sysfsRoot());
    auto time = std::make_shared<std::chrono::steady_clock::time_point>();
    auto client = std::make_shared<HwmonSMCUserClient>(HwmonSMCUserClient::Options{.sysfsRoot = tree.sysfsRoot(),
        .deviceName = {},
        .stateDirectory = tree.stateDirectory(),
        .files = files,
        .clock = [time] { return *time; }});
    LiveSMCDriver driver(SMCUserClientSettings::userClient(client), true);
    const auto watchdogWrites = [&] {
        const auto writes = files->writes();
        return std::count_if(writes.begin(), writes.end(),
            [](const testing::AuditedWrite& w) { return w.path == HwmonDevice::thinkpadWatchdogPath; });
    };
    ASSERT_TRUE(driver.setFanTargetRPM(0, 2000, std::nullopt));
    EXPECT_EQ(watchdogWrites(), 1);

    // The same target for a while: the helper only reads the fans.
    *time += std::chrono::seconds(50);
    ASSERT_TRUE(driver.readFans());
    EXPECT_EQ(watchdogWrites(), 1) << "fed recently enough";
    *time += std::chrono::seconds(20);
    ASSERT_TRUE(driver.readFans());
    EXPECT_EQ(watchdogWrites(), 2) << "past half the interval";
    EXPECT_EQ(tree.read(std::string(HwmonDevice::thinkpadWatchdogPath)), "120");

    // Handed back: nothing is fed any more.
    ASSERT_TRUE(driver.restoreAutomaticControl());
    *time += std::chrono::seconds(100);
    ASSERT_TRUE(driver.readFans());
    EXPECT_EQ(watchdogWrites(), 2);
}

TEST(HwmonDriverTest, ARenumberedDeviceIsGoneUntilTheRebindFindsItAgain)
{
    HwmonFixture tree("nct6798-three-fans");
    calibrate(tree, nctIdentity, {1, 2, 3});
    Machine machine(tree);
    ASSERT_TRUE(machine.driver.readFans());

    tree.renumber("devices/platform/nct6775.656", 2, 7);
    auto fans = machine.driver.readFans();
    ASSERT_FALSE(fans);
    EXPECT_EQ(fans.error().kind(), SMCError::Kind::staleConnection);
    EXPECT_TRUE(fans.error().isDeviceGone());
    EXPECT_NE(fans.error().description().find("went away"), std::string::npos);
    EXPECT_NE(fans.error().description().find("Tavrix keeps trying"), std::string::npos);
    // Stale until the rebind, as after sleep.
    EXPECT_FALSE(machine.driver.readFans());

    ASSERT_TRUE(machine.driver.rebindConnection());
    ASSERT_TRUE(machine.driver.readFans());
    ASSERT_TRUE(machine.driver.setFanTargetRPM(0, 1500, std::nullopt));
    EXPECT_EQ(tree.read("devices/platform/nct6775.656/hwmon/hwmon7/pwm1_enable"), "1");
    ASSERT_TRUE(machine.driver.restoreAutomaticControl());
    EXPECT_EQ(tree.read("devices/platform/nct6775.656/hwmon/hwmon7/pwm1_enable"), "5");
}

// --- temperatures ----------------------------------------------------------

TEST(HwmonTemperatureTest, TheRoleTableAndItsFallbacks)
{
    struct Case {
        const char* chip;
        const char* label;
        const char* key; ///< nullptr: no role
    };
    const Case cases[] = {
        {"coretemp", "Package id 0", "Tp0P"},
        {"coretemp", "Core 0", nullptr},
        {"k10temp", "Tctl", "Tp0P"},
        {"k10temp", "Tccd1", nullptr},
        {"nct6798", "CPUTIN", "TC0P"},
        {"nct6775", "SYSTIN", "TM0P"},
        {"nct6798", "AUXTIN0", nullptr},
        {"amdgpu", "edge", "TG0P"},
        {"thinkpad", "", nullptr},
        {"it8603", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.label);
        const auto match = hwmonTemperatureRole(c.chip, c.label);
        ASSERT_EQ(match.has_value(), c.key != nullptr);
        if (c.key) {
            EXPECT_EQ(match->key, SMCKey(c.key));
        }
    }
    // The board's reading of the CPU gives way to its PECI reading.
    EXPECT_LT(hwmonTemperatureRole("nct6798", "PECI Agent 0")->preference,
        hwmonTemperatureRole("nct6798", "CPUTIN")->preference);
}

TEST(HwmonTemperatureTest, SensorsComeFromEveryDeviceAndJunkIsSkipped)
{
    HwmonFixture tree("nct6798-three-fans");
    {
        Machine machine(tree);
        auto capability = machine.driver.hardwareCapability();
        ASSERT_TRUE(capability);
        std::vector<std::string> keys;
        for (SMCKey key : capability->availableSensorKeys)
            keys.emplace_back(key.description());
        EXPECT_EQ(keys, (std::vector<std::string>{"TC0P", "TG0P", "Tp0P"}));
        auto reading = machine.driver.readThermalReading();
        ASSERT_TRUE(reading) << reading.error().description();
        EXPECT_DOUBLE_EQ(reading->socMaxCelsius, 48.25);                       // k10temp Tctl
        EXPECT_DOUBLE_EQ(reading->socAverageCelsius, (48.25 + 45 + 39) / 3.0); // PECI Agent 0, amdgpu edge
        EXPECT_EQ(reading->surfaceMetricKind, SurfaceMetricKind::socAverage);

        // A sensor that stops answering fails only itself.
        machine.files->failRead("devices/pci0000:00/0000:00:18.3/hwmon/hwmon1/temp1_input", ENXIO);
        reading = machine.driver.readThermalReading();
        ASSERT_TRUE(reading) << reading.error().description();
        EXPECT_DOUBLE_EQ(reading->socMaxCelsius, 45);
    }
    {
        // An input that does not answer at open is left out; the next row serves.
        Machine machine(tree);
        machine.files->failRead(nctFolder + "/temp7_input", ENXIO);
        ASSERT_TRUE(machine.driver.rebindConnection());
        auto reading = machine.driver.readThermalReading();
        ASSERT_TRUE(reading);
        EXPECT_DOUBLE_EQ(reading->socAverageCelsius, (48.25 + 41.5 + 39) / 3.0); // CPUTIN
    }
}

// --- choosing the backend and what the user is told ------------------------

TEST(HwmonSettingsTest, TavrixSMCChoosesTheHwmonBackend)
{
    using Backend = SMCUserClientSettings::Backend;
    struct Case {
        const char* backend;
        const char* socket;
        bool appleSMC;
        bool hwmon;
        Backend expected;
        std::string root;
        std::string name;
    };
    const Case cases[] = {
        {"hwmon", nullptr, true, false, Backend::hwmon, "/sys", ""},
        {"hwmon:/tmp/f/sys", nullptr, false, false, Backend::hwmon, "/tmp/f/sys", ""},
        {"hwmon:/tmp/f/sys:nct6798", nullptr, false, false, Backend::hwmon, "/tmp/f/sys", "nct6798"},
        {"hwmon:", nullptr, false, false, Backend::none, "", ""},
        {"hwmon:/tmp/f/sys:", nullptr, false, false, Backend::none, "", ""},
        {"auto", nullptr, false, true, Backend::hwmon, "/sys", ""},
        {nullptr, nullptr, true, true, Backend::appleSMC, "/sys", ""},     // applesmc first
        {nullptr, "/tmp/s.sock", false, true, Backend::simulator, "", ""}, // a named socket wins
        {nullptr, nullptr, false, false, Backend::simulator, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.backend ? c.backend : "(unset)"));
        const auto settings = SMCUserClientSettings::fromEnvironmentValues(c.backend, c.socket, c.appleSMC, c.hwmon);
        EXPECT_EQ(settings.backend(), c.expected);
        if (c.expected == Backend::hwmon || c.expected == Backend::appleSMC) {
            EXPECT_EQ(settings.sysfsRoot(), c.root);
        }
        EXPECT_EQ(settings.deviceName(), c.name);
        EXPECT_EQ(settings.drivesMacHardware(), c.expected != Backend::hwmon);
    }
    EXPECT_EQ(SMCUserClientSettings::hwmon("/sys", "thinkpad").description(), "hwmon (/sys, device thinkpad)");
}

TEST(HwmonSettingsTest, WhatIsMissingIsNamedNeverTheAppleSMCService)
{
    HwmonFixture empty("it8603-board");
    std::filesystem::remove_all(empty.sysfsRoot() + "/class/hwmon");
    std::filesystem::create_directory(empty.sysfsRoot() + "/class/hwmon");
    HwmonFixture board("it8603-board");
    struct Case {
        SMCUserClientSettings settings;
        std::string message;
    };
    const Case cases[] = {
        {SMCUserClientSettings::hwmon(empty.sysfsRoot()), std::string(SMCError::noFanControllerMessage)},
        {SMCUserClientSettings::hwmon(board.sysfsRoot(), "nct6798"),
            "No hwmon device named \u201cnct6798\u201d under " + board.sysfsRoot() + "."},
        // auto on a machine with nothing, the simulator not running either.
        {SMCUserClientSettings::fromEnvironmentValues(nullptr, nullptr, false, false),
            "No fan controller found: no applesmc device and no hwmon device with a controllable fan."},
        {SMCUserClientSettings::fromEnvironmentValues("hwmon:x:", nullptr, false, false),
            "TAVRIX_SMC=hwmon:x: is not simulator, applesmc, applesmc:DIR, hwmon, hwmon:DIR, hwmon:DIR:NAME or auto."},
        // A simulator chosen on purpose keeps its own wording.
        {SMCUserClientSettings::unixSocket("/nonexistent/smc.sock"), "AppleSMC service unavailable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.description());
        if (c.settings.socketPath() == SMCUserClientSettings::defaultSocketPath
            && std::filesystem::exists(c.settings.socketPath()))
            continue; // this machine runs the simulator service
        LiveSMCDriver driver(c.settings, false);
        auto capability = driver.hardwareCapability();
        ASSERT_FALSE(capability);
        EXPECT_EQ(capability.error().kind(), SMCError::Kind::serviceUnavailable);
        EXPECT_EQ(capability.error().description(), c.message);
    }
}

} // namespace
} // namespace tavrix
