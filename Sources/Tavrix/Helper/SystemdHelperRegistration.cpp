#include "Tavrix/Helper/SystemdHelperRegistration.h"

#include "Tavrix/Helper/SystemdUnitFileWatcher.h"

#include <QDBusError>
#include <QFileInfo>
#include <QStringList>

#include <utility>

namespace tavrix {

namespace {

const QString systemdService = QStringLiteral("org.freedesktop.systemd1");
const QString systemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

} // namespace

SystemdHelperRegistration::SystemdHelperRegistration(QDBusConnection bus, QString unitName,
    std::optional<PrivilegedServiceControl> privileged, std::optional<HelperUnitDropIn> dropIn)
    : m_bus(std::move(bus))
    , m_unitName(std::move(unitName))
    , m_privileged(std::move(privileged))
    , m_dropIn(std::move(dropIn))
{ }

SystemdHelperRegistration::~SystemdHelperRegistration() = default;

void SystemdHelperRegistration::startWatching()
{
    if (m_watcher)
        return;
    m_watchedState = std::make_shared<std::atomic<HelperRegistrationState>>(readStatus());
    m_watcher = std::make_unique<SystemdUnitFileWatcher>(
        m_bus, m_unitName, [state = m_watchedState](HelperRegistrationState now) { state->store(now); });
}

template <class Change>
Result<void, RegistrationError> SystemdHelperRegistration::thenRefresh(Change&& change)
{
    auto result = change();
    if (m_watchedState)
        m_watchedState->store(readStatus());
    return result;
}

QDBusMessage SystemdHelperRegistration::managerCall(const QString& method, const QList<QVariant>& arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(systemdService, systemdPath, managerInterface, method);
    call.setArguments(arguments);
    return call;
}

HelperRegistrationState SystemdHelperRegistration::status() const
{
    if (m_watchedState)
        return m_watchedState->load();
    return readStatus();
}

HelperRegistrationState SystemdHelperRegistration::readStatus() const
{
    const QDBusMessage reply = m_bus.call(managerCall(QStringLiteral("GetUnitFileState"), {m_unitName}), QDBus::Block,
        static_cast<int>(statusTimeout.count()));
    return SystemdUnitFileWatcher::stateFromReply(reply);
}

Result<void, RegistrationError> SystemdHelperRegistration::change(
    const QString& method, const QList<QVariant>& arguments)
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
    return thenRefresh(
        [this] { return m_privileged ? m_privileged->run(QStringLiteral("enable")) : registerServiceSteps(); });
}

Result<void, RegistrationError> SystemdHelperRegistration::registerServiceSteps()
{
    const QStringList files{m_unitName};
    // Before the reload, so that the started unit already opens the fans.
    const bool hadDropIn = m_dropIn && QFileInfo::exists(m_dropIn->path());
    if (m_dropIn) {
        if (auto installed = m_dropIn->install(); !installed)
            return installed.error();
    }
    if (auto enabled = change(QStringLiteral("EnableUnitFiles"), {files, false, false}); !enabled) {
        // A refused enable leaves no drop-in of its own behind; the
        // refusal is what the user needs to see.
        if (m_dropIn && !hadDropIn)
            (void)m_dropIn->remove();
        return enabled;
    }
    // Like `systemctl enable`, make the manager see the new links.
    if (auto reloaded = change(QStringLiteral("Reload"), {}); !reloaded)
        return reloaded;
    return change(QStringLiteral("StartUnit"), {m_unitName, QStringLiteral("replace")});
}

Result<void, RegistrationError> SystemdHelperRegistration::unregisterService()
{
    return thenRefresh(
        [this] { return m_privileged ? m_privileged->run(QStringLiteral("disable")) : unregisterServiceSteps(); });
}

Result<void, RegistrationError> SystemdHelperRegistration::unregisterServiceSteps()
{
    const QStringList files{m_unitName};
    if (auto disabled = change(QStringLiteral("DisableUnitFiles"), {files, false}); !disabled)
        return disabled;
    if (m_dropIn) {
        if (auto removed = m_dropIn->remove(); !removed)
            return removed;
    }
    if (auto reloaded = change(QStringLiteral("Reload"), {}); !reloaded)
        return reloaded;
    return change(QStringLiteral("StopUnit"), {m_unitName, QStringLiteral("replace")});
}

Result<void, RegistrationError> SystemdHelperRegistration::approveService()
{
    return thenRefresh([this]() -> Result<void, RegistrationError> {
        if (m_privileged)
            return m_privileged->run(QStringLiteral("unmask"));
        const QStringList files{m_unitName};
        if (auto unmasked = change(QStringLiteral("UnmaskUnitFiles"), {files, false}); !unmasked)
            return unmasked;
        return change(QStringLiteral("Reload"), {});
    });
}

} // namespace tavrix
