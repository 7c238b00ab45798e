#include "Tavrix/Platform/SystemBus.h"

#include <gtest/gtest.h>

using tavrix::systemBusAddressFor;

TEST(SystemBus, SetGroupIDRunsTakeOnlySocketAddressesFromTheCaller)
{
    const QString standard = QStringLiteral("unix:path=/run/dbus/system_bus_socket");
    struct Case {
        const char* variable;
        bool isSetGroupID;
        QString expected;
    };
    const Case cases[] = {
        {"", false, standard},
        {"", true, standard},
        {"unix:path=/tmp/bus", false, QStringLiteral("unix:path=/tmp/bus")},
        {"unix:path=/tmp/bus", true, QStringLiteral("unix:path=/tmp/bus")},
        {"unix:abstract=bus;unix:path=/tmp/bus", true, QStringLiteral("unix:abstract=bus;unix:path=/tmp/bus")},
        // Not set-group-id: the caller's own choice, with the caller's rights.
        {"unixexec:path=/bin/true", false, QStringLiteral("unixexec:path=/bin/true")},
        {"unixexec:path=/home/someone/program", true, standard},
        {"unix:path=/tmp/bus;unixexec:path=/home/someone/program", true, standard},
        {"tcp:host=localhost,port=1", true, standard},
        {"nonce-tcp:host=localhost,port=1,noncefile=/etc/shadow", true, standard},
        {"autolaunch:", true, standard},
        {";", true, standard},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            systemBusAddressFor(QString::fromUtf8(c.variable), c.isSetGroupID).toStdString(), c.expected.toStdString())
            << c.variable << (c.isSetGroupID ? " (set-group-id)" : "");
}
