// The calibration over a model of a hwmon device's files: several fans at
// once, the fans handed back as found however the run ends.
#include "SMCBridge/Driver/FanCalibrationRunner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace tavrix {
namespace {

using namespace std::chrono_literals;

// The files' rules as the kernel's drivers keep them: `pwmN` takes writes
// only while `pwmN_enable` is 1; modes the chip lacks are EINVAL.
class ModelDevice final : public FanCalibrationDevice {
public:
    struct Fan {
        int enable = 2;
        int duty = 128;
        int stopsBelow = 0;
        int startsAt = 0;
        bool tachometer = true;
        bool running = true;
    };

    explicit ModelDevice(std::map<int, Fan> initial = {})
        : fans(std::move(initial))
    { }

    std::map<int, Fan> fans;
    int failWritesOfPwm = 0; ///< pwmN whose duty writes fail after `writesBeforeFailure` (once, or from then on)
    int writesBeforeFailure = 0;
    bool failOnce = false;
    int failEnableReadOf = 0;
    std::vector<std::string> writes;

    std::vector<int> controllableFans() override
    {
        std::vector<int> pwms;
        for (const auto& [pwm, fan] : fans)
            pwms.push_back(pwm);
        return pwms;
    }
    Result<int, SysfsFileError> readEnable(int pwm) override
    {
        if (pwm == failEnableReadOf)
            return SysfsFileError{EIO};
        return fans.at(pwm).enable;
    }
    Result<void, SysfsFileError> writeEnable(int pwm, int value) override
    {
        writes.push_back("pwm" + std::to_string(pwm) + "_enable=" + std::to_string(value));
        if (value < 0 || value > 5)
            return SysfsFileError{EINVAL};
        fans.at(pwm).enable = value;
        return {};
    }
    Result<int, SysfsFileError> readDuty(int pwm) override { return fans.at(pwm).duty; }
    Result<void, SysfsFileError> writeDuty(int pwm, int duty) override
    {
        writes.push_back("pwm" + std::to_string(pwm) + "=" + std::to_string(duty));
        auto& fan = fans.at(pwm);
        if (pwm == failWritesOfPwm) {
            const bool fails = failOnce ? writesBeforeFailure == 0 : writesBeforeFailure <= 0;
            --writesBeforeFailure;
            if (fails)
                return SysfsFileError{EIO};
        }
        if (fan.enable != 1)
            return {}; // the firmware drives it; the write changes nothing
        fan.duty = duty;
        if (fan.running && duty < fan.stopsBelow)
            fan.running = false;
        else if (!fan.running && duty >= fan.startsAt)
            fan.running = true;
        return {};
    }
    Result<void, SysfsFileError> take(int pwm) override
    {
        const auto enable = readEnable(pwm);
        if (!enable)
            return enable.error();
        found.try_emplace(pwm, std::pair{*enable, fans.at(pwm).duty});
        return writeEnable(pwm, 1);
    }
    Result<void, SysfsFileError> handBack(int pwm) override
    {
        const auto it = found.find(pwm);
        if (it == found.end())
            return {};
        Result<void, SysfsFileError> result;
        if (it->second.first == 1)
            result = writeDuty(pwm, it->second.second);
        if (auto written = writeEnable(pwm, it->second.first); !written)
            result = written;
        found.erase(it);
        return result;
    }
    std::map<int, std::pair<int, int>> found; ///< enable and duty as taken

    Result<int, SysfsFileError> readRPM(int pwm) override
    {
        const auto& fan = fans.at(pwm);
        return fan.tachometer && fan.running ? 400 + 8 * fan.duty : 0;
    }
};

// A desktop board: one fan in SmartFan IV (5), one in Thermal Cruise (2)
// that never stops, one header without a fan held at a manual duty (1, 77).
std::map<int, ModelDevice::Fan> board()
{
    return {
        {1, {.enable = 5, .duty = 90, .stopsBelow = 60, .startsAt = 100}},
        {2, {.enable = 2, .duty = 140}},
        {3, {.enable = 1, .duty = 77, .tachometer = false, .running = false}},
    };
}

void expectHandedBack(const ModelDevice& device, const std::map<int, ModelDevice::Fan>& found, const char* name)
{
    for (const auto& [pwm, fan] : found) {
        EXPECT_EQ(device.fans.at(pwm).enable, fan.enable) << name << ": pwm" << pwm << "_enable";
        if (fan.enable == 1) {
            EXPECT_EQ(device.fans.at(pwm).duty, fan.duty) << name << ": pwm" << pwm;
        }
    }
}

// Sensors whose readings a test scripts: `reading(n)` gives the n-th
// reading (from 0) of every sensor.
class ScriptedThermometer final : public FanCalibrationThermometer {
public:
    ScriptedThermometer(
        std::vector<FanCalibrationSensor> sensors, std::function<std::vector<FanCalibrationTemperature>(int)> reading)
        : m_sensors(std::move(sensors))
        , m_reading(std::move(reading))
    { }

    std::vector<FanCalibrationSensor> sensors() override { return m_sensors; }
    std::vector<FanCalibrationTemperature> read() override { return m_reading(reads++); }
    int reads = 0;

private:
    std::vector<FanCalibrationSensor> m_sensors;
    std::function<std::vector<FanCalibrationTemperature>(int)> m_reading;
};

// An idle machine's CPU package, at 45 °C throughout.
std::shared_ptr<FanCalibrationThermometer> coolMachine()
{
    return std::make_shared<ScriptedThermometer>(
        std::vector<FanCalibrationSensor>{{"k10temp “Tctl”", FanCalibrationSensorKind::cpuPackage, {}, {}}},
        [](int) { return std::vector<FanCalibrationTemperature>{45.0}; });
}

FanCalibrationRunner::Options quickOptions(std::function<bool(std::chrono::milliseconds)> wait = nullptr)
{
    FanCalibrationRunner::Options options;
    options.wait = wait ? std::move(wait) : [](std::chrono::milliseconds) { return true; };
    options.thermometer = coolMachine();
    return options;
}

TEST(FanCalibrationRunnerTests, CalibratesEveryFanAtOnceAndHandsEachBackAsFound)
{
    ModelDevice device(board());
    const auto found = device.fans;
    std::vector<std::string> lines;
    std::vector<double> fractions;
    std::chrono::milliseconds waited{};
    auto options = quickOptions([&](std::chrono::milliseconds time) {
        waited += time;
        return true;
    });
    options.progress = [&](const FanCalibrationProgress& progress) {
        lines.push_back(progress.line());
        fractions.push_back(progress.fraction);
    };

    const auto outcome = FanCalibrationRunner::run(device, options);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->tables.size(), 2u);
    EXPECT_EQ(outcome->tables[0].pwm, 1);
    EXPECT_EQ(outcome->tables[0].stopDuty, 47);
    EXPECT_EQ(outcome->tables[0].startDuty, 103);
    EXPECT_EQ(outcome->tables[1].pwm, 2);
    EXPECT_EQ(outcome->tables[1].startDuty, 0);
    EXPECT_EQ(outcome->refused,
        (std::vector<FanCalibrationOutcome::Refusal>{
            {3, "it reads 0 RPM at full duty: it has no tachometer or is not connected"}}));
    expectHandedBack(device, found, "finished");

    // All fans step together: the whole takes one fan's longest way at most.
    EXPECT_LE(waited, FanCalibrationProcedure::longestDuration({}));
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_EQ(lines.front(), "pwm1: duty 255: 2440 RPM");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pwm1: duty 47: stopped"), lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "pwm1: calibrated: stops at duty 47, starts at 103; 1224–2440 RPM."),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  "pwm3: not calibrated: it reads 0 RPM at full duty: it has no tachometer or is not connected."),
        lines.end());
    // The fan without a tachometer went back right after its first step.
    const auto firstHandBack = std::find(device.writes.begin(), device.writes.end(), "pwm3_enable=1");
    ASSERT_NE(firstHandBack, device.writes.end());
    EXPECT_LT(firstHandBack - device.writes.begin(), 12);
}

TEST(FanCalibrationRunnerTests, AnyFailureOrStopHandsEveryFanBack)
{
    const struct {
        const char* name;
        std::function<void(ModelDevice&)> fault;
        int stopAtWait; ///< the wait that says stop; 0 for none
        const char* message;
    } cases[] = {
        {"stopped at the first wait", nullptr, 1, "The calibration was stopped."},
        {"stopped half-way", nullptr, 40, "The calibration was stopped."},
        {"a duty write fails",
            [](ModelDevice& d) {
                d.failWritesOfPwm = 2;
                d.writesBeforeFailure = 5;
                d.failOnce = true;
            },
            0, "Writing pwm2 failed: Input/output error."},
        {"an enable cannot be read", [](ModelDevice& d) { d.failEnableReadOf = 2; }, 0,
            "Taking pwm2 failed: Input/output error."},
        {"no fan has a tachometer",
            [](ModelDevice& d) {
                for (auto& [pwm, fan] : d.fans)
                    fan.tachometer = false;
            },
            0, "No fan could be calibrated."},
    };
    for (const auto& c : cases) {
        ModelDevice device(board());
        if (c.fault)
            c.fault(device);
        const auto found = device.fans;
        int waits = 0;
        const auto outcome = FanCalibrationRunner::run(
            device, quickOptions([&](std::chrono::milliseconds) { return ++waits != c.stopAtWait; }));
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().rfind(c.message, 0), 0u) << c.name << ": " << outcome.error();
        EXPECT_NE(outcome.error().find("Every fan was handed back as it was found."), std::string::npos)
            << c.name << ": " << outcome.error();
        expectHandedBack(device, found, c.name);
    }
}

TEST(FanCalibrationRunnerTests, AHandBackThatFailsIsNamedAndTheOthersStillGoBack)
{
    // pwm3, found manual at 77, cannot get its duty back when it is refused
    // after its first step.
    ModelDevice device(board());
    const auto found = device.fans;
    device.failWritesOfPwm = 3;
    device.writesBeforeFailure = 1;
    const auto outcome = FanCalibrationRunner::run(device, quickOptions());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
        "The calibration stopped. Not every fan could be handed back: handing back pwm3 failed: Input/output error.");
    auto others = found;
    others.erase(3);
    expectHandedBack(device, others, "pwm3 fails");
    EXPECT_EQ(device.fans.at(3).enable, 1);
}

TEST(FanCalibrationRunnerTests, ADeviceWithoutControllableFansHasNothingToCalibrate)
{
    ModelDevice device;
    const auto outcome = FanCalibrationRunner::run(device, quickOptions());
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("nothing to calibrate"), std::string::npos);
}

TEST(FanCalibrationRunnerTests, TheTemperaturesRefuseOrStopTheRunWithEveryFanAsFound)
{
    // A CPU package (ceiling 85 °C) and a board sensor whose kernel limit
    // is 60 °C (tempN_max 65 less 5).
    const std::vector<FanCalibrationSensor> sensors{
        {"k10temp “Tctl”", FanCalibrationSensorKind::cpuPackage, {}, {}},
        {"nct6798 “SYSTIN”", FanCalibrationSensorKind::board, 65.0, {}},
    };
    using Readings = std::vector<FanCalibrationTemperature>;
    const struct {
        const char* name;
        std::vector<FanCalibrationSensor> sensors;
        std::function<Readings(int)> reading;
        const char* message; ///< the whole error
        bool fansTouched;
    } cases[] = {
        {"a hot start", sensors,
            [](int) {
                return Readings{76.0, 30.0};
            },
            "The machine is too hot to calibrate its fans: k10temp “Tctl” reads 76 °C, within 10 °C of its limit of "
            "85 °C, and the fans were left alone. Let it cool down (end what keeps it busy) and try again.",
            false},
        {"no sensor at all", {}, [](int) { return Readings{}; },
            "No temperature can be watched during the calibration: no CPU package or board sensor could be read. The "
            "fans were left alone: with them slowed, the machine could overheat unnoticed.",
            false},
        {"the package heats up mid-run", sensors,
            [](int n) {
                return Readings{n < 20 ? 50.0 : 85.5, 30.0};
            },
            "The calibration stopped: k10temp “Tctl” reached 85.5 °C (limit 85 °C). Every fan was handed back as it "
            "was found.",
            true},
        {"the board sensor reaches its kernel limit", sensors,
            [](int n) {
                return Readings{50.0, n < 7 ? 45.0 : 60.0};
            },
            "The calibration stopped: nct6798 “SYSTIN” reached 60 °C (limit 60 °C). Every fan was handed back as it "
            "was found.",
            true},
        {"a sensor can no longer be read", sensors,
            [](int n) {
                return Readings{50.0, n < 12 ? FanCalibrationTemperature(40.0) : std::string("Input/output error")};
            },
            "The calibration stopped: nct6798 “SYSTIN” could no longer be read (Input/output error), and with the "
            "fans slowed the machine could overheat unnoticed. Every fan was handed back as it was found.",
            true},
    };
    for (const auto& c : cases) {
        ModelDevice device(board());
        const auto found = device.fans;
        auto options = quickOptions();
        options.thermometer = std::make_shared<ScriptedThermometer>(c.sensors, c.reading);
        const auto outcome = FanCalibrationRunner::run(device, options);
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), c.message) << c.name;
        EXPECT_EQ(!device.writes.empty(), c.fansTouched) << c.name;
        expectHandedBack(device, found, c.name);
    }

    ModelDevice device(board());
    auto options = quickOptions();
    options.thermometer = nullptr;
    const auto refused = FanCalibrationRunner::run(device, options);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("No temperature can be watched"), std::string::npos) << refused.error();
    EXPECT_TRUE(device.writes.empty());
}

TEST(FanCalibrationRunnerTests, ASensorUnreadableAtTheStartIsLeftOutAndNamed)
{
    // An unconnected input reads −128 °C; the CPU package is still watched,
    // and read before every reading of the speeds.
    ModelDevice device(board());
    auto thermometer = std::make_shared<ScriptedThermometer>(
        std::vector<FanCalibrationSensor>{{"k10temp “Tctl”", FanCalibrationSensorKind::cpuPackage, {}, 95.0},
            {"nct6798 “CPUTIN”", FanCalibrationSensorKind::board, {}, {}}},
        [](int) {
            return std::vector<FanCalibrationTemperature>{50.0, -128.0};
        });
    auto options = quickOptions();
    options.thermometer = thermometer;
    std::string watching;
    options.watching = [&](const std::string& text) { watching = text; };
    int speedReadings = 0;
    options.progress = [&](const FanCalibrationProgress&) { ++speedReadings; };
    const auto outcome = FanCalibrationRunner::run(device, options);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(watching,
        "Watching k10temp “Tctl” (limit 85 °C); the fans go back as soon as one reaches its limit or cannot be read. "
        "Not watched: nct6798 “CPUTIN” reads −128 °C.");
    EXPECT_GE(thermometer->reads, 1 + speedReadings) << "every step reads the temperatures";
}

} // namespace
} // namespace tavrix
