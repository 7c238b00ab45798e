/*
 * Hands the base bus its extra policy rules: the first string opens calls to systemd's manager and
 * logind, the second permits owning those names and monitoring.
 */
#include "PrivateSystemBus.h"

namespace tavrix::testing {

PrivateSystemBus::PrivateSystemBus()
    : TestBus(TestBusRules{
        R"(<allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.systemd1.Manager"/>)"
        R"(<allow send_destination="org.freedesktop.login1"/>)",
        R"(<allow own="org.freedesktop.systemd1"/><allow own="org.freedesktop.login1"/>)"
        R"(<allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>)",
        false})
{ }

} // namespace tavrix::testing
