#pragma once

// A desktop session's accessibility for one user, as a screen reader meets
// it: a session bus, at-spi2's bus launcher started on it (which starts the
// accessibility bus and its registry) and the screen-reader switch on. What
// an application on it shows is read, and its actions done, over AT-SPI
// through AccessibilityProbe, run as that user (the accessibility bus
// admits its own user).

#include "TestProcess.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrix::testing {

/// One object of an application's accessibility tree.
struct AccessibleObject {
    std::string window; ///< the name of the window (or open menu) it is in
    int depth = 0;      ///< 0 for the window itself
    std::string role;   ///< AT-SPI's role name: "push button", "radio button", "page tab", …
    std::string name;
    std::string description;
    std::vector<std::string> states;  ///< "showing", "checked", "selected", "focused", …
    std::vector<std::string> actions; ///< "Press", "Toggle", …

    bool has(const std::string& state) const;
};

class AccessibilitySession {
public:
    /// Whether dbus-daemon and at-spi2's bus launcher (with its session
    /// service) are installed.
    static bool isAvailable();

    /// Starts the session for `user`; see `isRunning`.
    explicit AccessibilitySession(uid_t user);
    ~AccessibilitySession();

    AccessibilitySession(const AccessibilitySession&) = delete;
    AccessibilitySession& operator=(const AccessibilitySession&) = delete;

    /// Whether the buses run and the screen-reader switch is on.
    bool isRunning() const { return !m_sessionAddress.empty() && !m_accessibilityAddress.empty(); }
    const std::string& sessionBusAddress() const { return m_sessionAddress; }

    /// The tree of the application named `application`, every object in it
    /// (showing or not); absent while the application is not on the bus.
    std::optional<std::vector<AccessibleObject>> tree(const std::string& application) const;
    /// Does `action` on the first showing object with that role and name in
    /// the showing window (or open menu) named `window`; whether it was done.
    bool act(const std::string& application, const std::string& window, const std::string& role,
        const std::string& name, const std::string& action) const;
    /// What the probe said last, for failure messages.
    const std::string& lastOutput() const { return m_lastOutput; }

private:
    std::optional<std::string> probe(const std::vector<std::string>& arguments) const;

    uid_t m_user;
    std::string m_directory;
    std::unique_ptr<TestProcess> m_sessionBus;
    std::string m_sessionAddress;
    std::string m_accessibilityAddress;
    mutable std::string m_lastOutput;
};

} // namespace tavrix::testing
