// The thermal rule of a calibration: the limits it gives each sensor, the
// starts it refuses and the readings that stop a run.
#include "SMCBridge/Driver/FanCalibrationThermalGuard.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrix {
namespace {

using Kind = FanCalibrationSensorKind;
using Readings = std::vector<FanCalibrationTemperature>;

TEST(FanCalibrationThermalGuardTests, TheKernelsLimitsLessAMarginElseTheCeilingOfTheKind)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        FanCalibrationSensor sensor;
        double limit;
    } cases[] = {
        {"a CPU package without limits", {"p", Kind::cpuPackage, {}, {}}, 85},
        {"a board sensor without limits", {"b", Kind::board, {}, {}}, 70},
        {"a GPU edge without limits", {"g", Kind::gpu, {}, {}}, 85},
        {"k10temp's temp1_max", {"p", Kind::cpuPackage, 70, {}}, 65},
        {"coretemp's temp1_crit (TjMax)", {"p", Kind::cpuPackage, {}, 100}, 90},
        {"both: the lower wins", {"p", Kind::cpuPackage, 100, 100}, 90},
        {"both: max the lower", {"b", Kind::board, 60, 100}, 55},
        {"a limit above the kind's ceiling is the kernel's", {"b", Kind::board, 85, {}}, 80},
        {"a register left at 0", {"b", Kind::board, 0, {}}, 70},
        {"a register left at 127.5", {"b", Kind::board, 127.5, 127.5}, 70},
        {"junk max, real crit", {"p", Kind::cpuPackage, -1, 95}, 85},
        {"not a number", {"p", Kind::cpuPackage, nan, nan}, 85},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FanCalibrationThermalGuard::limitFor(c.sensor), c.limit) << c.name;
}

TEST(FanCalibrationThermalGuardTests, StartsOnlyCoolAndWithASensorToWatch)
{
    const std::vector<FanCalibrationSensor> sensors{
        {"coretemp “Package id 0”", Kind::cpuPackage, {}, 100}, // limit 90
        {"nct6798 “CPUTIN”", Kind::board, {}, {}},              // limit 70
    };
    const struct {
        const char* name;
        Readings readings;
        const char* refusal; ///< nothing: it starts
        const char* watched;
    } cases[] = {
        {"an idle machine", {52.0, 41.0}, nullptr,
            "coretemp “Package id 0” (limit 90 °C), nct6798 “CPUTIN” (limit 70 °C)"},
        {"just under the headroom", {79.9, 59.9}, nullptr,
            "coretemp “Package id 0” (limit 90 °C), nct6798 “CPUTIN” (limit 70 °C)"},
        {"the package within 10 °C", {80.0, 41.0},
            "The machine is too hot to calibrate its fans: coretemp “Package id 0” reads 80 °C, within 10 °C of its "
            "limit of 90 °C, and the fans were left alone. Let it cool down (end what keeps it busy) and try again.",
            nullptr},
        {"the board over its limit", {52.0, 74.5},
            "The machine is too hot to calibrate its fans: nct6798 “CPUTIN” reads 74.5 °C, within 10 °C of its limit "
            "of 70 °C, and the fans were left alone. Let it cool down (end what keeps it busy) and try again.",
            nullptr},
        {"an unconnected board input is left out", {52.0, -62.0}, nullptr, "coretemp “Package id 0” (limit 90 °C)"},
        {"an unreadable package is left out", {std::string("No such device or address"), 41.0}, nullptr,
            "nct6798 “CPUTIN” (limit 70 °C)"},
        {"an unconnected input reading high is taken as hot", {52.0, 127.0},
            "The machine is too hot to calibrate its fans: nct6798 “CPUTIN” reads 127 °C, within 10 °C of its limit "
            "of 70 °C, and the fans were left alone. Let it cool down (end what keeps it busy) and try again.",
            nullptr},
        {"nothing readable", {std::string("Input/output error"), std::numeric_limits<double>::quiet_NaN()},
            "No temperature can be watched during the calibration: no CPU package or board sensor could be read "
            "(coretemp “Package id 0” cannot be read (Input/output error); nct6798 “CPUTIN” reads nan °C). The fans "
            "were left alone: with them slowed, the machine could overheat unnoticed.",
            nullptr},
        {"fewer readings than sensors", {52.0}, nullptr, "coretemp “Package id 0” (limit 90 °C)"},
    };
    for (const auto& c : cases) {
        const auto guard = FanCalibrationThermalGuard::start(sensors, c.readings);
        if (c.refusal) {
            ASSERT_FALSE(guard) << c.name;
            EXPECT_EQ(guard.error(), c.refusal) << c.name;
        } else {
            ASSERT_TRUE(guard) << c.name << ": " << guard.error();
            EXPECT_EQ(guard->watchedText(), c.watched) << c.name;
        }
    }
}

TEST(FanCalibrationThermalGuardTests, StopsAtALimitOrASensorLost)
{
    const std::vector<FanCalibrationSensor> sensors{
        {"k10temp “Tctl”", Kind::cpuPackage, 70, {}}, // limit 65
        {"nct6798 “SYSTIN”", Kind::board, {}, {}},    // limit 70
        {"nct6798 “AUXTIN0”", Kind::board, {}, {}},   // unconnected: not watched
    };
    const auto guard = FanCalibrationThermalGuard::start(sensors, {48.0, 34.0, -128.0});
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ(guard->leftOut(), (std::vector<std::string>{"nct6798 “AUXTIN0” reads −128 °C"}));

    const struct {
        const char* name;
        Readings readings;
        const char* stop; ///< nothing: it goes on
    } cases[] = {
        {"warmer, under the limits", {64.9, 69.0, -128.0}, nullptr},
        {"the left-out input still unreadable", {50.0, 34.0, std::string("Input/output error")}, nullptr},
        {"the package at its limit", {65.0, 34.0, -128.0}, "k10temp “Tctl” reached 65 °C (limit 65 °C)."},
        {"the board over its limit", {50.0, 71.25, -128.0}, "nct6798 “SYSTIN” reached 71.3 °C (limit 70 °C)."},
        {"a sensor gone", {50.0, std::string("No such file or directory"), -128.0},
            "nct6798 “SYSTIN” could no longer be read (No such file or directory), and with the fans slowed the "
            "machine could overheat unnoticed."},
        {"a sensor reading no number", {std::numeric_limits<double>::quiet_NaN(), 34.0, -128.0},
            "k10temp “Tctl” read nan °C, which is no temperature, and with the fans slowed the machine could overheat "
            "unnoticed."},
        {"a sensor dropping to an unconnected value", {-128.0, 34.0, -128.0},
            "k10temp “Tctl” read −128 °C, which is no temperature, and with the fans slowed the machine could "
            "overheat unnoticed."},
        {"no readings at all", {},
            "k10temp “Tctl” could no longer be read (no reading), and with the fans slowed the machine could overheat "
            "unnoticed."},
    };
    for (const auto& c : cases) {
        const auto stop = guard->check(c.readings);
        if (c.stop) {
            ASSERT_TRUE(stop) << c.name;
            EXPECT_EQ(*stop, c.stop) << c.name;
        } else {
            EXPECT_FALSE(stop) << c.name << ": " << *stop;
        }
    }
}

} // namespace
} // namespace tavrix
