#pragma once

/// @file
/// The control commands of a running simulator ("load 80", "sleep", …).

#include "SMCBridge/Simulation/SimulatedSMCDevice.h"

#include <string>
#include <string_view>

namespace tavrix::simulator {

struct ControlReply {
    bool ok = false;
    std::string text; ///< what to print; ends with a line break unless empty
};

/// Runs one command line against the device. Unknown commands and bad
/// arguments give a reply with `ok` false and a message saying why.
ControlReply runControlCommand(SimulatedSMCDevice& device, std::string_view line);

/// The state as `status` prints it.
std::string describeState(const SimulatedSMCState& state);

/// The list of commands.
std::string controlCommandHelp();

} // namespace tavrix::simulator
