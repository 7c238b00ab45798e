#pragma once

#include "Tavrix/Helper/HelperRegistration.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tavrix {

/// Changes the helper's registration through one privileged program, so
/// that the user authenticates once for the whole change instead of once
/// for each of the service manager's actions it takes (enabling the unit
/// file, reloading, starting).
///
/// The command is the program and its leading arguments; on an installed
/// system `pkexec` and the service-control program, which runs as root and
/// acts on the helper's own unit only. The verb ("enable", "disable" or
/// "unmask") is its last argument. Every call blocks until the program
/// ends, including while the user's polkit agent asks for a password.
class PrivilegedServiceControl {
public:
    /// pkexec's own exit statuses: the dialog was dismissed, or the
    /// authorisation was refused or could not be asked for.
    static constexpr int dismissedStatus = 126;
    static constexpr int refusedStatus = 127;

    explicit PrivilegedServiceControl(
        QStringList command, std::chrono::milliseconds timeout = std::chrono::milliseconds{120'000});

    /// pkexec and the package's program, when the application talks to the
    /// machine's own system bus and that program is installed. Otherwise
    /// none: a private bus (the tests, a demonstration) or a build-tree run
    /// is changed with the service manager's own calls.
    static std::optional<PrivilegedServiceControl> forInstalledSystem();

    Result<void, RegistrationError> run(const QString& verb) const;

    /// What a finished run means: nothing for success, else the program's
    /// first line on standard error, else a description of its status.
    static Result<void, RegistrationError> outcome(int exitStatus, const QByteArray& standardError);

    const QStringList& command() const { return m_command; }

private:
    QStringList m_command;
    std::chrono::milliseconds m_timeout;
};

} // namespace tavrix
