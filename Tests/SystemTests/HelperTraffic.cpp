/*
 * Runs dbus-monitor as a child process and counts what it prints. Nothing is read in the
 * background: each query first drains the lines waiting in the pipe, then answers from the running
 * totals, so a count is as fresh as its query and never goes back to zero.
 */
#include "HelperTraffic.h"

#include <sstream>
#include <vector>

namespace tavrix::testing {

HelperTraffic::HelperTraffic(const std::string& busAddress)
{
    TestProcess::Options options;
    options.arguments = {"/usr/bin/dbus-monitor", "--address", busAddress, "--profile",
        "type='method_call',interface='app.tavrix.Helper1'",
        "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'"};
    m_monitor = std::make_unique<TestProcess>(options);
}

bool HelperTraffic::isWatching()
{
    drain();
    return m_nameChanges > 0;
}

int HelperTraffic::calls(const std::string& member)
{
    drain();
    const auto it = m_calls.find(member);
    return it == m_calls.end() ? 0 : it->second;
}

// One line per message: type, time, serial, sender, destination, path,
// interface, member, separated by tabs.
void HelperTraffic::drain()
{
    // Ends after 5 ms without a line, so a query returns soon on a quiet bus.
    while (auto line = m_monitor->readLine(std::chrono::milliseconds(5))) {
        std::vector<std::string> fields;
        std::istringstream in(*line);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        // The member is the eighth field, index 7; shorter lines cannot be indexed that far.
        if (fields.size() < 8)
            continue;
        if (fields[0] == "mc" && fields[6] == "app.tavrix.Helper1")
            ++m_calls[fields[7]];
        else if (fields[0] == "sig" && fields[7] == "NameOwnerChanged")
            ++m_nameChanges;
    }
}

} // namespace tavrix::testing
