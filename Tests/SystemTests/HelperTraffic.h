#pragma once

// What crosses the bus to the helper, seen from outside both ends: a
// `dbus-monitor` on the private bus (root may monitor it) counting the method
// calls of the helper's interface by name, so a test can tell that no fan
// target was sent at all, not merely that the fans did not move.

#include "TestProcess.h"

#include <map>
#include <memory>
#include <string>

namespace tavrix::testing {

class HelperTraffic {
public:
    explicit HelperTraffic(const std::string& busAddress);

    /// Whether the monitor is running and has seen a name change on the bus
    /// (then it sees everything after it).
    bool isWatching();

    /// Calls of `member` (e.g. "ApplyFanTarget") on the helper's interface
    /// seen so far.
    int calls(const std::string& member);

private:
    void drain();

    std::unique_ptr<TestProcess> m_monitor;
    std::map<std::string, int> m_calls;
    int m_nameChanges = 0;
};

} // namespace tavrix::testing
