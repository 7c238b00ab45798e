// The helper on hwmon fixture trees (Tests/Fixtures/Hwmon/): the probe as an
// unprivileged user, and the hand-backs a desktop board depends on because
// its firmware has no failsafe of its own: the daemon's on sleep and when
// the application quits, and the unit's ExecStopPost after the daemon was
// killed holding the fans.
#include "SMCBridge/Common/SMCError.h"
#include "SMCBridge/Driver/FanCalibrationStore.h"
#include "SMCBridge/Driver/HwmonDevice.h"
#include "SMCBridge/Driver/HwmonSMCUserClient.h"
#include "SMCBridge/Driver/LiveSMCDriver.h"

#include "AppleSMCFixture.h"
#include "HwmonFixture.h"
#include "SimulatorProcess.h"
#include "StandInLogind.h"
#include "TestBus.h"
#include "TestClientProcess.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::HwmonFixture;
using testing::StandInLogind;
using testing::TestBus;
using testing::TestProcess;

constexpr uid_t nobody = 65534;

// What the model's fans measure (Tests/Support/HwmonFixture.h), good enough
// for plain files, which do not follow the duty.
std::vector<FanCalibration> tablesFor(const std::vector<int>& pwms)
{
    std::vector<FanCalibration> tables;
    for (int pwm : pwms) {
        FanCalibration table;
        table.pwm = pwm;
        table.stopDuty = 32;
        table.startDuty = 40;
        for (int duty : {0, 32, 40, 128, 255})
            table.points.push_back({duty, testing::HwmonFileModel::speedFor(duty)});
        table.minRPM = testing::HwmonFileModel::speedFor(40);
        table.maxRPM = testing::HwmonFileModel::speedFor(255);
        tables.push_back(table);
    }
    return tables;
}

std::map<std::string, std::string> modesOf(const HwmonFixture& tree, const HwmonDeviceLocation& device)
{
    std::map<std::string, std::string> modes;
    for (int pwm : device.fans) {
        const std::string base = device.folder + "/pwm" + std::to_string(pwm);
        modes[base + "_enable"] = tree.read(base + "_enable");
    }
    return modes;
}

std::vector<std::string> hwmonEnvironment(const HwmonFixture& tree)
{
    return {"TAVRIX_SMC=hwmon:" + tree.sysfsRoot(), "TAVRIX_STATE_DIRECTORY=" + tree.stateDirectory(),
        "TAVRIX_SMC_SOCKET="};
}

TEST(HelperHwmonOptionsTest, TheProbeAsAnUnprivilegedUserSaysWhatKeepsTheFansFromBeingDriven)
{
    struct Case {
        const char* fixture;
        bool calibrated;
        std::vector<std::string> lines; ///< each somewhere in the output
        int status;
    };
    const Case cases[] = {
        {"thinkpad-no-fan-control", false,
            {"fanCount: 1 (isFanless: false)", "Fan 0: current=2890 RPM, min=1, max=2890, target=nil, manual=false",
                "Note: thinkpad_acpi was loaded without fan_control=1"},
            0},
        {"nct6798-three-fans", false,
            {"fanCount: 3 (isFanless: false)", "discoveredKeys (3): TC0P, TG0P, Tp0P",
                "Fan 2: current=1420 RPM, min=1, max=1420, target=nil, manual=true",
                "Thermal: socMax=48.2C, socAvg=44.1C, surface=44.1C (SoC Average)",
                "Note: This fan has not been calibrated yet, so Tavrix only reads it: run Calibrate\u2026 in the "
                "System tab."},
            0},
        {"it8603-board", true,
            {"fanCount: 3 (isFanless: false)", "Fan 0: current=1000 RPM, min=920, max=2640, target=nil, manual=false"},
            0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        HwmonFixture tree(c.fixture);
        ASSERT_TRUE(tree.isValid());
        ASSERT_EQ(::chmod(tree.folder().c_str(), 0755), 0);
        const auto device = HwmonDevice::find(tree.sysfsRoot(), {});
        ASSERT_TRUE(device);
        if (c.calibrated) {
            ASSERT_TRUE(FanCalibrationStore(tree.stateDirectory()).save(device->identity(), tablesFor(device->fans)));
        }
        const auto before = modesOf(tree, *device);

        TestProcess::Options options;
        options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--probe-readonly"};
        options.extraEnvironment = hwmonEnvironment(tree);
        options.user = nobody;
        options.group = nobody;
        TestProcess probe(options);
        const std::string output = probe.readAll();
        for (const std::string& line : c.lines)
            EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
        EXPECT_EQ(output.find("AppleSMC"), std::string::npos) << output;
        EXPECT_EQ(probe.wait(), c.status);
        EXPECT_EQ(modesOf(tree, *device), before);
    }

    // Nothing at all to drive.
    HwmonFixture empty("it8603-board");
    std::filesystem::remove_all(empty.sysfsRoot() + "/class/hwmon");
    std::filesystem::create_directory(empty.sysfsRoot() + "/class/hwmon");
    TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--probe-readonly"};
    options.extraEnvironment = hwmonEnvironment(empty);
    TestProcess probe(options);
    EXPECT_EQ(probe.readAll(),
        "Probe error: No fan controller found: no applesmc device and no hwmon device with a controllable fan.\n");
    EXPECT_EQ(probe.wait(), 1);
}

TEST(HelperHwmonOptionsTest, TheSelfCheckAndTheUnitsRestoreLeaveEveryModeAsFound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the state folder is root's";
    HwmonFixture tree("it8603-board");
    const auto device = HwmonDevice::find(tree.sysfsRoot(), {});
    ASSERT_TRUE(device);
    ASSERT_TRUE(FanCalibrationStore(tree.stateDirectory()).save(device->identity(), tablesFor(device->fans)));
    const auto before = modesOf(tree, *device);

    TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--self-check"};
    options.extraEnvironment = hwmonEnvironment(tree);
    TestProcess selfCheck(options);
    EXPECT_EQ(selfCheck.readAll(), "Hardware ready \u2014 silent write and automatic failsafe restore verified.\n");
    EXPECT_EQ(selfCheck.wait(), 0);
    EXPECT_EQ(modesOf(tree, *device), before);

    // A helper killed while it held every fan: what it took is on disk.
    {
        auto settings = SMCUserClientSettings::hwmon(tree.sysfsRoot()).withStateDirectory(tree.stateDirectory());
        LiveSMCDriver killed(settings, true);
        for (int fan = 0; fan < 3; ++fan)
            ASSERT_TRUE(killed.setFanTargetRPM(fan, 2000, std::nullopt));
    }
    for (const auto& [path, mode] : modesOf(tree, *device))
        EXPECT_EQ(mode, "1") << path;
    // systemd's ExecStopPost, a process of its own.
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--restore-automatic-control"};
    TestProcess restore(options);
    EXPECT_EQ(restore.wait(), 0);
    EXPECT_EQ(modesOf(tree, *device), before);
}

// Whether this process may bind a file read-only in a mount namespace.
bool canBindReadOnly()
{
    TestProcess::Options options;
    options.arguments = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/usr/bin/true"};
    TestProcess probe(options);
    return probe.wait() == 0;
}

// The restore, as systemd runs it after the helper, in a mount namespace of
// its own in which one file is bound read-only over itself, so that writing
// it fails as on a read-only /sys ("Read-only file system"). The other
// writes still go, and the one line says what could not be handed back; a
// key the machine does not have ("Ftst", which the kernel never offers; a
// one-fan machine's second fan) is no failure.
TEST(HelperHwmonOptionsTest, TheUnitsRestoreSaysWhichWritesFailedAndExitsOne)
{
    if (geteuid() != 0 || !canBindReadOnly())
        GTEST_SKIP() << "needs root and a mount namespace: a read-only bind mount stands in for a read-only /sys";
    const std::string readOnly = SMCError::fanFilesReadOnly().description();
    const std::string prefix = "Restore error: Not every fan could be handed back to the firmware: ";
    struct Case {
        const char* name;
        const char* applesmc;                ///< an applesmc fixture, or
        const char* hwmon;                   ///< an hwmon fixture whose fans the killed helper held, or the simulator
        const char* readOnlyFile;            ///< in the device's folder; nullptr for none
        std::string line;                    ///< empty: exit 0 and no error
        std::vector<std::string> handedBack; ///< files in the device's folder that must end automatic
    };
    const Case cases[] = {
        {"applesmc, a read-only mode file", "macbookpro-two-fan", nullptr, "fan1_manual",
            prefix + "Failed to write SMC key 'F0Md' (code=30). Failed to write SMC key 'FS! ' (code=30).",
            {"fan2_manual"}},
        {"applesmc, one fan and no Ftst", "macbookair-one-fan", nullptr, nullptr, "", {"fan1_manual"}},
        {"hwmon NCT6798D, a read-only pwm1_enable", nullptr, "nct6798-three-fans", "pwm1_enable",
            prefix + "'F0Md': " + readOnly + " 'FS! ': " + readOnly, {"pwm2_enable", "pwm3_enable"}},
        {"hwmon NCT6798D, nothing read-only", nullptr, "nct6798-three-fans", nullptr, "",
            {"pwm1_enable", "pwm2_enable", "pwm3_enable"}},
        {"simulator, one fan", nullptr, nullptr, nullptr, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testing::AppleSMCFixture> apple;
        std::optional<HwmonFixture> board;
        std::optional<testing::Simulator> simulator;
        std::string folder;
        std::map<std::string, std::string> before;
        TestProcess::Options options;
        if (c.applesmc) {
            apple.emplace(c.applesmc);
            ASSERT_TRUE(apple->isValid());
            folder = apple->device();
            for (int n = 1; std::filesystem::exists(folder + "/fan" + std::to_string(n) + "_manual"); ++n)
                apple->write("fan" + std::to_string(n) + "_manual", "1");
            for (const std::string& file : c.handedBack)
                before[file] = "0";
            options.extraEnvironment = {"TAVRIX_SMC=applesmc:" + apple->sysfsRoot(), "TAVRIX_SMC_SOCKET="};
        } else if (c.hwmon) {
            board.emplace(c.hwmon);
            ASSERT_TRUE(board->isValid());
            const auto device = HwmonDevice::find(board->sysfsRoot(), {});
            ASSERT_TRUE(device);
            ASSERT_TRUE(FanCalibrationStore(board->stateDirectory()).save(device->identity(), tablesFor(device->fans)));
            folder = board->sysfsRoot() + "/" + device->folder;
            for (const std::string& file : c.handedBack)
                before[file] = board->read(device->folder + "/" + file);
            // A helper killed while it held every fan: what it took is on disk.
            {
                auto settings =
                    SMCUserClientSettings::hwmon(board->sysfsRoot()).withStateDirectory(board->stateDirectory());
                LiveSMCDriver killed(settings, true);
                for (int fan = 0; fan < static_cast<int>(device->fans.size()); ++fan)
                    ASSERT_TRUE(killed.setFanTargetRPM(fan, 2000, std::nullopt));
            }
            options.extraEnvironment = hwmonEnvironment(*board);
        } else {
            simulator.emplace("one-fan-desktop.json");
            options.extraEnvironment = {"TAVRIX_SMC_SOCKET=" + simulator->socket};
        }
        const std::string helper = TAVRIX_HELPER_UNDER_TEST;
        if (c.readOnlyFile) {
            const std::string file = folder + "/" + c.readOnlyFile;
            options.arguments = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                "mount --bind -o ro \"$0\" \"$0\" && exec \"$1\" --restore-automatic-control", file, helper};
        } else {
            options.arguments = {helper, "--restore-automatic-control"};
        }
        options.captureStderr = true;
        TestProcess restore(options);
        const std::string output = restore.readAll();
        std::vector<std::string> errors;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("Restore error: "))
                errors.push_back(line);
        EXPECT_EQ(restore.wait(), c.line.empty() ? 0 : 1) << output;
        EXPECT_EQ(errors, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << output;
        for (const auto& [file, mode] : before) {
            std::ifstream in(folder + "/" + file);
            std::string found;
            in >> found;
            EXPECT_EQ(found, mode) << file;
        }
    }
}

// The daemon on an NCT6798D board whose three fans were found in three modes.
class HelperHwmonProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may own the helper's name, and the client runs as another user";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(tree.isValid());
        device = *HwmonDevice::find(tree.sysfsRoot(), {});
        ASSERT_TRUE(FanCalibrationStore(tree.stateDirectory()).save(device.identity(), tablesFor(device.fans)));
        found = modesOf(tree, device);
    }

    void startHelper()
    {
        TestProcess::Options options;
        options.arguments = {TAVRIX_HELPER_UNDER_TEST};
        options.extraEnvironment = hwmonEnvironment(tree);
        options.captureStderr = true;
        helper = std::make_unique<TestProcess>(options);
        ASSERT_TRUE(eventually([] { return testing::systemBusNameHasOwner("app.tavrix.helper"); }))
            << helper->readAll(1s);
    }

    static std::unique_ptr<TestProcess> startClient() { return testing::startTestClient(); }

    bool asFound() { return modesOf(tree, device) == found; }
    std::string mode(int pwm) { return tree.read(device.folder + "/pwm" + std::to_string(pwm) + "_enable"); }

    TestBus bus;
    HwmonFixture tree{"nct6798-three-fans"};
    HwmonDeviceLocation device;
    std::map<std::string, std::string> found;
    std::unique_ptr<TestProcess> helper;
};

TEST_F(HelperHwmonProcessTest, QuittingAndSleepHandEveryFanBackAsFound)
{
    StandInLogind logind;
    ASSERT_TRUE(logind.isRunning());
    startHelper();
    ASSERT_TRUE(eventually([&] { return logind.inhibitorHeld(); }));
    auto client = startClient();

    ASSERT_EQ(ask(*client, "apply 0 2000 -1"), "apply true 2000 -");
    ASSERT_EQ(ask(*client, "apply 1 1500 -1"), "apply true 1500 -");
    EXPECT_EQ(mode(1), "1");
    EXPECT_EQ(mode(2), "1");
    // The application quits: it asks for the restore.
    EXPECT_EQ(ask(*client, "restore"), "restore true -");
    EXPECT_TRUE(asFound());

    // Sleep: back as found before the inhibitor goes.
    ASSERT_EQ(ask(*client, "apply 0 2000 -1"), "apply true 2000 -");
    logind.prepareForSleep(true);
    bool foundAtRelease = false;
    ASSERT_TRUE(eventually([&] {
        if (logind.inhibitorHeld())
            return false;
        foundAtRelease = asFound();
        return true;
    }));
    EXPECT_TRUE(foundAtRelease);
    logind.prepareForSleep(false);
    ASSERT_TRUE(eventually([&] { return logind.inhibitorHeld(); }));
    EXPECT_EQ(ask(*client, "apply 0 2000 -1"), "apply true 2000 -");
    EXPECT_EQ(mode(1), "1");

    // Killed outright: the unit's ExecStopPost hands back what it held.
    helper->signal(SIGKILL);
    (void)helper->wait();
    EXPECT_EQ(mode(1), "1");
    TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--restore-automatic-control"};
    options.extraEnvironment = hwmonEnvironment(tree);
    TestProcess restore(options);
    EXPECT_EQ(restore.wait(), 0);
    EXPECT_TRUE(asFound());
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

// The whole chain as a user starts it on a desktop board: scripts/run.sh
// with the board's files, its calibrations and a preset pinned. The
// application drives the fans through the helper, and every fan is back as
// found when the run ends.
TEST(HelperHwmonWholeChainTest, RunShDrivesABoardsFansAndHandsThemBack)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: run.sh owns the helper's name on a private bus";
    HwmonFixture tree("nct6798-three-fans");
    ASSERT_TRUE(tree.isValid());
    ASSERT_EQ(::chmod(tree.folder().c_str(), 0755), 0);
    const auto device = *HwmonDevice::find(tree.sysfsRoot(), {});
    ASSERT_TRUE(FanCalibrationStore(tree.stateDirectory()).save(device.identity(), tablesFor(device.fans)));
    const auto found = modesOf(tree, device);
    const std::string pwm1 = device.folder + "/pwm1_enable";

    TestProcess::Options options;
    options.arguments = {"/bin/bash", TAVRIX_SOURCE_DIR "/scripts/run.sh", "--build", TAVRIX_BUILD_DIR, "--smc",
        "hwmon:" + tree.sysfsRoot(), "--preset", "buildAI"};
    options.extraEnvironment = {"TAVRIX_STATE_DIRECTORY=" + tree.stateDirectory(), "DISPLAY=", "WAYLAND_DISPLAY="};
    options.captureStderr = true;
    TestProcess run(options);
    // Performance takes every fan.
    EXPECT_TRUE(eventually([&] { return tree.read(pwm1) == "1"; }, 120s)) << run.readAll(1s);
    // Ctrl-C, as a user stops it.
    run.signal(SIGINT);
    const std::string output = run.readAll(120s);
    EXPECT_EQ(run.wait(), 0) << output;
    EXPECT_NE(output.find("fans through the kernel's files (hwmon:" + tree.sysfsRoot() + ")"), std::string::npos)
        << output;
    EXPECT_EQ(modesOf(tree, device), found) << output;
}

} // namespace
} // namespace tavrix
