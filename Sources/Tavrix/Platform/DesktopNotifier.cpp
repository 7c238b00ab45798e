#include "Tavrix/Platform/DesktopNotifier.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tavrix {

bool DesktopNotifier::notify(const QString& summary, const QString& body) const
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2)); // critical: the user should see it
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tavrix"));
    message.setArguments(
        {QStringLiteral("Tavrix"), 0u, QStringLiteral("dialog-warning"), summary, body, QStringList(), hints, -1});
    // The answer (an id, or an error when there is no service) is not needed.
    return m_bus.send(message);
}

} // namespace tavrix
