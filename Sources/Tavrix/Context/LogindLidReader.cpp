#include "Tavrix/Context/LogindLidReader.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include <utility>

namespace tavrix {

LogindLidReader::LogindLidReader(QDBusConnection bus) : m_bus(std::move(bus)) {}

std::optional<LidState> LogindLidReader::read() const
{
    if (!m_bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call.setArguments({QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("LidClosed")});
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool() ? LidState::clamshellClosed : LidState::open;
}

} // namespace tavrix
