#include "ControlCommand.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrix::simulator {
namespace {

std::shared_ptr<SimulatedSMCDevice> twoFanDevice()
{
    SimulatedMachine machine;
    machine.name = "test";
    machine.fans = {SimulatedFan{1200, 5800, 1200, 1000}, SimulatedFan{1200, 5800, 1200, 1000}};
    machine.sensors = {
        {SMCKey("Tp01"), SimulatedSensorPlacement::soc, 0}, {SMCKey("Ts0P"), SimulatedSensorPlacement::surface, 0}};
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
    EXPECT_TRUE(runControlCommand(*device, "fault stall 0 on").ok);
    SimulatedSMCFaults faults = device->faults();
    EXPECT_EQ(faults.accessDeniedWrites, 3);
    EXPECT_TRUE(faults.diagnosticUnlockRefused);
    EXPECT_TRUE(faults.keyCountUnreadable);
    EXPECT_EQ(faults.overrideBoostRPM, 600);
    EXPECT_EQ(faults.failingKeys.at("F0Ac"), (SimulatedKeyFailure{132, true, false, false}));
    EXPECT_EQ(faults.failingKeys.at("FS! "), (SimulatedKeyFailure{134, true, true, true}));
    EXPECT_EQ(faults.pinnedValues.at("Ts0P"), 120.0f);
    EXPECT_EQ(faults.pinnedValues.at("F1Mn"), 0.0f);
    EXPECT_EQ(faults.stalledFans, std::set<int>{0});

    const std::string status = runControlCommand(*device, "status").text;
    EXPECT_NE(status.find("fan 1: actual 1200 rpm, target 1200 rpm, mode auto\n"), std::string::npos) << status;
    EXPECT_NE(status.find("sensor Ts0P: 120.00 \u00B0C\n"), std::string::npos) << status;
    EXPECT_NE(status.find("faults: access-denied 3, ftst-refused, keycount-unreadable, override-boost 600, "
                          "fail 'F0Ac' 132 read, fail 'FS! ' 134 all, pin 'F1Mn' 0, pin 'Tp01' nan, pin 'Ts0P' 120, "
                          "stall 0"),
        std::string::npos)
        << status;

    EXPECT_TRUE(runControlCommand(*device, "fault fail F0Ac off").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault fan-min-zero 1 off").ok);
    EXPECT_TRUE(runControlCommand(*device, "fault stall 0 off").ok);
    EXPECT_TRUE(device->faults().stalledFans.empty());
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
             Case{"fault sparkle on", "error: unknown fault or wrong arguments: sparkle; see help\n"},
             // A known name with a wrong number of words.
             Case{"help me", "error: unknown command or wrong arguments: help me; see help\n"},
             Case{"step 1 2", "error: unknown command or wrong arguments: step 1 2; see help\n"},
             Case{"load", "error: unknown command or wrong arguments: load; see help\n"},
             Case{"fault clear now", "error: unknown fault or wrong arguments: clear; see help\n"},
             Case{"fault pin Ts0P", "error: unknown fault or wrong arguments: pin; see help\n"},
             Case{"fault fail F0Ac 132 read now", "error: unknown fault or wrong arguments: fail; see help\n"},
             Case{"fault fail F0Ac", "error: fail needs KEY CODE [read|write|info|all] or KEY off\n"},
             Case{"fault override-boost -5", "error: override-boost needs an RPM of 0 or more\n"},
             Case{"fault keycount-unreadable 1", "error: keycount-unreadable needs on or off\n"},
             Case{"fault fan-min-zero 0 maybe", "error: fan-min-zero needs FAN on|off\n"},
             Case{"fault stall 2 on", "error: no fan 2\n"},
             Case{"fault stall 0 maybe", "error: stall needs FAN on|off\n"},
             Case{"fault stall 0", "error: unknown fault or wrong arguments: stall; see help\n"}}) {
        const ControlReply reply = runControlCommand(*device, c.line);
        EXPECT_FALSE(reply.ok) << c.line;
        EXPECT_EQ(reply.text, c.message) << c.line;
    }
    EXPECT_EQ(device->state(), before);
}

// A stalled fan stops within three steps whatever it is told, and spins up
// again once the fault is off.
TEST(ControlCommandTest, AStalledFanStopsWithinThreeStepsAndRecovers)
{
    auto device = twoFanDevice();
    EXPECT_TRUE(runControlCommand(*device, "fault stall 1 on").ok);
    ASSERT_TRUE(runControlCommand(*device, "step 3").ok);
    EXPECT_EQ(device->state().fans.at(1).actualRPM, 0.0);
    EXPECT_GT(device->state().fans.at(0).actualRPM, 0.0) << "only the stalled fan stops";
    EXPECT_NE(runControlCommand(*device, "status").text.find("fan 1: actual 0 rpm"), std::string::npos);

    EXPECT_TRUE(runControlCommand(*device, "fault stall 1 off").ok);
    ASSERT_TRUE(runControlCommand(*device, "step 50").ok);
    EXPECT_GT(device->state().fans.at(1).actualRPM, 0.0);
}

// The list is built from the command tables; it reads as it always has.
TEST(ControlCommandTest, HelpListsEveryCommandInItsOrder)
{
    auto device = twoFanDevice();
    const std::string expected =
        "commands:\n"
        "  status                         fans, temperatures, flags and faults\n"
        "  load PERCENT                   set the load level, 0 to 100\n"
        "  step [COUNT]                   advance the physics by COUNT time steps (default 1)\n"
        "  sleep                          sleep and wake: open handles become invalid\n"
        "  fault access-denied N          refuse the first N mode/target writes after each return to automatic\n"
        "  fault ftst-refused on|off      refuse every write of \"Ftst\"\n"
        "  fault keycount-unreadable on|off  \"#KEY\" cannot be read\n"
        "  fault override-boost RPM       the firmware runs manual fans RPM above target (0: off)\n"
        "  fault fail KEY CODE [read|write|info|all]  KEY fails with result CODE\n"
        "  fault fail KEY off\n"
        "  fault pin KEY VALUE|off        reads of KEY return VALUE (a sensor out of range)\n"
        "  fault fan-min-zero FAN on|off  the fan's minimum reads 0\n"
        "  fault stall FAN on|off         the fan stops within three steps whatever its target (off: it spins up "
        "again)\n"
        "  fault clear                    every fault off\n"
        "  help\n";
    EXPECT_EQ(controlCommandHelp(), expected);
    const ControlReply reply = runControlCommand(*device, "help");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, expected);
}

} // namespace
} // namespace tavrix::simulator
