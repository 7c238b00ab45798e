#include "Tavrix/Context/LogindLidReader.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <utility>

namespace tavrix {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");

} // namespace

LogindLidReader::LogindLidReader(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // Watched from the start, so that no new owner goes unseen.
    auto* watcher =
        new QDBusServiceWatcher(logindService, m_bus, QDBusServiceWatcher::WatchForRegistration, &m_latest->questions);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, watcher, [latest = m_latest.get()] {
        ++latest->ownerChanges;
        latest->nameUnowned = false;
    });
}

QDBusMessage LogindLidReader::lidClosedCall() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("LidClosed")});
    return call;
}

std::optional<LidState> LogindLidReader::read() const
{
    if (!m_bus.isConnected())
        return std::nullopt;
    return fromReply(m_bus.call(lidClosedCall(), QDBus::Block, static_cast<int>(timeout.count())));
}

std::optional<LidState> LogindLidReader::readWithoutWaiting()
{
    if (!m_latest->seeded) {
        m_latest->seeded = true;
        if (m_bus.isConnected())
            noteAnswer(*m_latest, m_bus.call(lidClosedCall(), QDBus::Block, static_cast<int>(timeout.count())),
                m_latest->ownerChanges);
        return m_latest->state;
    }
    if (!m_bus.isConnected() || m_latest->asking || m_latest->nameUnowned)
        return m_latest->state;
    m_latest->asking = true;
    // A question still out when the reader goes goes with it.
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(lidClosedCall(), static_cast<int>(timeout.count())), &m_latest->questions);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [latest = m_latest.get(), ownerChanges = m_latest->ownerChanges](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            latest->asking = false;
            noteAnswer(*latest, finished->reply(), ownerChanges);
        });
    return m_latest->state;
}

void LogindLidReader::noteAnswer(Latest& latest, const QDBusMessage& reply, std::uint64_t ownerChangesWhenAsked)
{
    latest.state = fromReply(reply);
    if (isUnownedName(reply) && ownerChangesWhenAsked == latest.ownerChanges)
        latest.nameUnowned = true;
}

bool LogindLidReader::isUnownedName(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
}

std::optional<LidState> LogindLidReader::fromReply(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool() ? LidState::clamshellClosed : LidState::open;
}

} // namespace tavrix
