#pragma once

#include "Tavrix/Context/SystemWakeNotifier.h"

#include <QDBusConnection>

namespace tavrix {

/// The wake notification from logind: its manager's PrepareForSleep signal
/// with `false` ("the system has resumed") on the system bus. Only signals
/// sent by the owner of org.freedesktop.login1 count, so no other peer on
/// the bus can fake a wake.
class LogindWakeNotifier final : public SystemWakeNotifier {
    Q_OBJECT

public:
    explicit LogindWakeNotifier(QDBusConnection bus, QObject* parent = nullptr);
    ~LogindWakeNotifier() override;

    /// Whether the subscription was accepted by the bus.
    bool isSubscribed() const { return m_subscribed; }

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    QDBusConnection m_bus;
    bool m_subscribed = false;
};

} // namespace tavrix
