#pragma once

/// @file
/// Machine profiles of the SMC simulator: JSON files describing a machine.

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Simulation/SimulatedMachine.h"

#include <string>
#include <string_view>

namespace tavrix::simulator {

/// Reads a profile from JSON text; the error says what is wrong and where
/// ("fans[1].maxRPM: expected a number").
Result<SimulatedMachine, std::string> parseMachineProfile(std::string_view json);

/// Reads a profile file; the error names the file.
Result<SimulatedMachine, std::string> loadMachineProfile(const std::string& path);

} // namespace tavrix::simulator
