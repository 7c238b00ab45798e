// `TavrixHelper --calibrate` over a hwmon device folder of real files, with
// the fans' answers modelled in the file access: the tables it stores, and
// every pwmN_enable back at the value it had, however the run ends.
#include "TavrixHelper/HelperMain.h"

#include "HwmonFixture.h"
#include "ModelledFanFiles.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using testing::Board;

// Calls the helper's --calibrate entry point in this process, on a sysfs tree of real files whose
// fans are modelled, and checks the exit status, the printed text, the stored tables and the fan
// modes afterwards. The fixture's dependencies carry the board, the two output streams and the
// store's folder into each run. A test that runs more than once keeps the same board, so a later
// run starts from what the earlier one left. The process tests further down start the built helper
// on fixture trees instead, where signals and environment are real.
class HelperCalibrateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a calibration runs as root";
        // The process id keeps test processes running side by side apart; the removal clears what
        // an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("tavrix-calibrate-" + std::to_string(::getpid()));
        fs::remove_all(root);
        board = std::make_unique<Board>(root / "sys");
        identity = board->location().identity();

        dependencies.out = &out;
        dependencies.err = &err;
        // Named here but not created, so that its mere existence after a run shows that something
        // was stored.
        dependencies.calibrationDirectory = (root / "var-lib-tavrix").string();
        // The settle times and the interval are value-initialised, which for a duration is zero:
        // modelled fans need no real time to change speed.
        dependencies.calibrationSettings = {.spinUpSettle = {}, .stepSettle = {}, .sampleInterval = {}};
        // Called during a run, not here, so the target is made from the board as it stands then,
        // with whatever files a test has changed.
        dependencies.makeCalibrationTarget = [this]() -> Result<HelperMain::CalibrationTarget, std::string> {
            return HelperMain::CalibrationTarget{identity, board->device(), board->thermometer()};
        };
    }
    // GoogleTest calls this after a skipped SetUp too; root is then still empty and there is
    // nothing to remove.
    void TearDown() override { fs::remove_all(root); }

    std::string file(const char* name) { return board->file(name); }
    void expectEveryFanAsFound() { EXPECT_TRUE(board->asFound()); }

    fs::path root;
    std::unique_ptr<Board> board;
    std::string identity;
    std::ostringstream out;
    std::ostringstream err;
    HelperMain::Dependencies dependencies;
};

TEST_F(HelperCalibrateTest, StoresTheTablesAndHandsEveryFanBack)
{
    ASSERT_EQ(HelperMain::run({"--calibrate"}, dependencies), 0) << err.str();
    expectEveryFanAsFound();

    // A second store on the same folder, so the tables are read back from disk and not from
    // anything the run kept in memory.
    const FanCalibrationStore store(dependencies.calibrationDirectory);
    const auto tables = store.load(identity);
    ASSERT_TRUE(tables) << tables.error().message;
    // Two tables for three fans: pwm3 gives 0 RPM at full duty, so it gets no table and is
    // reported as read-only below.
    ASSERT_EQ(tables->size(), 2u);
    EXPECT_EQ(tables.value()[0].startDuty, 103);
    // The modelled pwm1 turns at 500 + 7 × duty once it runs, so full duty gives 500 + 1785 = 2285
    // RPM.
    EXPECT_EQ(tables.value()[0].maxRPM, 500 + 7 * 255);
    EXPECT_EQ(tables.value()[1].startDuty, 0);

    const auto text = out.str();
    // rfind with position 0 can match only at the very start, which makes this a starts-with
    // check.
    EXPECT_EQ(text.rfind("Calibrating " + identity + ":", 0), 0u) << text;
    EXPECT_NE(text.find("pwm1: duty 239: 2173 RPM\n"), std::string::npos) << text;
    // The lower speed belongs to the start duty, not the stop duty: 500 + 7 × 103 = 1221, where
    // duty 47 would give 829.
    EXPECT_NE(
        text.find("[100%] pwm1: calibrated: stops at duty 47, starts at 103; 1221–2285 RPM.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("pwm3 stays read-only: it reads 0 RPM at full duty"), std::string::npos) << text;
    EXPECT_NE(text.find("Saved 2 fans' calibration to " + store.pathFor(identity)), std::string::npos) << text;
}

TEST_F(HelperCalibrateTest, ASignalStopsItWithEveryFanHandedBackAndNothingStored)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        // Tied to a count of writes and not to a clock, so the place where the signal lands does
        // not depend on timing.
        board->files_->raiseAtWrite(12, signal);
        err.str({});
        // The signal is raised in the test's own process. Its default action would end the whole
        // test program, so getting a return value at all shows that the run handled it.
        EXPECT_EQ(HelperMain::run({"--calibrate"}, dependencies), 1);
        EXPECT_EQ(
            err.str(), "Calibration error: The calibration was stopped. Every fan was handed back as it was found.\n");
        expectEveryFanAsFound();
        EXPECT_FALSE(fs::exists(dependencies.calibrationDirectory)) << "nothing stored";
        sigset_t pending;
        // A signal that was blocked but never consumed would still be pending here, and would
        // strike as soon as it was unblocked, after the run had returned.
        sigpending(&pending);
        EXPECT_FALSE(sigismember(&pending, signal)) << "the signal was taken, not left for later";
    }
}

// The start is judged with a margin and the run without one. With a limit of 65 °C a start is
// refused within 10 °C of it, so 57 is too hot (65 - 10 = 55), while a run already under way is
// stopped at 66.5, past the limit itself.
TEST_F(HelperCalibrateTest, TheTemperaturesRefuseAHotStartAndStopARunThatHeatsUp)
{
    // The CPU's Tctl is on a k10temp device of its own, temp1_max 70 °C:
    // the limit is 65 °C.
    const struct {
        const char* name;
        // Either changes the sensor's file at once or arms a change for a later write, when the
        // run has already begun driving fans.
        std::function<void()> setUp;
        const char* error;
        // Whether progress lines such as "[100%] pwm1: ..." are expected; a run refused at the
        // start must print none.
        bool fansTouched;
    } cases[] = {
        {"a hot start", [&] { board->setCPUFile("temp1_input", "57000"); },
            "Calibration error: The machine is too hot to calibrate its fans: k10temp “Tctl” reads 57 °C, within 10 °C "
            "of its limit of 65 °C, and the fans were left alone. Let it cool down (end what keeps it busy) and try "
            "again.\n",
            false},
        {"heating up mid-run", [&] { board->files_->atWrite(20, [&] { board->setCPUFile("temp1_input", "66500"); }); },
            "Calibration error: The calibration stopped: k10temp “Tctl” reached 66.5 °C (limit 65 °C). Every fan was "
            "handed back as it was found.\n",
            true},
        {"its sensor gone mid-run",
            [&] {
                // With the file gone the next read fails with ENOENT, whose text appears in the
                // expected error. A lost sensor has to end the run just as a hot one does.
                board->files_->atWrite(
                    20, [&] { std::filesystem::remove(root / "sys" / Board::cpuFolder / "temp1_input"); });
            },
            "Calibration error: The calibration stopped: k10temp “Tctl” could no longer be read (No such file or "
            "directory), and with the fans slowed the machine could overheat unnoticed. Every fan was handed back as "
            "it was found.\n",
            true},
    };
    for (const auto& c : cases) {
        // hwmon counts in thousandths of a degree: 48.25 °C is below the 55 °C that refuses a
        // start. This also undoes the previous case's reading, so it must come before setUp.
        board->setCPUFile("temp1_input", "48250");
        c.setUp();
        // The streams accumulate. A "[" left by an earlier case would upset the fansTouched check,
        // and old errors the exact comparison.
        out.str({});
        err.str({});
        EXPECT_EQ(HelperMain::run({"--calibrate"}, dependencies), 1) << c.name;
        EXPECT_EQ(err.str(), c.error) << c.name;
        EXPECT_EQ(out.str().find("[") != std::string::npos, c.fansTouched) << c.name << ": " << out.str();
        if (c.fansTouched) {
            EXPECT_NE(out.str().find("Watching k10temp “Tctl” (limit 65 °C), nct6798 “SYSTIN” (limit 70 °C), "
                                     "nct6798 “CPUTIN” (limit 70 °C); the fans go back"),
                std::string::npos)
                << c.name << ": " << out.str();
        }
        expectEveryFanAsFound();
        EXPECT_FALSE(fs::exists(dependencies.calibrationDirectory)) << c.name << ": nothing stored";
    }
}

TEST_F(HelperCalibrateTest, TheDeviceIsFoundByItsNameUnderTheSysfsRoot)
{
    const auto target = HelperMain::hwmonCalibrationTarget((root / "sys").string());
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->identity, identity);
    // pwm3 is listed although calibration finds that it gives no speed; that shows only once the
    // fan is driven.
    EXPECT_EQ(target->device->controllableFans(), (std::vector{1, 2, 3}));
    EXPECT_TRUE(HelperMain::hwmonCalibrationTarget((root / "sys").string(), "nct6798"));

    // A name that no device in the tree has gives the same error as a machine without a
    // controllable fan.
    const auto none = HelperMain::hwmonCalibrationTarget((root / "sys").string(), "it8792");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No hwmon device with a controllable fan was found; there is nothing to calibrate.");
}

TEST_F(HelperCalibrateTest, RefusesWhileTheDaemonMayHoldTheFansOrWithoutADevice)
{
    dependencies.helperIsRunning = [] { return true; };
    EXPECT_EQ(HelperMain::run({"--calibrate"}, dependencies), 1);
    EXPECT_NE(err.str().find("the helper daemon is running"), std::string::npos) << err.str();

    // With an empty callback the run gets past the daemon check, so the next refusal comes from
    // the target.
    dependencies.helperIsRunning = nullptr;
    dependencies.makeCalibrationTarget = []() -> Result<HelperMain::CalibrationTarget, std::string> {
        // A string returned in place of a target is the Result's error; the run prints it after
        // "Calibration error: ".
        return std::string("No fan controller found: no applesmc device and no hwmon device with a controllable fan.");
    };
    err.str({});
    EXPECT_EQ(HelperMain::run({"--calibrate"}, dependencies), 1);
    EXPECT_EQ(err.str(),
        "Calibration error: No fan controller found: no applesmc device and no hwmon device with a controllable "
        "fan.\n");
    EXPECT_EQ(file("pwm1_enable"), "5") << "nothing was touched";
}

TEST(HelperCalibrateProcessTest, AThinkPadIsCalibratedUnderItsFanWatchdogOnlyWithFanControl)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a calibration runs as root";
    testing::HwmonFixture refusing("thinkpad-no-fan-control");
    ASSERT_TRUE(refusing.isValid());
    // The empty second argument asks for no particular device name.
    const auto refused = HelperMain::hwmonCalibrationTarget(refusing.sysfsRoot(), {}, refusing.stateDirectory());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
        "thinkpad_acpi was loaded without fan_control=1, so its fan can be neither driven nor calibrated.");

    testing::HwmonFixture tree("thinkpad-one-fan");
    ASSERT_TRUE(tree.isValid());
    auto target = HelperMain::hwmonCalibrationTarget(tree.sysfsRoot(), {}, tree.stateDirectory());
    ASSERT_TRUE(target) << target.error();
    const std::string watchdog(HwmonDevice::thinkpadWatchdogPath);
    // The device's folder is relative to the sysfs root, as the fixture's read expects. The mode
    // is read before take changes it, to compare after the hand-back.
    const auto enablePath = HwmonDevice::find(tree.sysfsRoot(), "thinkpad")->folder + "/pwm1_enable";
    const auto enable = tree.read(enablePath);
    ASSERT_TRUE(target->device->take(1));
    // The driver's watchdog counts in seconds and 0 turns it off: take arms it for two minutes
    // along with manual mode, and handBack must disarm it as well as restore the mode.
    EXPECT_EQ(tree.read(watchdog), "120");
    EXPECT_EQ(tree.read(enablePath), "1");
    ASSERT_TRUE(target->device->handBack(1));
    EXPECT_EQ(tree.read(watchdog), "0");
    EXPECT_EQ(tree.read(enablePath), enable);
}

TEST(HelperCalibrateProcessTest, TheHelperStoppedBySignalLeavesEveryFanAsFound)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a calibration runs as root";
    for (const int signal : {SIGINT, SIGTERM}) {
        testing::HwmonFixture tree("nct6798-three-fans");
        ASSERT_TRUE(tree.isValid());
        const auto device = HwmonDevice::find(tree.sysfsRoot(), "nct6798");
        ASSERT_TRUE(device);
        // Every mode, and the duty of a fan found manual (in the chip's
        // automatic modes the chip writes pwmN itself).
        const auto modes = [&] {
            // A fan in mode 5 gives ".../pwm1_enable=5"; one in mode 1 also gets " pwm=" and its
            // duty, so a manual fan handed back at another speed counts as a difference.
            std::vector<std::string> found;
            for (int pwm : device->fans) {
                const std::string base = device->folder + "/pwm" + std::to_string(pwm);
                const std::string enable = tree.read(base + "_enable");
                found.push_back(base + "_enable=" + enable + (enable == "1" ? " pwm=" + tree.read(base) : ""));
            }
            return found;
        };
        const auto before = modes();

        testing::TestProcess::Options options;
        options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--calibrate"};
        // Points the helper at the fixture's files and state folder. The bus address leads
        // nowhere, so a daemon on the machine's real system bus cannot influence the run.
        options.extraEnvironment = {"TAVRIX_SMC=hwmon:" + tree.sysfsRoot() + ":nct6798",
            "TAVRIX_STATE_DIRECTORY=" + tree.stateDirectory(), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"};
        options.captureStderr = true;
        testing::TestProcess helper(options);
        // Waiting for the first line makes sure the calibration has begun; a signal sent right
        // after the start could arrive before the helper is ready to handle it.
        const auto first = helper.readLine();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->rfind("Calibrating " + device->identity() + ":", 0), 0u) << *first;
        // Stopped while the fans settle at full duty, taken.
        ASSERT_EQ(::kill(helper.pid(), signal), 0);
        const std::string rest = helper.readAll();
        EXPECT_EQ(helper.wait(), 1) << rest;
        EXPECT_NE(
            rest.find("Calibration error: The calibration was stopped. Every fan was handed back as it was found."),
            std::string::npos)
            << rest;
        EXPECT_EQ(modes(), before) << signal;
        // Looks for this device's own file, where the tests in the fixture above look for the
        // whole folder.
        const FanCalibrationStore store(tree.stateDirectory());
        EXPECT_FALSE(std::filesystem::exists(store.pathFor(device->identity()))) << "nothing stored";
    }
}

// The refusal again, by the built helper with a limit of 85 °C: the margin begins at 75, so a
// reading of 79 is refused although it is under the limit.
TEST(HelperCalibrateProcessTest, TheHelperRefusesAHotBoardWithItsFansUntouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a calibration runs as root";
    testing::HwmonFixture tree("nct6798-three-fans");
    ASSERT_TRUE(tree.isValid());
    // The CPU's sensor is on k10temp, not on the board's chip.
    tree.write("devices/pci0000:00/0000:00:18.3/hwmon/hwmon1/temp1_input", "79000");
    const auto device = HwmonDevice::find(tree.sysfsRoot(), "nct6798");
    ASSERT_TRUE(device);
    std::vector<std::string> before;
    for (int pwm : device->fans)
        before.push_back(tree.read(device->folder + "/pwm" + std::to_string(pwm) + "_enable"));

    testing::TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--calibrate"};
    options.extraEnvironment = {"TAVRIX_SMC=hwmon:" + tree.sysfsRoot() + ":nct6798",
        "TAVRIX_STATE_DIRECTORY=" + tree.stateDirectory(), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"};
    options.captureStderr = true;
    testing::TestProcess helper(options);
    // No signal is needed here: the helper ends by itself, so its output is read to the end in one
    // go.
    const std::string output = helper.readAll();
    EXPECT_EQ(helper.wait(), 1) << output;
    EXPECT_NE(output.find("Calibration error: The machine is too hot to calibrate its fans: k10temp “Tctl” reads 79 "
                          "°C, within 10 °C of its limit of 85 °C, and the fans were left alone."),
        std::string::npos)
        << output;
    std::vector<std::string> after;
    for (int pwm : device->fans)
        after.push_back(tree.read(device->folder + "/pwm" + std::to_string(pwm) + "_enable"));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(std::filesystem::exists(FanCalibrationStore(tree.stateDirectory()).pathFor(device->identity())));
}

} // namespace
} // namespace tavrix
