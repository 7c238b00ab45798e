// The helper under its unit's sandbox on a desktop board: /sys read-only
// but for what the unit and the drop-in that enabling writes open.

#include "SMCBridge/Driver/FanCalibrationStore.h"
#include "SMCBridge/Driver/HwmonDevice.h"
#include "Tavrix/Helper/HelperUnitDropIn.h"

#include "HwmonFixture.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// The helper's ExecStopPost= as its unit runs it, with /sys the board's.
struct Restore {
    int status = -1;
    std::string output;
};

Restore restoreUnderTheUnit(const fs::path& unit, const testing::HwmonFixture& board)
{
    testing::TestProcess::Options options;
    options.arguments = {TAVRIX_UNIT_SANDBOX, "--sysfs", board.sysfsRoot(), unit.string(), "/usr/bin/env", "-i",
        "PATH=/usr/bin:/bin", "TAVRIX_SMC=hwmon", "TAVRIX_STATE_DIRECTORY=" + board.stateDirectory()};
    // The leak check stops the process's threads with ptrace, which the
    // unit's system-call filter forbids: under the sandbox it cannot run.
    if (const char* value = std::getenv("ASAN_OPTIONS"))
        options.arguments.push_back(std::string("ASAN_OPTIONS=") + value + ":detect_leaks=0");
    if (const char* value = std::getenv("UBSAN_OPTIONS"))
        options.arguments.push_back(std::string("UBSAN_OPTIONS=") + value);
    options.arguments.insert(options.arguments.end(), {TAVRIX_SYSTEM_TEST_HELPER, "--restore-automatic-control"});
    options.captureStderr = true;
    testing::TestProcess helper(options);
    Restore restore;
    restore.output = helper.readAll();
    restore.status = helper.wait().value_or(-1);
    return restore;
}

TEST(HelperUnitSandbox, TheDropInLetsTheConfinedHelperHandABoardsFanBackAcrossRenumbering)
{
    testing::HwmonFixture board("nct6798-three-fans");
    ASSERT_TRUE(board.isValid());
    const auto device = HwmonDevice::find(board.sysfsRoot(), "nct6798");
    ASSERT_TRUE(device);
    const std::string parent = device->parent; // devices/platform/nct6775.656

    // A helper took pwm1 (found in Smart Fan IV, 5) and pwm3 (found manual
    // at 153), drove pwm3 to 255 and was killed: its memory says so and
    // both fans are still manual.
    const std::string memory = FanCalibrationStore(board.stateDirectory()).modeMemoryPathFor(device->identity());
    std::ofstream(memory) << "tavrix-hwmon-modes 1\nidentity " << device->identity() << "\n1 5 0\n3 1 153\n";
    board.write(device->folder + "/pwm1_enable", "1");
    board.write(device->folder + "/pwm3", "255");

    const fs::path units = fs::path(board.folder()) / "units";
    fs::create_directory(units);
    const fs::path unit = units / "app.tavrix.helper.service";
    fs::copy_file(TAVRIX_SYSTEM_TEST_HELPER_UNIT, unit);

    // The unit alone keeps the board's files read-only.
    const Restore refused = restoreUnderTheUnit(unit, board);
    EXPECT_EQ(board.read(device->folder + "/pwm1_enable"), "1") << refused.output;
    EXPECT_EQ(board.read(device->folder + "/pwm3"), "255") << refused.output;

    // Enabling writes the drop-in; the module loads again before the
    // helper next runs, and the grant still holds.
    const HelperUnitDropIn dropIn(
        QString::fromStdString(unit.string() + ".d"), SMCUserClientSettings::hwmon(board.sysfsRoot()));
    const auto installed = dropIn.install();
    ASSERT_TRUE(installed) << installed.error().description.toStdString();
    ASSERT_TRUE(*installed);
    board.renumber(parent, 2, 7);
    const std::string folder = parent + "/hwmon/hwmon7";

    const Restore restored = restoreUnderTheUnit(unit, board);
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(board.read(folder + "/pwm1_enable"), "5") << restored.output;
    EXPECT_EQ(board.read(folder + "/pwm3"), "153") << restored.output;
    EXPECT_EQ(board.read(folder + "/pwm3_enable"), "1") << restored.output;
}

} // namespace
} // namespace tavrix
