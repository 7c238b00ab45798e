#pragma once

/// @file
/// Sends one control command to a running simulator.

#include "SMCBridge/Common/Result.h"

#include <chrono>
#include <string>

namespace tavrix::simulator {

struct ControlAnswer {
    bool ok = false;
    std::string text; ///< the reply without its "ok" line
};

/// Connects to the control socket, sends the line, and returns the reply;
/// the error says why no reply came.
Result<ControlAnswer, std::string> sendControlCommand(const std::string& controlSocketPath, const std::string& line,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

} // namespace tavrix::simulator
