#pragma once

#include <QDBusConnection>
#include <QString>

namespace tavrix {

/// One desktop notification through the freedesktop notification service
/// (`org.freedesktop.Notifications` on the session bus). Sent without
/// waiting: with no session bus or no such service nothing is shown and
/// nothing else is tried.
class DesktopNotifier {
public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus())
        : m_bus(std::move(bus))
    { }

    /// Sends the notification; false when there is no bus to send it on.
    bool notify(const QString& summary, const QString& body) const;

private:
    QDBusConnection m_bus;
};

} // namespace tavrix
