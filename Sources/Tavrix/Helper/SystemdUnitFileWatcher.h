#pragma once

#include "Tavrix/Helper/HelperRegistrationState.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace tavrix {

/// Keeps a unit's registration state current without a blocking call: it
/// subscribes to systemd's manager, listens for `UnitFilesChanged` and for
/// property changes of the unit's object, and after each one asks for the
/// unit file state asynchronously. `changed` gets every answer, on the
/// thread this object lives on (which must run an event loop).
class SystemdUnitFileWatcher final : public QObject {
    Q_OBJECT
public:
    SystemdUnitFileWatcher(QDBusConnection bus, QString unitName, std::function<void(HelperRegistrationState)> changed);
    ~SystemdUnitFileWatcher() override;

    /// The unit's object path as systemd spells it: every byte but letters
    /// and digits escaped as "_xx" ("a.b" → "a_2eb").
    static QString unitObjectPath(const QString& unitName);

    /// What a GetUnitFileState reply (or its error) means.
    static HelperRegistrationState stateFromReply(const class QDBusMessage& reply);

private Q_SLOTS:
    void refresh();

private:
    QDBusConnection m_bus;
    QString m_unitName;
    std::function<void(HelperRegistrationState)> m_changed;
};

} // namespace tavrix
