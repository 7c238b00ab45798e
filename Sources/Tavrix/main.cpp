// The application: with a display, the tray application; with --headless,
// or without a display, the control loop alone, printing the view model's
// state after each applied poll as one JSON object per line on standard
// output. `Tavrix --help` says the rest.
//
// `main` is the start-up, one named step per line; a step that fails says
// why in one line on standard error, and `main` returns its exit status.
#include "SMCBridge/Common/TavrixConstants.h"
#include "Tavrix/Context/LogindWakeNotifier.h"
#include "Tavrix/Core/HistoryCSV.h"
#include "Tavrix/Core/HistoryFile.h"
#include "Tavrix/Core/HistoryStore.h"
#include "Tavrix/Core/PreferencesStore.h"
#include "Tavrix/Core/SettingsStorage.h"
#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Core/ViewStateLine.h"
#include "Tavrix/Helper/HelperClient.h"
#include "Tavrix/Helper/HelperUnitDropIn.h"
#include "Tavrix/Helper/SystemdHelperRegistration.h"
#include "Tavrix/Platform/AppBuildSettings.h"
#include "Tavrix/Platform/ApplicationCommandLine.h"
#include "Tavrix/Platform/DisplayReachability.h"
#include "Tavrix/Platform/HelperConnectionBroker.h"
#include "Tavrix/Platform/LeakCheckerHook.h"
#include "Tavrix/Platform/ProcessHardening.h"
#include "Tavrix/Platform/SystemBus.h"
#include "Tavrix/Platform/TerminationSignals.h"
#include "Tavrix/UI/TavrixAppDelegate.h"
#include "Tavrix/UI/TrayMemory.h"
#include "Tavrix/UI/TrayRenderer.h"
#include "Tavrix/Updates/UpdateChecker.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSaveFile>
#include <QtQml/QQmlExtensionPlugin>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr int exitFailure = 1;

void printError(const QString& message) { std::fprintf(stderr, "Tavrix: %s\n", qPrintable(message)); }

// First of all: the helper refuses clients that can be traced or dumped, and
// nobody else's code may load into the set-group-id application.
bool hardenProcess()
{
    if (auto hardened = tavrix::makeProcessNonDumpable(); !hardened) {
        printError(QString::fromStdString(hardened.error()));
        return false;
    }
    if (tavrix::isSetGroupIDProcess())
        tavrix::removeCodeLoadingVariables();
    // A reader of the JSON lines that went away must not end the fan control.
    (void)std::signal(SIGPIPE, SIG_IGN);
    return true;
}

tavrix::ApplicationCommandLine parseCommandLine(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Tavrix"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(tavrix::appBuildSettings::applicationVersion.data(),
        static_cast<qsizetype>(tavrix::appBuildSettings::applicationVersion.size())));
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return tavrix::ApplicationCommandLine::parse(arguments);
}

// --help, --version and a command line not understood end here; the exit
// status, or nothing when the application starts.
std::optional<int> answerCommandLine(const tavrix::ApplicationCommandLine& commandLine)
{
    using Request = tavrix::ApplicationCommandLine::Request;
    switch (commandLine.request) {
    case Request::run:
        return std::nullopt;
    case Request::printHelp:
        std::fputs(qPrintable(tavrix::ApplicationCommandLine::help()), stdout);
        return 0;
    case Request::printVersion:
        std::printf("Tavrix %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    case Request::refuse:
        printError(commandLine.error);
        std::fputs(qPrintable(tavrix::ApplicationCommandLine::synopsis()), stderr);
        return 2;
    }
    return exitFailure;
}

bool displayIsNamed()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Headless (true) or the tray (false); nothing when the tray's display is
// named but does not answer: Qt's platform plugin would abort the process.
std::optional<bool> chooseInterface(const tavrix::ApplicationCommandLine& commandLine)
{
    if (commandLine.headless || commandLine.historyCSVFile || !displayIsNamed())
        return true;
    if (const auto reason = tavrix::unreachableDisplayReason(tavrix::DisplayCandidates::fromEnvironment())) {
        printError(QString::fromStdString(*reason));
        return std::nullopt;
    }
    return false;
}

// The command line has been read: Qt is given the program's name alone.
std::unique_ptr<QCoreApplication> makeApplicationObject(char* programName, bool headless)
{
    static int qtArgc = 1;
    static char* qtArgv[] = {programName, nullptr};
    if (headless)
        return std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    // QML's JIT maps the code it generates from memfd files; the helper
    // accepts no client running code it cannot trace to a root-owned file,
    // so the interface's JavaScript (a few bindings) is interpreted.
    qputenv("QV4_FORCE_INTERPRETER", "1");
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    tavrix::chooseTrayMemoryUse();
    tavrix::chooseTrayRenderer();
    auto gui = std::make_unique<QApplication>(qtArgc, qtArgv);
    // A tray application lives on when its windows close.
    gui->setQuitOnLastWindowClosed(false);
    return gui;
}

// The stored history as CSV, for scripts and bug reports; the exit status.
int writeHistoryCSV(const QString& target)
{
    const auto folder = tavrix::HistoryFile::defaultDirectory();
    if (!folder) {
        printError(QStringLiteral("no folder for the history: set HOME or XDG_STATE_HOME"));
        return exitFailure;
    }
    tavrix::HistoryStore store;
    tavrix::HistoryFile file(*folder);
    (void)file.load(store, std::chrono::system_clock::now()); // what does not read is reported and set aside
    const std::string csv = tavrix::HistoryCSV::minutes(store.minutes(), store.texts(), INT64_MIN, INT64_MAX);
    if (target == QLatin1String("-")) {
        const bool written = std::fwrite(csv.data(), 1, csv.size(), stdout) == csv.size() && std::fflush(stdout) == 0;
        return written ? 0 : exitFailure;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)
        || out.write(csv.data(), static_cast<qsizetype>(csv.size())) != static_cast<qsizetype>(csv.size())
        || !out.commit()) {
        printError(QStringLiteral("could not write %1: %2").arg(target, out.errorString()));
        return exitFailure;
    }
    return 0;
}

std::optional<std::filesystem::path> findSettingsFolder()
{
    auto folder = tavrix::PreferencesStore::defaultDirectory();
    if (!folder)
        printError(QStringLiteral("no folder for the settings: set HOME or XDG_CONFIG_HOME"));
    return folder;
}

bool installTerminationSignals(const tavrix::TerminationSignals& terminationSignals)
{
    if (!terminationSignals.isInstalled())
        printError(QStringLiteral("could not install the SIGINT/SIGTERM handlers"));
    return terminationSignals.isInstalled();
}

std::shared_ptr<tavrix::SystemdHelperRegistration> watchHelperRegistration(const QDBusConnection& systemBus)
{
    const QString unit = QString::fromLatin1(tavrix::SystemdHelperRegistration::defaultUnitName);
    auto registration = std::make_shared<tavrix::SystemdHelperRegistration>(systemBus, unit,
        tavrix::PrivilegedServiceControl::forInstalledSystem(), tavrix::HelperUnitDropIn::forUnit(unit));
    // The unit state is asked for on every tick: from here on systemd announces it.
    registration->startWatching();
    return registration;
}

// Makes the one view model: at once when headless, when the interface first
// needs it in the tray.
struct ViewModelMaker {
    ViewModelMaker(std::filesystem::path settingsFolder, bool useMockSMC, const QDBusConnection& systemBus,
        std::shared_ptr<tavrix::SystemdHelperRegistration> registration)
        : settingsFolder(std::move(settingsFolder))
        , useMockSMC(useMockSMC)
        , systemBus(systemBus)
        , registration(std::move(registration))
    { }

    std::filesystem::path settingsFolder;
    bool useMockSMC = false;
    QDBusConnection systemBus;
    std::shared_ptr<tavrix::SystemdHelperRegistration> registration;
    /// Set by the tray: what the view model's "open the helper's settings" does.
    std::function<bool()> approveHelper = [] { return false; };
    std::unique_ptr<tavrix::TavrixViewModel> viewModel;

    tavrix::TavrixViewModel& make()
    {
        tavrix::TavrixViewModel::Dependencies dependencies;
        dependencies.isUsingMockDriver = useMockSMC;
        dependencies.helperClient = std::make_unique<tavrix::HelperClient>(tavrix::systemBusAddress(), registration);
        dependencies.wakeNotifier = std::make_unique<tavrix::LogindWakeNotifier>(systemBus);
        dependencies.openHelperSettings = [this] { return approveHelper(); };
        viewModel = std::make_unique<tavrix::TavrixViewModel>(
            tavrix::SettingsStorage(tavrix::PreferencesStore(settingsFolder)), std::move(dependencies));
        if (const auto historyFolder = tavrix::HistoryFile::defaultDirectory())
            (void)viewModel->history().attachFile(*historyFolder, std::chrono::system_clock::now());
        return *viewModel;
    }
};

void printLine(const QByteArray& line)
{
    // A reader that went away must not stop the fan control: write errors
    // are ignored (SIGPIPE is too).
    (void)std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

int runHeadless(ViewModelMaker& viewModels, tavrix::TerminationSignals& terminationSignals)
{
    tavrix::TavrixViewModel& model = viewModels.make();
    tavrix::ViewStateLine stateLine;
    QObject::connect(&model, &tavrix::TavrixViewModel::pollApplied, &model,
        [&model, &stateLine] { printLine(stateLine.next(model)); });
    QObject::connect(&terminationSignals, &tavrix::TerminationSignals::terminationRequested, &model, [&model] {
        model.handleApplicationWillTerminate();
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}

int runTray(ViewModelMaker& viewModels, tavrix::TerminationSignals& terminationSignals)
{
    tavrix::UpdateChecker updateChecker;
    tavrix::TavrixAppDelegate::Services services;
    services.makeViewModel = [&viewModels]() -> tavrix::TavrixViewModel& { return viewModels.make(); };
    services.updateChecker = &updateChecker;
    services.registration = viewModels.registration;
    services.approvalCommand = viewModels.registration->approvalCommand();
    services.serviceHost = QString::fromUtf8(tavrix::appBuildSettings::serviceHost.data(),
        static_cast<qsizetype>(tavrix::appBuildSettings::serviceHost.size()));
    if (const QByteArray appearance = qgetenv("TAVRIX_APPEARANCE"); appearance == "dark" || appearance == "light")
        services.forceDarkAppearance = appearance == "dark";
    tavrix::TavrixAppDelegate delegate(std::move(services));
    viewModels.approveHelper = [&delegate] {
        QMetaObject::invokeMethod(
            &delegate, [&delegate] { delegate.approveHelperFromViewModel(); }, Qt::QueuedConnection);
        return true;
    };
    // Quitting, by the menu or a termination signal, hands the fans back
    // before the event loop ends.
    QObject::connect(
        qApp, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });
    QObject::connect(&terminationSignals, &tavrix::TerminationSignals::terminationRequested, &delegate,
        [] { QCoreApplication::quit(); });
    if (!delegate.applicationDidFinishLaunching())
        return 0;
    return QCoreApplication::exec();
}

} // namespace

Q_IMPORT_QML_PLUGIN(Tavrix_UIPlugin)

// Installed set-group-id: the group the helper trusts stays with a small
// child that connects to the helper's bus, and this process, an ordinary
// one from here on, gets its session bus. Before any thread starts.
bool keepHelperGroupInBroker()
{
    if (auto brokered = tavrix::HelperConnectionBroker::startIfSetGroupID(tavrix::systemBusAddress().toStdString());
        !brokered) {
        printError(QString::fromStdString(brokered.error()));
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    if (!hardenProcess() || !keepHelperGroupInBroker())
        return exitFailure;
    const tavrix::ApplicationCommandLine commandLine = parseCommandLine(argc, argv);
    if (const std::optional<int> answered = answerCommandLine(commandLine))
        return *answered;
    const std::optional<bool> headless = chooseInterface(commandLine);
    if (!headless)
        return exitFailure;
    const std::unique_ptr<QCoreApplication> application = makeApplicationObject(argv[0], *headless);
    if (commandLine.historyCSVFile)
        return writeHistoryCSV(*commandLine.historyCSVFile);
    const std::optional<std::filesystem::path> settingsFolder = findSettingsFolder();
    if (!settingsFolder)
        return exitFailure;
    tavrix::TerminationSignals terminationSignals;
    if (!installTerminationSignals(terminationSignals))
        return exitFailure;
    const QDBusConnection systemBus = tavrix::sharedSystemBus();
    ViewModelMaker viewModels(*settingsFolder, commandLine.useMockSMC, systemBus, watchHelperRegistration(systemBus));
    return *headless ? runHeadless(viewModels, terminationSignals) : runTray(viewModels, terminationSignals);
}
