#pragma once

#include <QDBusConnection>
#include <QString>

namespace tavrix {

/// The system bus the application talks to: the address in
/// $DBUS_SYSTEM_BUS_ADDRESS when it is set, else the standard socket.
///
/// Read here rather than by the bus library, which ignores the variable in a
/// set-group-id program, as the installed application is. Pointing the
/// application at another bus gains nothing: the helper on the real bus
/// judges the connections made to it.
QString systemBusAddress();

/// The connection to that bus named `name` (made on first use; later calls
/// with the same name share it while it is connected).
QDBusConnection connectToSystemBus(const QString& name);

} // namespace tavrix
