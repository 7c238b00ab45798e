#include "Tavrix/Platform/SystemBus.h"

#include "Tavrix/Platform/HelperConnectionBroker.h"
#include "Tavrix/Platform/ProcessHardening.h"

#include <QStringList>

namespace tavrix {

namespace {

// Whether every address in a list (";"-separated) uses the socket transport.
bool usesOnlySockets(const QString& addresses)
{
    const QStringList entries = addresses.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (entries.isEmpty())
        return false;
    for (const QString& entry : entries) {
        if (!entry.startsWith(QLatin1String("unix:")))
            return false;
    }
    return true;
}

} // namespace

QString systemBusAddressFor(const QString& variable, bool isSetGroupID)
{
    const QString standard = QStringLiteral("unix:path=/run/dbus/system_bus_socket");
    if (variable.isEmpty() || (isSetGroupID && !usesOnlySockets(variable)))
        return standard;
    return variable;
}

QString systemBusAddress()
{
    // Chosen once, before the broker started, while this process still
    // had its group.
    if (const auto served = HelperConnectionBroker::servedAddress())
        return QString::fromStdString(*served);
    return systemBusAddressFor(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), isSetGroupIDProcess());
}

QDBusConnection connectToSystemBus(const QString& name)
{
    return QDBusConnection::connectToBus(systemBusAddress(), name);
}

QDBusConnection sharedSystemBus() { return connectToSystemBus(QStringLiteral("app.tavrix.mac.system-bus")); }

} // namespace tavrix
