#include "Tavrix/SystemBus.h"

namespace tavrix {

QString systemBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

QDBusConnection connectToSystemBus(const QString& name)
{
    return QDBusConnection::connectToBus(systemBusAddress(), name);
}

} // namespace tavrix
