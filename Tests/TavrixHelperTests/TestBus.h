#pragma once

// A private system bus for tests: a real dbus-daemon with the system bus's
// default-deny policy, the helper's installed policy file, and room for a
// stand-in logind owned by root.

#include "TestProcess.h"

#include <memory>
#include <string>

namespace tavrix::testing {

class TestBus {
public:
    /// Starts the daemon with its socket in a new directory under /tmp
    /// (socket paths are short) that every user may enter, and points
    /// DBUS_SYSTEM_BUS_ADDRESS at it for this process and its children.
    TestBus();
    ~TestBus();

    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    bool isRunning() const noexcept { return !m_address.empty(); }
    const std::string& address() const noexcept { return m_address; }

private:
    std::unique_ptr<TestProcess> m_daemon;
    std::string m_directory;
    std::string m_address;
};

} // namespace tavrix::testing
