#pragma once

// A private system bus for the whole chain: the helper tests' bus with the
// rules for stand-ins of systemd's manager and of logind owned by root
// (anyone may call them, as on a real system); root may monitor the bus.
// The application and the helper get its address explicitly.

#include "TestBus.h"

#include <string>

namespace tavrix::testing {

class PrivateSystemBus : public TestBus {
public:
    PrivateSystemBus();
};

} // namespace tavrix::testing
