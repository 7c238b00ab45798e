#include "Tavrix/Context/LogindWakeNotifier.h"

#include "Support/EventLoopWait.h"
#include "Support/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

using tavrix::LogindWakeNotifier;
using tavrix::testing::PrivateBus;
using tavrix::testing::waitUntil;

namespace {

void sendPrepareForSleep(QDBusConnection& connection, bool starting)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << starting;
    ASSERT_TRUE(connection.send(signal));
    // A round trip to the bus: everything sent before is routed by now.
    (void)connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

} // namespace

TEST(LogindWakeNotifier, OnlyLogindsResumeSignalCountsAsAWake)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection logind = bus.connect();
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection impostor = bus.connect();

    LogindWakeNotifier notifier(bus.connect());
    ASSERT_TRUE(notifier.isSubscribed());
    int wakes = 0;
    QObject::connect(&notifier, &LogindWakeNotifier::systemDidWake, [&] { ++wakes; });

    sendPrepareForSleep(impostor, false); // not logind: ignored
    sendPrepareForSleep(logind, true);    // going to sleep: not a wake
    sendPrepareForSleep(logind, false);
    ASSERT_TRUE(waitUntil([&] { return wakes > 0; }));
    // Let anything else that was routed arrive.
    sendPrepareForSleep(logind, true);
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(wakes, 1);

    sendPrepareForSleep(logind, false);
    EXPECT_TRUE(waitUntil([&] { return wakes == 2; }));
}

TEST(LogindWakeNotifier, WithoutABusThereIsNoSubscription)
{
    LogindWakeNotifier notifier(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("tavrix-test-no-bus")));
    EXPECT_FALSE(notifier.isSubscribed());
    QDBusConnection::disconnectFromBus(QStringLiteral("tavrix-test-no-bus"));
}
