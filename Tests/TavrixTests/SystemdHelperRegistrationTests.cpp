#include "Tavrix/Helper/SystemdHelperRegistration.h"
#include "Tavrix/Helper/SystemdUnitFileWatcher.h"

#include "Support/EventLoopWait.h"
#include "Support/PrivateBus.h"

#include "HwmonFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

using tavrix::HelperRegistrationState;
using tavrix::RegistrationError;
using tavrix::SystemdHelperRegistration;
using tavrix::testing::PrivateBus;

namespace {

const QString unit = QStringLiteral("app.tavrix.helper.service");

// A private bus with the fake systemd manager on it.
class FakeSystemdBus {
public:
    explicit FakeSystemdBus(QStringList arguments)
    {
        if (!m_bus.isRunning())
            return;
        m_log = QString::fromStdString(m_bus.folder().path().string()) + QStringLiteral("/systemd.log");
        tavrix::testing::dieWithThisProcess(m_fake);
        m_fake.setProgram(QStringLiteral(TAVRIX_FAKE_SYSTEMD));
        m_fake.setArguments(
            QStringList{QStringLiteral("--address"), m_bus.address(), QStringLiteral("--log"), m_log} + arguments);
        m_fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_fake.start();
        m_ready = m_fake.waitForStarted(20'000) && m_bus.waitForName(QStringLiteral("org.freedesktop.systemd1"));
    }
    ~FakeSystemdBus()
    {
        m_fake.kill();
        m_fake.waitForFinished(20'000);
    }

    bool isReady() const { return m_ready; }
    SystemdHelperRegistration registration(std::optional<tavrix::HelperUnitDropIn> dropIn = std::nullopt)
    {
        return SystemdHelperRegistration(m_bus.connect(), unit, std::nullopt, std::move(dropIn));
    }
    const PrivateBus& bus() const { return m_bus; }

    /// A registration that changes the unit through the service-control
    /// program, run by a stand-in for pkexec that counts its runs (in
    /// authorisations()) and points the program at this bus.
    SystemdHelperRegistration privilegedRegistration(const QByteArray& environment = {})
    {
        const QString folder = QString::fromStdString(m_bus.folder().path().string());
        const QString pkexec = folder + QStringLiteral("/pkexec");
        QFile script(pkexec);
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\necho \"$*\" >> '" + folder.toUtf8()
                + "/authorisations'\nexec env DBUS_SYSTEM_BUS_ADDRESS='" + m_bus.address().toUtf8() + "' " + environment
                + " \"$@\"\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return SystemdHelperRegistration(m_bus.connect(), unit,
            tavrix::PrivilegedServiceControl(QStringList{pkexec, QStringLiteral(TAVRIX_SERVICE_CONTROL)}));
    }
    QStringList authorisations() const
    {
        QFile file(QString::fromStdString(m_bus.folder().path().string()) + QStringLiteral("/authorisations"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    /// The calls the fake received, one per line.
    QStringList calls() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    PrivateBus m_bus;
    QProcess m_fake;
    QString m_log;
    bool m_ready = false;
};

QStringList withUnit(const QString& state) { return {QStringLiteral("--unit"), unit + u'=' + state}; }

} // namespace

TEST(SystemdHelperRegistration, StatusComesFromTheUnitFileState)
{
    const struct {
        const char* unitFileState; // nullptr: no such unit
        HelperRegistrationState expected;
    } cases[] = {
        {"enabled", HelperRegistrationState::enabled},
        {"disabled", HelperRegistrationState::notRegistered},
        {"masked", HelperRegistrationState::requiresApproval},
        {"masked-runtime", HelperRegistrationState::requiresApproval},
        {nullptr, HelperRegistrationState::notFound},
        {"static", HelperRegistrationState::unknown},
        {"enabled-runtime", HelperRegistrationState::unknown},
        {"linked", HelperRegistrationState::unknown},
        {"bad", HelperRegistrationState::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unitFileState != nullptr ? c.unitFileState : "no unit");
        FakeSystemdBus systemd(
            c.unitFileState != nullptr ? withUnit(QString::fromUtf8(c.unitFileState)) : QStringList());
        ASSERT_TRUE(systemd.isReady());
        EXPECT_EQ(systemd.registration().status(), c.expected);
        EXPECT_EQ(
            systemd.calls(), QStringList{QStringLiteral("GetUnitFileState app.tavrix.helper.service interactive=0")});
    }
}

TEST(SystemdHelperRegistration, StatusIsUnknownWithoutAServiceManager)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    EXPECT_EQ(SystemdHelperRegistration(bus.connect(), unit).status(), HelperRegistrationState::unknown);
    // A connection that never reached a bus answers the same way.
    EXPECT_EQ(SystemdHelperRegistration(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                            QStringLiteral("tavrix-test-nowhere")),
                  unit)
                  .status(),
        HelperRegistrationState::unknown);
    QDBusConnection::disconnectFromBus(QStringLiteral("tavrix-test-nowhere"));
}

TEST(SystemdHelperRegistration, RegisteringEnablesReloadsAndStartsWithAuthorisationAllowed)
{
    FakeSystemdBus systemd(withUnit(QStringLiteral("disabled")));
    ASSERT_TRUE(systemd.isReady());
    auto registration = systemd.registration();
    EXPECT_TRUE(registration.registerService());
    EXPECT_EQ(registration.status(), HelperRegistrationState::enabled);

    EXPECT_TRUE(registration.unregisterService());
    EXPECT_EQ(registration.status(), HelperRegistrationState::notRegistered);

    EXPECT_EQ(systemd.calls(),
        (QStringList{
            "EnableUnitFiles app.tavrix.helper.service runtime=0 force=0 interactive=1",
            "Reload interactive=1",
            "StartUnit app.tavrix.helper.service replace interactive=1",
            "GetUnitFileState app.tavrix.helper.service interactive=0",
            "DisableUnitFiles app.tavrix.helper.service runtime=0 interactive=1",
            "Reload interactive=1",
            "StopUnit app.tavrix.helper.service replace interactive=1",
            "GetUnitFileState app.tavrix.helper.service interactive=0",
        }));
}

TEST(SystemdHelperRegistration, ApprovingUnmasksAndReloadsWithAuthorisationAllowed)
{
    FakeSystemdBus systemd(withUnit(QStringLiteral("masked")));
    ASSERT_TRUE(systemd.isReady());
    auto registration = systemd.registration();
    ASSERT_EQ(registration.status(), HelperRegistrationState::requiresApproval);
    EXPECT_TRUE(registration.approveService());
    EXPECT_EQ(registration.status(), HelperRegistrationState::notRegistered);
    EXPECT_EQ(systemd.calls(),
        (QStringList{
            "GetUnitFileState app.tavrix.helper.service interactive=0",
            "UnmaskUnitFiles app.tavrix.helper.service runtime=0 interactive=1",
            "Reload interactive=1",
            "GetUnitFileState app.tavrix.helper.service interactive=0",
        }));
    EXPECT_EQ(registration.approvalCommand(), QStringLiteral("systemctl unmask app.tavrix.helper.service"));

    FakeSystemdBus refusing(withUnit(QStringLiteral("masked")) + QStringList{QStringLiteral("--deny")});
    ASSERT_TRUE(refusing.isReady());
    auto refused = refusing.registration();
    auto result = refused.approveService();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RegistrationError{QStringLiteral("Interactive authentication required.")});
    EXPECT_EQ(refused.status(), HelperRegistrationState::requiresApproval);
}

TEST(SystemdHelperRegistration, FailuresCarryTheServiceManagersMessage)
{
    const struct {
        const char* name;
        QStringList arguments;
        const char* message;
        HelperRegistrationState stateAfter;
    } cases[] = {
        {"masked", withUnit(QStringLiteral("masked")), "Unit file app.tavrix.helper.service is masked.",
            HelperRegistrationState::requiresApproval},
        {"missing", {}, "Unit file app.tavrix.helper.service does not exist.", HelperRegistrationState::notFound},
        {"refused by polkit", withUnit(QStringLiteral("disabled")) + QStringList{QStringLiteral("--deny")},
            "Interactive authentication required.", HelperRegistrationState::notRegistered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemdBus systemd(c.arguments);
        ASSERT_TRUE(systemd.isReady());
        auto registration = systemd.registration();
        auto result = registration.registerService();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RegistrationError{QString::fromUtf8(c.message)});
        EXPECT_EQ(registration.status(), c.stateAfter);
        // Nothing is started after the enabling failed.
        EXPECT_FALSE(systemd.calls().join(u'\n').contains(QStringLiteral("StartUnit")));
    }
}

TEST(SystemdHelperRegistration, AWatchedStateFollowsChangesMadeElsewhereWithoutACallPerQuestion)
{
    FakeSystemdBus systemd(withUnit(QStringLiteral("masked")));
    ASSERT_TRUE(systemd.isReady());
    auto watched = systemd.registration();
    watched.startWatching();
    const auto stateReads = [&] { return systemd.calls().filter(QStringLiteral("GetUnitFileState")).size(); };
    ASSERT_EQ(watched.status(), HelperRegistrationState::requiresApproval);
    for (int tick = 0; tick < 20; ++tick)
        ASSERT_EQ(watched.status(), HelperRegistrationState::requiresApproval);
    EXPECT_EQ(stateReads(), 1) << "read once at start, then only after a signal";

    // Another program (its own connection) changes the unit: the watched
    // state follows within one tick of the control loop (2 s).
    auto elsewhere = systemd.registration();
    const struct {
        std::function<bool()> change;
        HelperRegistrationState expected;
    } steps[] = {
        {[&] { return bool(elsewhere.approveService()); }, HelperRegistrationState::notRegistered},
        {[&] { return bool(elsewhere.registerService()); }, HelperRegistrationState::enabled},
        {[&] { return bool(elsewhere.unregisterService()); }, HelperRegistrationState::notRegistered},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(step.change());
        EXPECT_TRUE(
            tavrix::testing::waitUntil([&] { return watched.status() == step.expected; }, std::chrono::seconds(2)))
            << static_cast<int>(step.expected);
    }

    // A change through the watched registration itself shows at once.
    ASSERT_TRUE(watched.registerService());
    EXPECT_EQ(watched.status(), HelperRegistrationState::enabled);
}

TEST(SystemdHelperRegistration, UnitObjectPathsAreEscapedAsSystemdDoes)
{
    EXPECT_EQ(tavrix::SystemdUnitFileWatcher::unitObjectPath(QStringLiteral("app.tavrix.helper.service")),
        QStringLiteral("/org/freedesktop/systemd1/unit/app_2etavrix_2ehelper_2eservice"));
    EXPECT_EQ(tavrix::SystemdUnitFileWatcher::unitObjectPath(QStringLiteral("a-b@1.service")),
        QStringLiteral("/org/freedesktop/systemd1/unit/a_2db_401_2eservice"));
}

TEST(SystemdHelperRegistration, AnInstalledSystemMakesEachChangeWithOneAuthorisation)
{
    const QString program = QStringLiteral(TAVRIX_SERVICE_CONTROL);
    FakeSystemdBus systemd(withUnit(QStringLiteral("masked")));
    ASSERT_TRUE(systemd.isReady());
    auto registration = systemd.privilegedRegistration();
    registration.startWatching();

    ASSERT_TRUE(registration.approveService());
    EXPECT_EQ(registration.status(), HelperRegistrationState::notRegistered);
    ASSERT_TRUE(registration.registerService());
    EXPECT_EQ(registration.status(), HelperRegistrationState::enabled);
    ASSERT_TRUE(registration.unregisterService());
    EXPECT_EQ(registration.status(), HelperRegistrationState::notRegistered);

    EXPECT_EQ(systemd.authorisations(),
        (QStringList{program + QStringLiteral(" unmask"), program + QStringLiteral(" enable"),
            program + QStringLiteral(" disable")}));
    // The program makes the very calls the application makes itself.
    EXPECT_EQ(systemd.calls().filter(QRegularExpression(QStringLiteral("^(?!GetUnitFileState)"))),
        (QStringList{
            "UnmaskUnitFiles app.tavrix.helper.service runtime=0 interactive=1",
            "Reload interactive=1",
            "EnableUnitFiles app.tavrix.helper.service runtime=0 force=0 interactive=1",
            "Reload interactive=1",
            "StartUnit app.tavrix.helper.service replace interactive=1",
            "DisableUnitFiles app.tavrix.helper.service runtime=0 interactive=1",
            "Reload interactive=1",
            "StopUnit app.tavrix.helper.service replace interactive=1",
        }));

    // The service manager's refusal reaches the user as it said it.
    FakeSystemdBus refusing(withUnit(QStringLiteral("disabled")) + QStringList{QStringLiteral("--deny")});
    ASSERT_TRUE(refusing.isReady());
    auto refused = refusing.privilegedRegistration();
    const auto result = refused.registerService();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RegistrationError{QStringLiteral("Interactive authentication required.")});
    EXPECT_EQ(refused.status(), HelperRegistrationState::notRegistered);
}

TEST(SystemdHelperRegistration, TheServiceControlProgramTakesOnlyItsVerbs)
{
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("start")},
             QStringList{QStringLiteral("enable"), QStringLiteral("ssh.service")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess program;
        program.start(QStringLiteral(TAVRIX_SERVICE_CONTROL), arguments);
        ASSERT_TRUE(program.waitForFinished(20'000));
        EXPECT_EQ(program.exitCode(), 2);
        EXPECT_EQ(program.readAllStandardError(), QByteArray("usage: TavrixServiceControl enable|disable|unmask\n"));
    }
}

TEST(SystemdHelperRegistration, TheServiceControlProgramAnswersHelpAndVersion)
{
    const struct {
        const char* option;
        QByteArray firstWords;
    } cases[] = {
        {"--help", "usage: TavrixServiceControl enable|disable|unmask\n"},
        {"--version", "TavrixServiceControl "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        QProcess program;
        program.start(QStringLiteral(TAVRIX_SERVICE_CONTROL), {QLatin1String(c.option)});
        ASSERT_TRUE(program.waitForFinished(20'000));
        EXPECT_EQ(program.exitCode(), 0);
        const QByteArray out = program.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith(c.firstWords)) << out.constData();
        EXPECT_TRUE(program.readAllStandardError().isEmpty());
    }
}

TEST(PrivilegedServiceControl, OutcomesSayWhatWentWrong)
{
    const struct {
        int status;
        const char* standardError;
        const char* expected; // nullptr: success
    } cases[] = {
        {0, "", nullptr},
        {0, "a warning\n", nullptr},
        {1, "Unit file app.tavrix.helper.service is masked.\n", "Unit file app.tavrix.helper.service is masked."},
        {127, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
            "Error executing command as another user: Not authorized"},
        {126, "\n  Error executing command as another user: Request dismissed  \n",
            "Error executing command as another user: Request dismissed"},
        {126, "", "The authentication was dismissed."},
        {127, "", "Not authorised."},
        {3, "", "The change failed (status 3)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standardError);
        const auto result = tavrix::PrivilegedServiceControl::outcome(c.status, QByteArray(c.standardError));
        if (c.expected == nullptr) {
            EXPECT_TRUE(result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().description, QString::fromUtf8(c.expected));
        }
    }

    const auto missing = tavrix::PrivilegedServiceControl(QStringList{QStringLiteral("/nonexistent/pkexec")})
                             .run(QStringLiteral("enable"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().description.startsWith(QStringLiteral("/nonexistent/pkexec could not be started: ")))
        << missing.error().description.toStdString();
}

TEST(SystemdHelperRegistration, EnablingOpensABoardsFansAndDisablingLeavesNoDropInBehind)
{
    tavrix::testing::HwmonFixture board("nct6798-three-fans");
    ASSERT_TRUE(board.isValid());
    const QString configuration = QString::fromStdString(board.folder()) + QStringLiteral("/etc-systemd");
    const QString dropIn = configuration + QStringLiteral("/app.tavrix.helper.service.d/")
        + QLatin1String(tavrix::HelperUnitDropIn::fileName);
    const QString expected = tavrix::HelperUnitDropIn::text("/sys/devices/platform/nct6775.656/hwmon");
    const auto dropInText = [&dropIn] {
        QFile file(dropIn);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(std::filesystem::create_directory(configuration.toStdString()));

    // The application's own calls, on a private bus.
    {
        SCOPED_TRACE("in the application");
        FakeSystemdBus systemd(withUnit(QStringLiteral("disabled")));
        ASSERT_TRUE(systemd.isReady());
        auto registration = systemd.registration(tavrix::HelperUnitDropIn(
            QFileInfo(dropIn).path(), tavrix::SMCUserClientSettings::hwmon(board.sysfsRoot())));
        ASSERT_TRUE(registration.registerService());
        EXPECT_EQ(dropInText(), expected);
        ASSERT_TRUE(registration.unregisterService());
        EXPECT_FALSE(QFileInfo::exists(dropIn));
        EXPECT_TRUE(std::filesystem::is_empty(configuration.toStdString()));

        // A refused enable leaves nothing behind either.
        FakeSystemdBus refusing(withUnit(QStringLiteral("disabled")) + QStringList{QStringLiteral("--deny")});
        ASSERT_TRUE(refusing.isReady());
        auto refused = refusing.registration(tavrix::HelperUnitDropIn(
            QFileInfo(dropIn).path(), tavrix::SMCUserClientSettings::hwmon(board.sysfsRoot())));
        EXPECT_FALSE(refused.registerService());
        EXPECT_TRUE(std::filesystem::is_empty(configuration.toStdString()));
        // ... and keeps the one an earlier enable wrote for the unit.
        const tavrix::HelperUnitDropIn earlier(
            QFileInfo(dropIn).path(), tavrix::SMCUserClientSettings::hwmon(board.sysfsRoot()));
        ASSERT_TRUE(earlier.install());
        EXPECT_FALSE(refused.registerService());
        EXPECT_EQ(dropInText(), expected);
        ASSERT_TRUE(earlier.remove());
    }

    // The service-control program, which resolves the device from its own
    // environment on a private bus.
    {
        SCOPED_TRACE("through the service-control program");
        FakeSystemdBus systemd(withUnit(QStringLiteral("disabled")));
        ASSERT_TRUE(systemd.isReady());
        auto registration =
            systemd.privilegedRegistration("TAVRIX_SMC='hwmon:" + QByteArray::fromStdString(board.sysfsRoot())
                + "' TAVRIX_SYSTEMD_CONFIG_DIRECTORY='" + configuration.toUtf8() + "'");
        const auto enabled = registration.registerService();
        ASSERT_TRUE(enabled) << enabled.error().description.toStdString();
        EXPECT_EQ(dropInText(), expected);
        struct stat status { };
        ASSERT_EQ(::stat(QFile::encodeName(dropIn).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        ASSERT_TRUE(registration.unregisterService());
        EXPECT_TRUE(std::filesystem::is_empty(configuration.toStdString()));
        EXPECT_EQ(systemd.authorisations().size(), 2);
    }
}
