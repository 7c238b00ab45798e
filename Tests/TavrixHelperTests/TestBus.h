#pragma once

// A private system bus for tests: a real dbus-daemon with the system bus's
// default-deny policy, the helper's installed policy file, and room for a
// stand-in logind owned by root.

#include "TestProcess.h"

#include <memory>
#include <string>

namespace tavrix::testing {

/// What a test bus allows beyond the system bus's defaults, as policy rules.
struct TestBusRules {
    /// Rules for every user (for example whom they may call).
    std::string everyone;
    /// Rules for root: by default a stand-in logind.
    std::string root = R"(<allow own="org.freedesktop.login1"/><allow send_destination="org.freedesktop.login1"/>)";
    /// Whether DBUS_SYSTEM_BUS_ADDRESS points at the bus while it runs.
    bool exportAddress = true;
    /// Whether every caller reaches the helper. The helper's policy lets
    /// only root and the application's group call it, and the tests'
    /// clients have a group of their own that /etc/group does not name, which
    /// a bus policy cannot match: so by default every caller gets through
    /// and the helper's peer check decides alone.
    bool anyCallerReachesHelper = true;
};

class TestBus {
public:
    /// Starts the daemon with its socket in a new directory under /tmp
    /// (socket paths are short) that every user may enter, and (unless the
    /// rules say otherwise) points DBUS_SYSTEM_BUS_ADDRESS at it for this
    /// process and its children.
    explicit TestBus(TestBusRules rules = {});
    ~TestBus();

    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    bool isRunning() const noexcept { return !m_address.empty(); }
    const std::string& address() const noexcept { return m_address; }
    /// Whether `name` has an owner on this bus now.
    bool nameHasOwner(const std::string& name) const;

private:
    std::unique_ptr<TestProcess> m_daemon;
    std::string m_directory;
    std::string m_address;
    bool m_exportedAddress = false;
};

/// Whether `name` has an owner on the bus DBUS_SYSTEM_BUS_ADDRESS names.
bool systemBusNameHasOwner(const char* name);

} // namespace tavrix::testing
