#pragma once

/// @file
/// Connects to a running simulator; sends it one control command.

#include "SMCBridge/Common/Result.h"

#include <chrono>
#include <string>

namespace tavrix::simulator {

struct ControlAnswer {
    bool ok = false;
    std::string text; ///< the reply without its "ok" line
};

/// A connection to a simulator's socket (either one), with `timeout` on
/// sending and receiving; the error names the socket and says why.
Result<int, std::string> connectToSimulator(const std::string& socketPath, std::chrono::milliseconds timeout);

/// Connects to the control socket, sends the line, and returns the reply;
/// the error says why no reply came.
Result<ControlAnswer, std::string> sendControlCommand(const std::string& controlSocketPath, const std::string& line,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

} // namespace tavrix::simulator
