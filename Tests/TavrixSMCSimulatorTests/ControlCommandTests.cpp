#include "ControlCommand.h"

#include <gtest/gtest.h>

namespace tavrix::simulator {
namespace {

std::shared_ptr<SimulatedSMCDevice> twoFanDevice()
{
    SimulatedMachine machine;
    machine.name = "test";
    machine.fans = {SimulatedFan{1200, 5800, 1200, 1000}, SimulatedFan{1200, 5800, 1200, 1000}};
    machine.sensors = {{SMCKey("Tp01"), SimulatedSensorPlacement::soc, 0}, {SMCKey("Ts0P"), SimulatedSensorPlacement::surface, 0}};
    return SimulatedSMCDevice::create(machine).value();
}

TEST(ControlCommandTest, CommandsChangeTheMachine)
{
    auto device = twoFanDevice();
    EXPECT_TRUE(runControlCommand(*device, "load 80").ok);
    EXPECT_DOUBLE_EQ(device->state().loadPercent, 80);
    EXPECT_EQ(runControlCommand(*device, "step 25").text, "time: 2.500 s (25 steps)\n");
    EXPECT_TRUE(runControlCommand(*device, "step").ok);
    EXPECT_EQ(device->state().steps, 26u);
    EXPECT_TRUE(runControlCommand(*device, "sleep").ok);
    EXPECT_EQ(device->state().sleeps, 1);

    EXPECT_TRUE(runControlCommand(*device, "fault access-denied 3").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault ftst-refused on").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault keycount-unreadable on").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault override-boost 600").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault fail F0Ac 132 read").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault fail FS! 134").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault pin Ts0P 120").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault pin Tp01 nan").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault fan-min-zero 1 on").ok);
    SimulatedSMCFaults faults = device->faults();
    EXPECT_EQ(faults.accessDeniedWrites, 3);
    EXPECT_TRUE(faults.diagnosticUnlockRefused);
    EXPECT_TRUE(faults.keyCountUnreadable);
    EXPECT_EQ(faults.overrideBoostRPM, 600);
    EXPECT_EQ(faults.failingKeys.at("F0Ac"), (SimulatedKeyFailure{132, true, false, false}));
    EXPECT_EQ(faults.failingKeys.at("FS! "), (SimulatedKeyFailure{134, true, true, true}));
    EXPECT_EQ(faults.pinnedValues.at("Ts0P"), 120.0f);
    EXPECT_EQ(faults.pinnedValues.at("F1Mn"), 0.0f);

    const std::string status = runControlCommand(*device, "status").text;
    EXPECT_NE(status.find("fan 1: actual 1200 rpm, target 1200 rpm, mode auto\n"), std::string::npos) << status;
    EXPECT_NE(status.find("sensor Ts0P: 120.00 \u00B0C\n"), std::string::npos) << status;
    EXPECT_NE(status.find("faults: access-denied 3, ftst-refused, keycount-unreadable, override-boost 600, "
                          "fail 'F0Ac' 132 read, fail 'FS! ' 134 all, pin 'F1Mn' 0, pin 'Tp01' nan, pin 'Ts0P' 120"),
        std::string::npos)
        << status;

    EXPECT_TRUE(runControlCommand(*device, "fault fail F0Ac off").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault fan-min-zero 1 off").ok);
    EXPECT_EQ(device->faults().failingKeys.count("F0Ac"), 0u);
    EXPECT_EQ(device->faults().pinnedValues.count("F1Mn"), 0u);
    EXPECT_TRUE(runControlCommand(*device, "fault clear").ok);
    EXPECT_EQ(device->faults(), SimulatedSMCFaults{});
}

TEST(ControlCommandTest, BadCommandsChangeNothingAndSayWhy)
{
    auto device = twoFanDevice();
    const SimulatedSMCState before = device->state();
    struct Case {
        const char* line;
        const char* message;
    };
    for (const Case& c : {Case{"", "error: empty command; see help\n"},
             Case{"jump", "error: unknown command or wrong arguments: jump; see help\n"},
             Case{"load 101", "error: load needs a percentage from 0 to 100\n"},
             Case{"load nan", "error: load needs a percentage from 0 to 100\n"},
             Case{"load 50 60", "error: unknown command or wrong arguments: load 50 60; see help\n"},
             Case{"step 0", "error: step needs a count from 1 to 10000000\n"},
             Case{"step -3", "error: step needs a count from 1 to 10000000\n"},
             Case{"fault access-denied -1", "error: access-denied needs a count of 0 or more\n"},
             Case{"fault ftst-refused maybe", "error: ftst-refused needs on or off\n"},
             Case{"fault fail F0Ac 0", "error: a result code is 1 to 255\n"},
             Case{"fault fail F0Ac 256", "error: a result code is 1 to 255\n"},
             Case{"fault fail TOOLONG 132", "error: not a key: 'TOOLONG'\n"},
             Case{"fault fail F0Ac 132 sometimes", "error: scope is read, write, info or all\n"},
             Case{"fault fan-min-zero 2 on", "error: no fan 2\n"},
             Case{"fault pin Ts0P warm", "error: pin needs KEY VALUE or KEY off\n"},
             Case{"fault", "error: fault needs a name; see help\n"},
             Case{"fault sparkle on", "error: unknown fault or wrong arguments: sparkle; see help\n"}}) {
        const ControlReply reply = runControlCommand(*device, c.line);
        EXPECT_FALSE(reply.ok) << c.line;
        EXPECT_EQ(reply.text, c.message) << c.line;
    }
    EXPECT_EQ(device->state(), before);
}

} // namespace
} // namespace tavrix::simulator
