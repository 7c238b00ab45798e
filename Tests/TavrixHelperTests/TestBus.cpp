#include "TestBus.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <systemd/sd-bus.h>

namespace tavrix::testing {

TestBus::TestBus(TestBusRules rules)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tavrix-bus-XXXXXX";
    if (!mkdtemp(pattern))
        return;
    m_directory = pattern;
    const std::string& directory = m_directory;
    fs::permissions(directory,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    const std::string config = directory + "/bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=)"
            + directory + R"(/system_bus_socket</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    )" + (rules.anyCallerReachesHelper ? R"(<allow send_destination="app.tavrix.helper"/>)" : "")
            + rules.everyone + R"(
  </policy>
  <policy user="root">
    )" + rules.root
            + R"(
  </policy>
  <include>)"
            + TAVRIX_HELPER_POLICY_FILE + R"(</include>
</busconfig>
)";
    TestProcess::Options options;
    options.arguments = {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"};
    m_daemon = std::make_unique<TestProcess>(options);
    if (auto address = m_daemon->readLine(std::chrono::seconds(30))) {
        m_address = *address;
        if (rules.exportAddress) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
            m_exportedAddress = true;
        }
    }
}

TestBus::~TestBus()
{
    if (m_exportedAddress)
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (m_daemon) {
        m_daemon->signal(SIGTERM);
        (void)m_daemon->wait();
    }
    if (!m_directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
}

namespace {

// Asks the bus `bus` is connected to (none when null), then closes it.
bool askNameHasOwner(sd_bus* bus, const char* name)
{
    if (bus == nullptr)
        return false;
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            &error, &reply, "s", name)
        >= 0)
        (void)sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return owned != 0;
}

} // namespace

bool TestBus::nameHasOwner(const std::string& name) const
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return false;
    if (sd_bus_set_address(bus, m_address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_flush_close_unref(bus);
        return false;
    }
    return askNameHasOwner(bus, name.c_str());
}

bool systemBusNameHasOwner(const char* name)
{
    sd_bus* bus = nullptr;
    return sd_bus_open_system(&bus) >= 0 && askNameHasOwner(bus, name);
}

} // namespace tavrix::testing
