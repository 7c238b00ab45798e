// The application as a process: the simulated driver, the JSON lines, the
// signals and the process's own protection.
#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "Tavrix/Core/SettingsStorage.h"

#include "Support/EventLoopWait.h"
#include "Support/TemporaryDirectory.h"

#include "HwmonFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrix;
using tavrix::testing::TemporaryDirectory;
using tavrix::testing::waitUntil;

namespace {

// Used both as a uid and as a gid by the tests that root starts. A plain number works in chown,
// setgid and setuid without any lookup in the user database.
constexpr uid_t nobody = 65534;

// One run of the application as a child process with a home folder of its own, so that it neither
// reads nor changes the settings of whoever runs the tests. `home` is declared before `process`
// and so destroyed after it: the folder must outlast a child that may still write there. The
// constructor starts the child without waiting for it, so a test calls waitForStarted() or
// waitForFinished() before it relies on the process.
struct Application {
    TemporaryDirectory home;
    QProcess process;

    /// Starts the application; `beforeStart` may store settings in its
    /// (still empty) settings folder first.
    explicit Application(const QStringList& arguments, bool asOtherUser = false,
        const std::function<void(const std::filesystem::path& settingsFolder)>& beforeStart = {})
    {
        // Runs before process.start(), so whatever it stores is in place when the application
        // first looks. It also runs before the chown below, which changes the home folder itself
        // but not its contents: files stored here keep the test's own user as their owner.
        if (beforeStart)
            beforeStart(settingsFolder());
        // Starts from the test's whole environment and replaces a few entries, so the display
        // variables, for instance, still reach the application.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString folder = QString::fromStdString(home.path().string());
        environment.insert(QStringLiteral("HOME"), folder);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
        // No simulator service here: the live driver, unused with
        // --mock-smc, finds nothing.
        environment.insert(QStringLiteral("TAVRIX_SMC_SOCKET"), folder + QStringLiteral("/no-smc.sock"));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(TAVRIX_APPLICATION));
        process.setArguments(arguments);
        if (asOtherUser) {
            ::chown(home.path().c_str(), nobody, nobody);
            // Runs in the child between fork and exec, hence bare system calls and _exit, which
            // skips the exit handlers copied from the test process. The group has to change first:
            // after setuid the child no longer has the right to change its group.
            process.setChildProcessModifier([] {
                if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                    ::_exit(125);
            });
        }
        // Returns at once. A program that cannot be started shows up as a false waitForStarted(),
        // not here.
        process.start();
    }

    // A failed ASSERT leaves the test before it has stopped the application, so the child is ended
    // here. The wait lets it be gone before `process` and then `home` are destroyed.
    ~Application()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(20'000);
        }
    }

    // Has to agree with the XDG_CONFIG_HOME set in the constructor. The folder is named here, not
    // created: a caller that puts files in it creates it first.
    std::filesystem::path settingsFolder() const { return home.path() / "config" / "tavrix"; }

    /// The next JSON line on standard output.
    QJsonObject nextState()
    {
        // Waits for a whole line, since half a line would not parse. The end of the process also
        // stops the wait, so an application that quits early fails the test quickly instead of
        // using up the time limit.
        if (!waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }))
            return {};
        const QByteArray line = process.readLine();
        // After an exit without output the line is empty, the parse fails and object() is empty,
        // the same result as on a timeout. Callers therefore check isEmpty() before they look at
        // values, and print standard error to tell why.
        return QJsonDocument::fromJson(line).object();
    }
};

} // namespace

TEST(TavrixExecutable, PrintsTheStateOfEveryAppliedPollAndQuitsCleanlyOnSignals)
{
    // A signal ends the process, so each one gets a fresh application with fresh settings.
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        TemporaryDirectory settings;
        // Performance on battery and on AC, whatever this machine runs on,
        // stored before the application reads its settings.
        const AutoSwitchConfig config(
            true, ThermalProfile::buildAI, ThermalProfile::buildAI, ThermalProfile::buildAI, false, {});
        // The result is carried out of the callback and asserted afterwards, because an ASSERT
        // inside a lambda returns from the lambda and not from the test.
        bool stored = false;
        Application application({QStringLiteral("--mock-smc"), QStringLiteral("--headless")}, false,
            [&](const std::filesystem::path& folder) {
                stored = static_cast<bool>(SettingsStorage(PreferencesStore(folder)).persistAutoSwitchConfig(config));
            });
        ASSERT_TRUE(stored);
        ASSERT_TRUE(application.process.waitForStarted(20'000));

        const QJsonObject first = application.nextState();
        ASSERT_FALSE(first.isEmpty()) << application.process.readAllStandardError().toStdString();
        EXPECT_EQ(first.value(QStringLiteral("isUsingMockDriver")), true);
        // All three profiles in the stored configuration are buildAI, so this holds whichever one
        // is chosen. The null manualPin below shows that the profile did not come from a pin.
        EXPECT_EQ(first.value(QStringLiteral("selectedProfile")), QStringLiteral("buildAI"));
        EXPECT_EQ(first.value(QStringLiteral("manualPin")), QJsonValue::Null);
        // The fan count and the temperature are the simulated driver's values. Subscripting a
        // missing object gives an undefined value, so an absent "capability" fails the comparison
        // rather than crashing the test.
        EXPECT_EQ(first.value(QStringLiteral("capability"))[QStringLiteral("fanCount")], 2);
        EXPECT_EQ(first.value(QStringLiteral("reading"))[QStringLiteral("socMaxCelsius")], 64.0);
        EXPECT_EQ(first.value(QStringLiteral("statusMessage")), QJsonValue::Null);
        EXPECT_EQ(first.value(QStringLiteral("isHandingOffControl")), false);
        EXPECT_TRUE(first.value(QStringLiteral("helperStatus")).isString());

        // The next tick sees the simulated fans under manual control.
        const QJsonObject second = application.nextState();
        const QJsonArray fans = second.value(QStringLiteral("fans")).toArray();
        // Without this check an empty or missing array would pass the loop below without testing a
        // single fan.
        ASSERT_EQ(fans.size(), 2);
        for (const QJsonValue& fan : fans)
            EXPECT_EQ(fan[QStringLiteral("isManualMode")], true);

        ASSERT_EQ(::kill(static_cast<pid_t>(application.process.processId()), signalNumber), 0);
        ASSERT_TRUE(application.process.waitForFinished(20'000));
        // QProcess reports a process killed by a signal as CrashExit. NormalExit therefore shows
        // that the application handled the signal and left by itself, which the exit code alone
        // would not prove.
        EXPECT_EQ(application.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.process.exitCode(), 0);
    }
}

// Opening a FIFO for reading normally blocks until a writer opens it. A start-up that did so would
// never print a state, and the first nextState() would come back empty.
TEST(TavrixExecutable, StartsPastSettingsThatAreFifosAndQuitsOnSigterm)
{
    // Any program of the user's may leave a FIFO where a setting belongs; no
    // writer ever opens it.
    Application application(
        {QStringLiteral("--mock-smc"), QStringLiteral("--headless")}, false, [](const std::filesystem::path& folder) {
            // mkfifo creates no parent folders, so the settings folder has to exist first.
            std::filesystem::create_directories(folder);
            for (const char* key : {SettingsStorage::curvePresetsKey, SettingsStorage::autoSwitchConfigKey,
                     SettingsStorage::fanSpeedDisplayUnitKey})
                ASSERT_EQ(::mkfifo((folder / key).c_str(), 0600), 0);
        });
    ASSERT_TRUE(application.process.waitForStarted(20'000));
    const QJsonObject first = application.nextState();
    ASSERT_FALSE(first.isEmpty()) << "no state: start-up blocked";
    // The unit's own key is a FIFO too, so this is the value the application uses when it can read
    // no stored one.
    EXPECT_EQ(first.value(QStringLiteral("fanSpeedDisplayUnit")), QStringLiteral("percent"));
    const std::string messages = application.process.readAllStandardError().toStdString();
    // The message proves that the application met a FIFO and passed over it. The unit alone would
    // look the same if it had searched for its settings in another folder.
    EXPECT_NE(messages.find("is not a regular file"), std::string::npos) << messages;

    ASSERT_EQ(::kill(static_cast<pid_t>(application.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(application.process.waitForFinished(20'000));
    EXPECT_EQ(application.process.exitCode(), 0);
    // Checked after the exit, so that anything written during shutdown is covered as well.
    EXPECT_TRUE(std::filesystem::is_fifo(
        application.settingsFolder() / SettingsStorage::curvePresetsKey)); // never replaced by a read
}

TEST(TavrixExecutable, MakesItselfNonDumpable)
{
    // A non-dumpable process's /proc files belong to root, not to its user;
    // that shows only when its user is not root.
    const bool asOtherUser = ::getuid() == 0;
    // Started without --headless, so the display settings of the test's environment apply. As root
    // the child switches to another user; otherwise the test's own user already serves.
    Application application({QStringLiteral("--mock-smc")}, asOtherUser);
    ASSERT_TRUE(application.process.waitForStarted(20'000));
    // The first state also marks that start-up is over. The kernel makes a process dumpable again
    // at exec, so looking at /proc any earlier could still find the user as owner.
    ASSERT_FALSE(application.nextState().isEmpty()) << application.process.readAllStandardError().toStdString();

    const std::string status = "/proc/" + std::to_string(application.process.processId()) + "/status";
    // Zeroed, which reads as root's uid. The stat below must therefore be asserted, or a failed
    // call would pass the ownership check.
    struct stat info { };
    ASSERT_EQ(::stat(status.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0U);
    application.process.terminate();
    ASSERT_TRUE(application.process.waitForFinished(20'000));
    EXPECT_EQ(application.process.exitCode(), 0);
}

TEST(TavrixExecutable, RefusesUnknownOptions)
{
    // '--mock' is the beginning of a valid option, so this also shows that abbreviations are not
    // accepted. The valid option after it does not rescue the run.
    Application application({QStringLiteral("--mock"), QStringLiteral("--mock-smc")});
    ASSERT_TRUE(application.process.waitForFinished(20'000));
    EXPECT_EQ(application.process.exitCode(), 2);
    EXPECT_NE(application.process.readAllStandardError().indexOf("unknown option '--mock'"), -1);
    EXPECT_TRUE(application.process.readAllStandardOutput().isEmpty());
}

// Each row is a complete run: the application answers and exits by itself, so no signal is sent.
// Rows with status 0 answer on standard output, the others on standard error.
TEST(TavrixExecutable, AnswersItsCommandLineWithOneLineAndTheConventionalExitStatus)
{
    struct Case {
        QStringList arguments;
        QString display; // DISPLAY for the run; empty: unset
        int exitCode;
        bool onStandardOutput;
        QByteArray firstLine; // a line ending in '*' is a prefix
    };
    const QByteArray synopsis = "usage: Tavrix [--mock-smc] [--headless]";
    // A display number no server listens on: no socket, no TCP port.
    const QString unreachable = QStringLiteral(":99999");
    // Two rows show precedence: -h answers although --mock-smc is given too, and
    // '-platformpluginpath' is rejected at its first letter, as '-p', because a single dash
    // introduces short options. The last row has valid arguments and fails for its display, hence
    // status 1 instead of 2.
    const Case cases[] = {
        {{QStringLiteral("--help")}, {}, 0, true, synopsis},
        {{QStringLiteral("-h"), QStringLiteral("--mock-smc")}, {}, 0, true, synopsis},
        {{QStringLiteral("--version")}, {}, 0, true, "Tavrix *"},
        {{QStringLiteral("--history-csv=-")}, {}, 0, true, "time,preset,reason,*"},
        {{QStringLiteral("--headless=yes")}, {}, 2, false, "Tavrix: unexpected value after '--headless'"},
        {{QStringLiteral("--history-csv")}, {}, 2, false, "Tavrix: missing value after '--history-csv'"},
        {{QStringLiteral("--history-csv=")}, {}, 2, false,
            "Tavrix: --history-csv needs a file (- for standard output)"},
        {{QStringLiteral("--mock-smc"), QStringLiteral("status")}, {}, 2, false,
            "Tavrix: unexpected argument 'status'"},
        // Qt's own options would load code of the caller's choosing into the
        // set-group-id application; Qt never sees the command line.
        {{QStringLiteral("-platformpluginpath"), QStringLiteral("/tmp")}, {}, 2, false, "Tavrix: unknown option '-p'"},
        {{QStringLiteral("--mock-smc")}, unreachable, 1, false,
            "Tavrix: cannot reach the X display ':99999'; start one, or run with --headless"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString() + " DISPLAY=" + c.display.toStdString());
        TemporaryDirectory home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed, not emptied, so that the rows behave alike on a desktop and on a build machine.
        // An inherited QT_QPA_PLATFORM could also choose a platform that needs no X display, and
        // the unreachable one would go unnoticed.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        if (!c.display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), c.display);
        const QString folder = QString::fromStdString(home.path().string());
        environment.insert(QStringLiteral("HOME"), folder);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
        environment.insert(QStringLiteral("TAVRIX_SMC_SOCKET"), folder + QStringLiteral("/no-smc.sock"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TAVRIX_APPLICATION), c.arguments);
        ASSERT_TRUE(process.waitForFinished(30'000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.constData();
        EXPECT_EQ(process.exitCode(), c.exitCode) << err.constData();
        const QByteArray& answer = c.onStandardOutput ? out : err;
        const QByteArray firstLine = answer.left(answer.indexOf('\n'));
        // A prefix leaves open what may change: "Tavrix *" is compared as "Tavrix " and so fits
        // any version number, and the CSV row fixes just the first three column names.
        if (c.firstLine.endsWith('*')) {
            EXPECT_TRUE(firstLine.startsWith(c.firstLine.chopped(1))) << firstLine.constData();
        } else {
            EXPECT_EQ(firstLine, c.firstLine);
        }
        // Status 2 means a wrong command line, so the usage line has to come with the error. The
        // display failure, status 1, is exempt.
        if (c.exitCode == 2) {
            EXPECT_TRUE(err.contains(synopsis)) << err.constData();
        }
    }
}

TEST(TavrixExecutable, SetGroupIDRunStartsNoProgramOfTheCallersChoiceForTheBus)
{
    // Root is needed twice: to give the copy a group the test is not in, and to switch the child
    // to another user.
    if (::getuid() != 0)
        GTEST_SKIP() << "installing a set-group-id copy takes root";
    // A set-group-id copy, as installed, run by another user who names a
    // program as the system bus ("unixexec:"). Were it started, it would run
    // with the application's group: the file it creates would carry it.
    constexpr gid_t applicationGroup = 64079;
    // Three folders with different rights: one to run the copy from, one that belongs to the other
    // user as home, and one where anybody may create the marker.
    TemporaryDirectory installed;
    TemporaryDirectory home;
    TemporaryDirectory drop;
    namespace fs = std::filesystem;
    const fs::path executable = installed.path() / "Tavrix";
    // A copy, so that the built application keeps its own owner and mode.
    fs::copy_file(TAVRIX_APPLICATION, executable);
    // The owner comes before the mode, because changing the owner of an executable clears its
    // set-group-id bit.
    ASSERT_EQ(::chown(executable.c_str(), 0, applicationGroup), 0);
    ASSERT_EQ(::chmod(executable.c_str(), 02755), 0);
    ASSERT_EQ(::chmod(installed.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.path().c_str(), nobody, nobody), 0);
    // The other user must be able to create the marker here. Otherwise its absence would prove
    // nothing about whether the program ran.
    ASSERT_EQ(::chmod(drop.path().c_str(), 0777), 0);
    const fs::path marker = drop.path() / "started";

    // Begins empty, unlike the other tests: the child gets the entries listed here and nothing
    // from the test's environment.
    QProcessEnvironment environment;
    const QString folder = QString::fromStdString(home.path().string());
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
    environment.insert(QStringLiteral("TAVRIX_SMC_SOCKET"), folder + QStringLiteral("/no-smc.sock"));
    // With this address a D-Bus client runs touch with the marker's path as its argument, so a
    // started program leaves a file behind.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
        QStringLiteral("unixexec:path=/usr/bin/touch,argv1=") + QString::fromStdString(marker.string()));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(QString::fromStdString(executable.string()));
    process.setArguments({QStringLiteral("--mock-smc"), QStringLiteral("--headless")});
    process.setChildProcessModifier([] {
        // Supplementary groups go first, while the child is still root and may drop them. The
        // child then holds no group but nobody, and exec of the copy adds applicationGroup as its
        // effective group.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(125);
    });
    process.start();
    ASSERT_TRUE(process.waitForStarted(20'000));
    // The bus connections are made, or have failed, before the first state.
    ASSERT_TRUE(waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }));
    // An unusable bus must not keep the application from working: it still has to print a state.
    EXPECT_TRUE(process.canReadLine()) << process.readAllStandardError().toStdString();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20'000));

    struct stat info { };
    // Looked for after the exit, when start-up and shutdown are both over. The group is read just
    // when the marker exists, and tells whose rights the program had.
    EXPECT_NE(::stat(marker.c_str(), &info), 0) << "the caller's program ran with group " << info.st_gid;
}

TEST(TavrixExecutable, SaysWhatTheMachineHasRatherThanAnAppleSMCServiceItLacks)
{
    // Stands in for a board with three controllable fans. It supplies both the device tree and the
    // state directory, so the test does not touch the machine's real fans.
    tavrix::testing::HwmonFixture board("nct6798-three-fans");
    TemporaryDirectory nothing;
    struct Case {
        std::string choice;
        QJsonValue statusMessage;
        int fanCount; ///< -1: no capability
    };
    // The rows go from a choice that cannot be understood, through a valid one that finds an empty
    // folder, to one that finds the board. In the first two the application still starts and
    // explains itself in statusMessage.
    const Case cases[] = {
        {"bogus",
            QStringLiteral("TAVRIX_SMC=bogus is not simulator, applesmc, applesmc:DIR, hwmon, hwmon:DIR, "
                           "hwmon:DIR:NAME or auto."),
            -1},
        {"hwmon:" + nothing.path().string(),
            QStringLiteral("No fan controller found: no applesmc device and no hwmon device with a controllable fan."),
            -1},
        {"hwmon:" + board.sysfsRoot(), QJsonValue::Null, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        TemporaryDirectory home;
        const QString folder = QString::fromStdString(home.path().string());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
        // The other tests point this at a missing socket. Here it is removed, so that TAVRIX_SMC
        // alone names the driver, whatever the test's environment holds.
        environment.remove(QStringLiteral("TAVRIX_SMC_SOCKET"));
        environment.insert(QStringLiteral("TAVRIX_SMC"), QString::fromStdString(c.choice));
        environment.insert(QStringLiteral("TAVRIX_STATE_DIRECTORY"), QString::fromStdString(board.stateDirectory()));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(TAVRIX_APPLICATION));
        // No --mock-smc here: the driver under test is the one TAVRIX_SMC chooses.
        process.setArguments({QStringLiteral("--headless")});
        process.start();
        ASSERT_TRUE(process.waitForStarted(20'000));
        ASSERT_TRUE(waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }));
        const QJsonObject state = QJsonDocument::fromJson(process.readLine()).object();
        ASSERT_FALSE(state.isEmpty()) << process.readAllStandardError().toStdString();
        // A missing key yields an undefined value, which differs from null. The row without a
        // message thus also requires that the key is present.
        EXPECT_EQ(state.value(QStringLiteral("statusMessage")), c.statusMessage);
        if (c.fanCount >= 0) {
            EXPECT_EQ(state.value(QStringLiteral("capability"))[QStringLiteral("fanCount")], c.fanCount);
        }
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(20'000));
    }
}
