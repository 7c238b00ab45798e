#pragma once

#include "Support/EventLoopWait.h"
#include "Support/TemporaryDirectory.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <sys/prctl.h>

namespace tavrix::testing {

/// Makes the processes `process` starts die with the test process, so a
/// crashed test leaves no daemon holding its output open.
inline void dieWithThisProcess(QProcess& process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

/// A real dbus-daemon of our own, listening on a socket in a temporary
/// folder, with a policy that lets every peer own and call anything. It stops
/// when the object goes.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString folder = QString::fromStdString(m_folder.path().string());
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)")
                       .arg(folder)
                       .toUtf8());
        file.close();

        dieWithThisProcess(m_daemon);
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1"), QStringLiteral("--nopidfile")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(20'000))
            return;
        waitUntil([&] { return m_daemon.canReadLine() || m_daemon.state() != QProcess::Running; });
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        for (const QString& name : m_connectionNames)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(20'000);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty() && m_daemon.state() == QProcess::Running; }
    const QString& address() const { return m_address; }
    const TemporaryDirectory& folder() const { return m_folder; }

    /// A new connection of this process to the bus, closed with the bus.
    QDBusConnection connect()
    {
        static std::atomic<int> counter{0};
        const QString name = QStringLiteral("tavrix-test-bus-%1").arg(counter++);
        m_connectionNames.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

    /// Waits until some peer owns `service`.
    bool waitForName(const QString& service)
    {
        QDBusConnection bus = connect();
        return waitUntil([&] { return bus.interface()->isServiceRegistered(service).value(); });
    }

private:
    TemporaryDirectory m_folder;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connectionNames;
};

} // namespace tavrix::testing
