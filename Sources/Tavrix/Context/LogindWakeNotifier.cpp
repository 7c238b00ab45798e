#include "Tavrix/Context/LogindWakeNotifier.h"

#include <utility>

namespace tavrix {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString prepareForSleepSignal = QStringLiteral("PrepareForSleep");

} // namespace

LogindWakeNotifier::LogindWakeNotifier(QDBusConnection bus, QObject* parent)
    : SystemWakeNotifier(parent)
    , m_bus(std::move(bus))
{
    // Naming the service makes Qt match on its current owner, and follow the
    // name when logind restarts.
    m_subscribed = m_bus.isConnected()
        && m_bus.connect(
            logindService, logindPath, managerInterface, prepareForSleepSignal, this, SLOT(prepareForSleep(bool)));
}

LogindWakeNotifier::~LogindWakeNotifier()
{
    if (m_subscribed)
        m_bus.disconnect(
            logindService, logindPath, managerInterface, prepareForSleepSignal, this, SLOT(prepareForSleep(bool)));
}

void LogindWakeNotifier::prepareForSleep(bool starting)
{
    if (!starting)
        Q_EMIT systemDidWake();
}

} // namespace tavrix
