#include "Tavrix/Helper/PrivilegedServiceControl.h"

#include "Tavrix/Platform/AppBuildSettings.h"
#include "Tavrix/Platform/QtText.h"
#include "Tavrix/Platform/SystemBus.h"

#include <QFileInfo>
#include <QProcess>

#include <utility>

namespace tavrix {

PrivilegedServiceControl::PrivilegedServiceControl(QStringList command, std::chrono::milliseconds timeout)
    : m_command(std::move(command))
    , m_timeout(timeout)
{ }

std::optional<PrivilegedServiceControl> PrivilegedServiceControl::forInstalledSystem()
{
    const QString program = qText(appBuildSettings::serviceControlPath);
    const QString pkexec = qText(appBuildSettings::pkexecPath);
    if (systemBusAddress() != systemBusAddressFor(QString(), false))
        return std::nullopt;
    if (!QFileInfo(program).isExecutable() || !QFileInfo(pkexec).isExecutable())
        return std::nullopt;
    return PrivilegedServiceControl(QStringList{pkexec, program});
}

Result<void, RegistrationError> PrivilegedServiceControl::run(const QString& verb) const
{
    if (m_command.isEmpty())
        return RegistrationError{QStringLiteral("No program to change the helper’s registration with.")};
    QProcess process;
    process.setProgram(m_command.front());
    process.setArguments(m_command.mid(1) + QStringList{verb});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        return RegistrationError{m_command.front() + QStringLiteral(" could not be started: ") + process.errorString()};
    if (!process.waitForFinished(static_cast<int>(m_timeout.count()))) {
        process.kill();
        process.waitForFinished();
        return RegistrationError{QStringLiteral("No answer within %1 s.").arg(m_timeout.count() / 1000)};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return RegistrationError{m_command.front() + QStringLiteral(" stopped unexpectedly.")};
    return outcome(process.exitCode(), process.readAllStandardError());
}

Result<void, RegistrationError> PrivilegedServiceControl::outcome(int exitStatus, const QByteArray& standardError)
{
    if (exitStatus == 0)
        return {};
    for (const QByteArray& line : standardError.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty())
            return RegistrationError{text};
    }
    switch (exitStatus) {
    case dismissedStatus:
        return RegistrationError{QStringLiteral("The authentication was dismissed.")};
    case refusedStatus:
        return RegistrationError{QStringLiteral("Not authorised.")};
    default:
        return RegistrationError{QStringLiteral("The change failed (status %1).").arg(exitStatus)};
    }
}

} // namespace tavrix
