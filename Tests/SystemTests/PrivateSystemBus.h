#pragma once

// A private system bus for the whole chain: the helper tests' bus with the
// rules for a stand-in of systemd's manager owned by root (anyone may call
// its Manager interface, as on a real system); root may monitor the bus.
// The application and the helper get its address explicitly.

#include "TestBus.h"

#include <string>

namespace tavrix::testing {

class PrivateSystemBus : public TestBus {
public:
    PrivateSystemBus();

    /// Whether `name` has an owner on this bus now.
    bool nameHasOwner(const std::string& name) const;
};

} // namespace tavrix::testing
