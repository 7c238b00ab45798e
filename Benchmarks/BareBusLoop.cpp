// The floor for the headless application's CPU figure: Qt's bare event loop
// on the system bus ($DBUS_SYSTEM_BUS_ADDRESS) with one QtDBus call per
// 2-second tick, answered by the bus itself (GetId), measured beside the
// application in the same run by scripts/measure-app.sh.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "BareBusLoop: no system bus\n");
        return 1;
    }
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &application, [&bus, &application] {
        const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &application);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    });
    tick.start(2000);
    return QCoreApplication::exec();
}
