#include "Tavrix/Context/LogindLidReader.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <utility>

namespace tavrix {

LogindLidReader::LogindLidReader(QDBusConnection bus)
    : m_bus(std::move(bus))
{ }

QDBusMessage LogindLidReader::lidClosedCall() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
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
        m_latest->state = read();
        m_latest->seeded = true;
        return m_latest->state;
    }
    if (!m_bus.isConnected() || m_latest->asking)
        return m_latest->state;
    m_latest->asking = true;
    // A question still out when the reader goes goes with it.
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(lidClosedCall(), static_cast<int>(timeout.count())), &m_latest->questions);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [latest = m_latest.get()](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            latest->state = fromReply(finished->reply());
            latest->asking = false;
        });
    return m_latest->state;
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
