#include "Tavrix/Helper/SystemdHelperRegistration.h"

#include <QDBusError>
#include <QStringList>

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

SystemdHelperRegistration::SystemdHelperRegistration(QDBusConnection bus, QString unitName)
    : m_bus(std::move(bus)), m_unitName(std::move(unitName))
{
}

QDBusMessage SystemdHelperRegistration::managerCall(const QString& method, const QList<QVariant>& arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(systemdService, systemdPath, managerInterface, method);
    call.setArguments(arguments);
    return call;
}

HelperRegistrationState SystemdHelperRegistration::status() const
{
    const QDBusMessage reply = m_bus.call(managerCall(QStringLiteral("GetUnitFileState"), {m_unitName}), QDBus::Block,
                                          static_cast<int>(statusTimeout.count()));
    if (reply.type() == QDBusMessage::ErrorMessage)
        return isNoSuchUnit(reply) ? HelperRegistrationState::notFound : HelperRegistrationState::unknown;
    if (reply.arguments().size() != 1 || reply.arguments().front().metaType() != QMetaType::fromType<QString>())
        return HelperRegistrationState::unknown;
    return helperRegistrationStateFromUnitFileState(reply.arguments().front().toString().toStdString());
}

Result<void, RegistrationError> SystemdHelperRegistration::change(const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage call = managerCall(method, arguments);
    call.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, static_cast<int>(changeTimeout.count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString message = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return RegistrationError{message};
    }
    return {};
}

Result<void, RegistrationError> SystemdHelperRegistration::registerService()
{
    const QStringList files{m_unitName};
    if (auto enabled = change(QStringLiteral("EnableUnitFiles"), {files, false, false}); !enabled)
        return enabled;
    // Like `systemctl enable`, make the manager see the new links.
    if (auto reloaded = change(QStringLiteral("Reload"), {}); !reloaded)
        return reloaded;
    return change(QStringLiteral("StartUnit"), {m_unitName, QStringLiteral("replace")});
}

Result<void, RegistrationError> SystemdHelperRegistration::unregisterService()
{
    const QStringList files{m_unitName};
    if (auto disabled = change(QStringLiteral("DisableUnitFiles"), {files, false}); !disabled)
        return disabled;
    if (auto reloaded = change(QStringLiteral("Reload"), {}); !reloaded)
        return reloaded;
    return change(QStringLiteral("StopUnit"), {m_unitName, QStringLiteral("replace")});
}

Result<void, RegistrationError> SystemdHelperRegistration::approveService()
{
    const QStringList files{m_unitName};
    if (auto unmasked = change(QStringLiteral("UnmaskUnitFiles"), {files, false}); !unmasked)
        return unmasked;
    return change(QStringLiteral("Reload"), {});
}

} // namespace tavrix
