#include "Tavrix/Helper/SystemdUnitFileWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace tavrix {

namespace {

const QString systemdService = QStringLiteral("org.freedesktop.systemd1");
const QString systemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

bool isNoSuchUnit(const QDBusMessage& reply)
{
    // systemd answers a missing unit file with ENOENT, which goes over the
    // bus as FileNotFound; NoSuchUnit is its own name for the same thing.
    return reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.FileNotFound")
        || reply.errorName() == QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");
}

} // namespace

SystemdUnitFileWatcher::SystemdUnitFileWatcher(
    QDBusConnection bus, QString unitName, std::function<void(HelperRegistrationState)> changed)
    : m_bus(std::move(bus))
    , m_unitName(std::move(unitName))
    , m_changed(std::move(changed))
{
    if (!m_bus.isConnected())
        return;
    // systemd sends its signals only while someone is subscribed. Without the
    // subscription the state is still read after every signal that comes.
    (void)m_bus.asyncCall(
        QDBusMessage::createMethodCall(systemdService, systemdPath, managerInterface, QStringLiteral("Subscribe")));
    m_bus.connect(
        systemdService, systemdPath, managerInterface, QStringLiteral("UnitFilesChanged"), this, SLOT(refresh()));
    m_bus.connect(systemdService, systemdPath, managerInterface, QStringLiteral("Reloading"), this, SLOT(refresh()));
    m_bus.connect(systemdService, unitObjectPath(m_unitName), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), this, SLOT(refresh()));
}

SystemdUnitFileWatcher::~SystemdUnitFileWatcher()
{
    if (!m_bus.isConnected())
        return;
    m_bus.disconnect(
        systemdService, systemdPath, managerInterface, QStringLiteral("UnitFilesChanged"), this, SLOT(refresh()));
    m_bus.disconnect(systemdService, systemdPath, managerInterface, QStringLiteral("Reloading"), this, SLOT(refresh()));
    m_bus.disconnect(systemdService, unitObjectPath(m_unitName), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), this, SLOT(refresh()));
}

QString SystemdUnitFileWatcher::unitObjectPath(const QString& unitName)
{
    QString path = QStringLiteral("/org/freedesktop/systemd1/unit/");
    for (const char byte : unitName.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            path += QLatin1Char(static_cast<char>(c));
        else
            path += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return path;
}

HelperRegistrationState SystemdUnitFileWatcher::stateFromReply(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage)
        return isNoSuchUnit(reply) ? HelperRegistrationState::notFound : HelperRegistrationState::unknown;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || reply.arguments().front().metaType() != QMetaType::fromType<QString>())
        return HelperRegistrationState::unknown;
    return helperRegistrationStateFromUnitFileState(reply.arguments().front().toString().toStdString());
}

void SystemdUnitFileWatcher::refresh()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        systemdService, systemdPath, managerInterface, QStringLiteral("GetUnitFileState"));
    call.setArguments({m_unitName});
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        m_changed(stateFromReply(finished->reply()));
    });
}

} // namespace tavrix
