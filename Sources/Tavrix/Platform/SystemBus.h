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
/// judges the connections made to it. What the caller may not choose in a
/// set-group-id run is how the connection is made: only sockets (`unix:`)
/// are taken then, as other transports start programs (`unixexec:`, which
/// would run the caller's program with the application's group) or read
/// files with that group; any other address gives the standard socket.
QString systemBusAddress();

/// `systemBusAddress()` for the given value of the variable (empty: unset)
/// in a process that is or is not set-group-id.
QString systemBusAddressFor(const QString& variable, bool isSetGroupID);

/// The connection to that bus named `name` (made on first use; later calls
/// with the same name share it while it is connected).
QDBusConnection connectToSystemBus(const QString& name);

/// The one connection to that bus the application's services share
/// (registration, wake and lid), apart from the helper client's own.
QDBusConnection sharedSystemBus();

} // namespace tavrix
