#pragma once

/// @file
/// A read-only look at an SMC through a driver: capability, fans, reading.

#include "SMCBridge/Driver/SMCDriverProtocol.h"

#include <string>

namespace tavrix::simulator {

struct ReadOnlyLook {
    bool ok = false;  ///< all three reads succeeded
    std::string text; ///< one line per item, errors as their messages
};

/// Reads capability, fans and a thermal reading, in this order, and
/// describes them. Only reads: fit for the application's read-only driver.
ReadOnlyLook takeReadOnlyLook(SMCDriverProtocol& driver);

} // namespace tavrix::simulator
