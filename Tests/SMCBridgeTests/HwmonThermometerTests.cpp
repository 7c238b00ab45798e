// The temperatures a calibration watches, found over the fixture trees of a
// desktop board, an it87 board and a ThinkPad: the CPU's sensor on its own
// device, the board's labelled inputs, the kernel's limits.
#include "HwmonFixture.h"

#include "SMCBridge/Driver/HwmonThermometer.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavrix {
namespace {

TEST(HwmonThermometerTests, WatchesTheCPUPackageAndBoardSensorsOfEveryDevice)
{
    const std::string board = "devices/platform/nct6775.656/hwmon/hwmon2";
    const std::string card = "devices/pci0000:00/0000:00:03.1/0000:0a:00.0/hwmon/hwmon4";
    const struct {
        const char* fixture;
        std::string calibrated;           ///< the calibrated device's folder
        std::vector<std::string> watched; ///< as the guard shows them
        std::vector<double> readings;
    } cases[] = {
        // The card's sensors (its fan is not calibrated) and the unconnected
        // AUXTIN0 (no role) are left out; the CPU's Tctl is on k10temp, not
        // on the fan controller.
        {"nct6798-three-fans", board,
            {"k10temp “Tctl” (limit 85 °C)", "nct6798 “SYSTIN” (limit 70 °C)", "nct6798 “CPUTIN” (limit 70 °C)",
                "nct6798 “PECI Agent 0” (limit 70 °C)"},
            {48.25, 34, 41.5, 45}},
        // The card's own fan: its edge is watched too.
        {"nct6798-three-fans", card,
            {"amdgpu “edge” (limit 85 °C)", "k10temp “Tctl” (limit 85 °C)", "nct6798 “SYSTIN” (limit 70 °C)",
                "nct6798 “CPUTIN” (limit 70 °C)", "nct6798 “PECI Agent 0” (limit 70 °C)"},
            {39, 48.25, 34, 41.5, 45}},
        // it87's inputs are unlabelled: only coretemp's package, TjMax 100 °C.
        {"it8603-board", "devices/platform/it87.656/hwmon/hwmon1", {"coretemp “Package id 0” (limit 90 °C)"}, {52}},
        {"thinkpad-one-fan", "devices/platform/thinkpad_hwmon/hwmon/hwmon5", {"coretemp “Package id 0” (limit 90 °C)"},
            {52}},
    };
    for (const auto& c : cases) {
        testing::HwmonFixture tree(c.fixture);
        ASSERT_TRUE(tree.isValid()) << c.fixture;
        HwmonThermometer thermometer(
            tree.sysfsRoot(), std::make_shared<DirectorySysfsFileAccess>(tree.sysfsRoot()), c.calibrated);
        const auto readings = thermometer.read();
        const auto guard = FanCalibrationThermalGuard::start(thermometer.sensors(), readings);
        ASSERT_TRUE(guard) << c.fixture << ": " << guard.error();
        std::string watched;
        for (const auto& text : c.watched)
            watched += (watched.empty() ? "" : ", ") + text;
        EXPECT_EQ(guard->watchedText(), watched) << c.fixture;
        ASSERT_EQ(readings.size(), c.readings.size()) << c.fixture;
        for (std::size_t i = 0; i < readings.size(); ++i) {
            ASSERT_TRUE(readings[i]) << c.fixture << " " << i;
            EXPECT_EQ(*readings[i], c.readings[i]) << c.fixture << " " << i;
        }
    }
}

TEST(HwmonThermometerTests, AKernelLimitCountsAndAnInputThatFailsSaysWhy)
{
    testing::HwmonFixture tree("nct6798-three-fans");
    ASSERT_TRUE(tree.isValid());
    const std::string cpu = "devices/pci0000:00/0000:00:18.3/hwmon/hwmon1/";
    tree.write(cpu + "temp1_max", "70000"); // k10temp's Tctl maximum
    auto files = std::make_shared<testing::HwmonFileModel>(tree.sysfsRoot());
    HwmonThermometer thermometer(tree.sysfsRoot(), files, "devices/platform/nct6775.656/hwmon/hwmon2");
    ASSERT_FALSE(thermometer.sensors().empty());
    EXPECT_EQ(thermometer.sensors()[0].maxCelsius, 70.0);
    EXPECT_EQ(FanCalibrationThermalGuard::limitFor(thermometer.sensors()[0]), 65.0);

    files->failRead(cpu + "temp1_input", EIO);
    const auto readings = thermometer.read();
    ASSERT_FALSE(readings[0]);
    EXPECT_EQ(readings[0].error(), "Input/output error");
    EXPECT_TRUE(readings[1]) << "the other sensors still read";
}

} // namespace
} // namespace tavrix
