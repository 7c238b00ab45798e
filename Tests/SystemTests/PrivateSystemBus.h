#pragma once

// A private system bus for the whole chain: a real dbus-daemon with the
// system bus's default-deny policy, the helper's installed policy file, and
// the rules for a stand-in of systemd's manager owned by root (anyone may call
// its Manager interface, as on a real system); root may monitor the bus.

#include "TestProcess.h"

#include <memory>
#include <string>

namespace tavrix::testing {

class PrivateSystemBus {
public:
    /// Starts the daemon with its socket in a new directory under /tmp
    /// (socket paths are short) that every user may enter.
    PrivateSystemBus();
    ~PrivateSystemBus();

    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool isRunning() const noexcept { return !m_address.empty(); }
    const std::string& address() const noexcept { return m_address; }

    /// Whether `name` has an owner on this bus now.
    bool nameHasOwner(const std::string& name) const;

private:
    std::unique_ptr<TestProcess> m_daemon;
    std::string m_directory;
    std::string m_address;
};

} // namespace tavrix::testing
