// The calibration's steps against model fans: hysteresis between stop and
// start, noisy tachometers, fans that never stop, fans without a
// tachometer and fans the duty does not reach.
#include "SMCBridge/Driver/FanCalibrationProcedure.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavrix {
namespace {

using namespace std::chrono_literals;

// A fan as the chip sees it: turning at `slope` RPM per duty above
// `offset`, stopping when a running fan's duty falls below `stopsBelow`,
// starting when a standing fan's duty reaches `startsAt`.
struct ModelFan {
    int stopsBelow = 0;
    int startsAt = 0;
    int offset = 300;
    int slope = 8;
    bool hasTachometer = true;
    bool followsDuty = true;
    // The reading's error for the n-th reading at a duty.
    std::function<int(int duty, int n, int rpm)> noise = [](int, int, int rpm) { return rpm; };

    bool running = true;
    int duty = 128;

    void setDuty(int newDuty)
    {
        if (!followsDuty)
            return;
        duty = newDuty;
        if (running && duty < stopsBelow)
            running = false;
        else if (!running && duty >= startsAt)
            running = true;
    }
    int read(int n) const
    {
        if (!hasTachometer)
            return 0;
        const int rpm = running ? offset + slope * duty : 0;
        return noise(duty, n, rpm);
    }
};

struct Run {
    FanCalibrationProcedure procedure;
    std::chrono::milliseconds planned{};
    std::vector<int> duties;
};

Run calibrate(ModelFan fan, FanCalibrationSettings settings = {})
{
    Run run{FanCalibrationProcedure(3, settings), {}, {}};
    double lastFraction = 0;
    while (const auto step = run.procedure.nextStep()) {
        fan.setDuty(step->duty);
        run.duties.push_back(step->duty);
        run.planned += step->settle + settings.sampleInterval * (settings.samplesPerStep - 1);
        std::vector<int> samples;
        for (int n = 0; n < settings.samplesPerStep; ++n)
            samples.push_back(fan.read(n));
        run.procedure.record(samples);
        EXPECT_GE(run.procedure.fraction(), lastFraction) << "progress never goes back";
        lastFraction = run.procedure.fraction();
        if (run.duties.size() > 200)
            break;
    }
    EXPECT_EQ(lastFraction, 1.0);
    return run;
}

TEST(FanCalibrationProcedureTests, MeasuresStopStartAndSpeedsOfModelFans)
{
    // Every 3rd reading of a step a tachometer glitch: a dropout to 0 at
    // one duty, a spike at another; and a few percent of jitter.
    const auto noisy = [](int duty, int n, int rpm) {
        if (n == 1 && duty % 32 == 15)
            return 0;
        if (n == 2 && duty % 32 == 31)
            return 60000;
        return rpm + ((duty * 7 + n * 13) % 9 - 4) * rpm / 100;
    };
    const struct {
        const char* name;
        ModelFan fan;
        int stopDuty, startDuty, minRPM, maxRPM;
    } cases[] = {
        // Stops below 60 on the way down (at 47, 16 steps from 255), starts
        // at 100 on the way up (55, 63, … 103).
        {"hysteresis", {.stopsBelow = 60, .startsAt = 100}, 47, 103, 300 + 8 * 103, 300 + 8 * 255},
        {"no hysteresis", {.stopsBelow = 40, .startsAt = 40}, 31, 47, 300 + 8 * 47, 300 + 8 * 255},
        {"noisy", {.stopsBelow = 60, .startsAt = 100, .noise = noisy}, 47, 103, -1, -1},
        {"never stops", {.stopsBelow = 0, .startsAt = 0, .offset = 600, .slope = 10}, 0, 0, 600, 600 + 2550},
        {"starts only at full duty", {.stopsBelow = 200, .startsAt = 255}, 191, 255, 300 + 8 * 255, 300 + 8 * 255},
    };
    for (const auto& c : cases) {
        auto run = calibrate(c.fan);
        const auto table = run.procedure.result();
        ASSERT_TRUE(table) << c.name << ": " << table.error();
        EXPECT_EQ(table->pwm, 3) << c.name;
        EXPECT_EQ(table->stopDuty, c.stopDuty) << c.name;
        EXPECT_EQ(table->startDuty, c.startDuty) << c.name;
        if (c.minRPM >= 0) {
            EXPECT_EQ(table->minRPM, c.minRPM) << c.name;
            EXPECT_EQ(table->maxRPM, c.maxRPM) << c.name;
        } else {
            EXPECT_NEAR(table->minRPM, 300 + 8 * c.startDuty, 60) << c.name;
            EXPECT_NEAR(table->maxRPM, 300 + 8 * 255, 120) << c.name;
        }
        EXPECT_FALSE(table->validationError()) << c.name;
        EXPECT_EQ(run.duties.front(), 255) << c.name << ": full duty first";
        EXPECT_LE(run.planned, FanCalibrationProcedure::longestDuration({})) << c.name;

        // The table drives the model: a target in range lands near it.
        const int middle = (table->minRPM + table->maxRPM) / 2;
        ModelFan check = c.fan;
        check.noise = ModelFan{}.noise;
        check.setDuty(table->dutyForRPM(middle));
        EXPECT_NEAR(check.read(0), middle, 80) << c.name;
    }
}

TEST(FanCalibrationProcedureTests, RefusesFansItCannotMeasure)
{
    const struct {
        const char* name;
        ModelFan fan;
        const char* why;
    } cases[] = {
        {"no tachometer", {.hasTachometer = false}, "no tachometer"},
        {"duty ignored", {.followsDuty = false}, "does not reach it"},
        {"never starts again", {.stopsBelow = 60, .startsAt = 1000}, "did not start again"},
    };
    for (const auto& c : cases) {
        auto run = calibrate(c.fan);
        EXPECT_EQ(run.procedure.phase(), FanCalibrationProcedure::Phase::failed) << c.name;
        const auto table = run.procedure.result();
        ASSERT_FALSE(table) << c.name;
        EXPECT_NE(table.error().find(c.why), std::string::npos) << c.name << ": " << table.error();
    }
    // Without a tachometer there is no point going on after full duty.
    EXPECT_EQ(calibrate({.hasTachometer = false}).duties, std::vector{255});
}

TEST(FanCalibrationProcedureTests, TheLongestCalibrationIsAboutTwoMinutes)
{
    const auto longest = FanCalibrationProcedure::longestDuration({});
    EXPECT_GT(longest, 60s);
    EXPECT_LE(longest, 135s);
    // A fan that stops only at 0 and starts only at full duty is the
    // longest way: every step down, every step up.
    auto run = calibrate({.stopsBelow = 1, .startsAt = 255});
    ASSERT_TRUE(run.procedure.result()) << run.procedure.result().error();
    EXPECT_EQ(run.planned, longest);
}

} // namespace
} // namespace tavrix
