#include "SMCBridge/Policy/ThermalSmoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavrix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ThermalSmootherTest, ConstructionClamps)
{
    struct Case {
        double alpha, up, down;
        double expectedAlpha, expectedUp, expectedDown;
    };
    const Case cases[] = {
        {0.35, 350, 250, 0.35, 350, 250},
        {0, 0, 0, 0.05, 10, 10},
        {2, 9.99, -100, 1, 10, 10},
        {-1, 10, 11, 0.05, 10, 11},
        {nan, nan, nan, 0.05, 10, 10},
        {0.05, 1e9, 10, 0.05, 1e9, 10},
    };
    for (const Case& c : cases) {
        const ThermalSmoother smoother(c.alpha, c.up, c.down);
        EXPECT_EQ(smoother.alpha(), c.expectedAlpha) << c.alpha;
        EXPECT_EQ(smoother.maxStepUpRPM(), c.expectedUp) << c.up;
        EXPECT_EQ(smoother.maxStepDownRPM(), c.expectedDown) << c.down;
        EXPECT_FALSE(smoother.emaTemperature());
        EXPECT_TRUE(smoother.lastCommandedRPMByFan().empty());
    }
}

TEST(ThermalSmootherTest, SmoothTemperature)
{
    ThermalSmoother smoother(0.35, 350, 250);
    EXPECT_DOUBLE_EQ(smoother.smoothTemperature(50), 50);
    EXPECT_DOUBLE_EQ(smoother.smoothTemperature(40), 46.5);
    EXPECT_DOUBLE_EQ(*smoother.emaTemperature(), 46.5);

    // A step reaches about 88 % of its size after five evaluations.
    ThermalSmoother step(0.35, 350, 250);
    (void)step.smoothTemperature(40);
    double average = 0;
    for (int i = 0; i < 5; ++i)
        average = step.smoothTemperature(50);
    EXPECT_NEAR((average - 40) / 10, 1 - std::pow(0.65, 5), 1e-12);
    EXPECT_NEAR((average - 40) / 10, 0.88, 0.005);

    // alpha 1 does not smooth at all.
    ThermalSmoother none(2, 350, 250);
    (void)none.smoothTemperature(50);
    EXPECT_EQ(none.smoothTemperature(71.25), 71.25);
}

TEST(ThermalSmootherTest, SlewLimitsFromTheLastValueLetThrough)
{
    ThermalSmoother smoother(0.35, 350, 250);
    struct Step {
        double desired;
        double measured; // ignored once the fan has an entry
        double expected;
    };
    const Step steps[] = {
        {3000, 2000, 2350},
        {3000, 2000, 2700},
        {3000, 5000, 3000},
        {3000, 1200, 3000},
        {1200, 3000, 2750},
        {1200, 3000, 2500},
        {1200, 3000, 2250},
        {1200, 0, 2000},
        {1900, 0, 1900},
        {2250, 0, 2250},
        {2250.5, 0, 2250.5},
    };
    for (const Step& s : steps)
        EXPECT_DOUBLE_EQ(smoother.slewLimitRPM(0, s.desired, s.measured), s.expected) << s.desired;

    // Another fan starts from its own measured speed.
    EXPECT_DOUBLE_EQ(smoother.slewLimitRPM(1, 6000, 4000), 4350);
    EXPECT_DOUBLE_EQ(smoother.lastCommandedRPMByFan().at(0), 2250.5);
    EXPECT_DOUBLE_EQ(smoother.lastCommandedRPMByFan().at(1), 4350);
}

TEST(ThermalSmootherTest, ResetStartsAfresh)
{
    ThermalSmoother smoother(0.35, 350, 250);
    (void)smoother.smoothTemperature(80);
    (void)smoother.slewLimitRPM(0, 5000, 2000);
    (void)smoother.slewLimitRPM(1, 1000, 3000);
    smoother.reset();
    EXPECT_FALSE(smoother.emaTemperature());
    EXPECT_TRUE(smoother.lastCommandedRPMByFan().empty());
    EXPECT_EQ(smoother.smoothTemperature(40), 40);
    EXPECT_DOUBLE_EQ(smoother.slewLimitRPM(0, 5000, 1500), 1850);
    EXPECT_DOUBLE_EQ(smoother.slewLimitRPM(1, 1000, 3000), 2750);
}

} // namespace
} // namespace tavrix
