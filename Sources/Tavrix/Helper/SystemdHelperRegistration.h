#pragma once

#include "Tavrix/Helper/HelperRegistration.h"
#include "Tavrix/Helper/HelperUnitDropIn.h"
#include "Tavrix/Helper/PrivilegedServiceControl.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace tavrix {

/// Registers the helper as a systemd service through systemd's D-Bus API on
/// the system bus (org.freedesktop.systemd1.Manager):
///
/// - status: the unit file state of the helper's unit ("enabled" →
///   `enabled`, "disabled" → `notRegistered`, "masked" and
///   "masked-runtime" → `requiresApproval`, no such unit → `notFound`,
///   anything else or no answer → `unknown`);
/// - register: enable the unit file, reload, start the unit;
/// - unregister: disable the unit file, reload, stop the unit.
///
/// With a `HelperUnitDropIn`, registering first writes the drop-in that
/// opens the fan controller's pwm files to the helper (or removes a stale
/// one when the helper's device needs none), and removes it again when the
/// unit file cannot be enabled; unregistering removes it before the reload.
///
/// Once `startWatching()` has run, `status()` answers from a state that
/// systemd's change signals keep current (`SystemdUnitFileWatcher`), with no
/// bus call, so the control loop may ask on every tick.
///
/// The changes are privileged; systemd asks polkit, which may prompt the
/// user, so those calls allow interactive authorisation and wait long
/// enough for someone to type a password. polkit asks once for each action
/// (enabling unit files, reloading, starting units), so an installed
/// system makes its changes through a `PrivilegedServiceControl` instead,
/// which asks once for all of them and makes the same calls as root.
class SystemdHelperRegistration final : public HelperRegistration {
public:
    static constexpr const char* defaultUnitName = "app.tavrix.helper.service";
    /// How long a status query may take; it runs on the main thread.
    static constexpr std::chrono::milliseconds statusTimeout{2'000};
    /// How long a change may take, including an authentication prompt.
    static constexpr std::chrono::milliseconds changeTimeout{120'000};

    explicit SystemdHelperRegistration(QDBusConnection bus, QString unitName = QString::fromLatin1(defaultUnitName),
        std::optional<PrivilegedServiceControl> privileged = std::nullopt,
        std::optional<HelperUnitDropIn> dropIn = std::nullopt);
    ~SystemdHelperRegistration() override;

    /// Reads the state once (blocking) and from then on follows systemd's
    /// signals on the calling thread, which must run an event loop.
    void startWatching();

    /// Fresh from systemd, or the watched state once watching.
    HelperRegistrationState status() const override;
    Result<void, RegistrationError> registerService() override;
    Result<void, RegistrationError> unregisterService() override;
    /// Desktops have no settings page for system services: approving is
    /// unmasking the unit through the service manager (as `systemctl unmask`
    /// does), with interactive authorisation allowed, then a reload.
    Result<void, RegistrationError> approveService() override;

    /// What an administrator runs when the approval is refused.
    QString approvalCommand() const { return QStringLiteral("systemctl unmask ") + m_unitName; }

    const QString& unitName() const { return m_unitName; }

private:
    HelperRegistrationState readStatus() const;
    Result<void, RegistrationError> registerServiceSteps();
    Result<void, RegistrationError> unregisterServiceSteps();
    /// After a change of ours: the watched state at once, not a signal later.
    template <class Change>
    Result<void, RegistrationError> thenRefresh(Change&& change);
    QDBusMessage managerCall(const QString& method, const QList<QVariant>& arguments) const;
    Result<void, RegistrationError> change(const QString& method, const QList<QVariant>& arguments);

    QDBusConnection m_bus;
    QString m_unitName;
    std::optional<PrivilegedServiceControl> m_privileged;
    std::optional<HelperUnitDropIn> m_dropIn;
    // Shared with the watcher's callback, which may outlive nothing but is
    // simplest kept alive by both.
    std::shared_ptr<std::atomic<HelperRegistrationState>> m_watchedState;
    std::unique_ptr<class SystemdUnitFileWatcher> m_watcher;
};

} // namespace tavrix
