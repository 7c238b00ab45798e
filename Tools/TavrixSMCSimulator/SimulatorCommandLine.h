#pragma once

/// @file
/// The command line of TavrixSMCSimulator.

#include "SimulatorServer.h"

#include "SMCBridge/Common/Result.h"

#include <string>
#include <variant>
#include <vector>

namespace tavrix::simulator {

struct ServeInvocation {
    std::string profilePath;
    SimulatorServerOptions server;
};

struct ControlInvocation {
    std::string controlSocketPath;
    std::string command; ///< the words after the options, joined by blanks
};

struct LookInvocation {
    std::string socketPath;
};

struct HelpInvocation { };

struct VersionInvocation { };

using Invocation = std::variant<ServeInvocation, ControlInvocation, LookInvocation, HelpInvocation, VersionInvocation>;

/// Parses the arguments after the program name. Without `--socket`, the
/// socket is `defaultSocketPath` (the one the drivers use).
Result<Invocation, std::string> parseCommandLine(
    const std::vector<std::string>& arguments, const std::string& defaultSocketPath);

std::string usageText();

} // namespace tavrix::simulator
