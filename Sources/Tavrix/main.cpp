// The application: with a display, the tray application; with --headless,
// or without a display, the control loop alone, printing the view model's
// state after each applied poll as one JSON object per line on standard
// output.
//
//   Tavrix [--mock-smc] [--headless]
//   Tavrix --headless --history-csv FILE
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
#include "Tavrix/Helper/SystemdHelperRegistration.h"
#include "Tavrix/Platform/AppBuildSettings.h"
#include "Tavrix/Platform/HelperConnectionBroker.h"
#include "Tavrix/Platform/LeakCheckerHook.h"
#include "Tavrix/Platform/ProcessHardening.h"
#include "Tavrix/Platform/SystemBus.h"
#include "Tavrix/Platform/TerminationSignals.h"
#include "Tavrix/UI/TavrixAppDelegate.h"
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
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace {

constexpr const char* usage =
    "usage: Tavrix [--mock-smc] [--headless]\n"
    "       Tavrix --headless --history-csv FILE\n"
    "  --mock-smc   use the built-in simulated SMC instead of the machine's (no helper needed)\n"
    "  --headless   run without the tray interface, printing the state as JSON lines\n"
    "               (also when there is no display)\n"
    "  --history-csv FILE  write the stored history (one row per minute) as CSV to FILE\n"
    "               (- for standard output) and exit\n";

// The stored history as CSV, for scripts and bug reports; the exit status.
int writeHistoryCSV(const QString& target)
{
    const auto folder = tavrix::HistoryFile::defaultDirectory();
    if (!folder) {
        std::fprintf(stderr, "Tavrix: no folder for the history: set HOME or XDG_STATE_HOME\n");
        return 1;
    }
    tavrix::HistoryStore store;
    tavrix::HistoryFile file(*folder);
    (void)file.load(store, std::chrono::system_clock::now()); // what does not read is reported and set aside
    const std::string csv = tavrix::HistoryCSV::minutes(store.minutes(), store.texts(), INT64_MIN, INT64_MAX);
    if (target == QLatin1String("-")) {
        const bool written = std::fwrite(csv.data(), 1, csv.size(), stdout) == csv.size() && std::fflush(stdout) == 0;
        return written ? 0 : 1;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)
        || out.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) || !out.commit()) {
        std::fprintf(stderr, "Tavrix: could not write %s: %s\n", qPrintable(target), qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}

void printLine(const QByteArray& line)
{
    // A reader that went away must not stop the fan control: write errors
    // are ignored (SIGPIPE is too).
    (void)std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

bool hasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

} // namespace

Q_IMPORT_QML_PLUGIN(Tavrix_UIPlugin)

int main(int argc, char** argv)
{
    // First of all: the helper refuses clients that can be traced or dumped.
    if (auto hardened = tavrix::makeProcessNonDumpable(); !hardened) {
        std::fprintf(stderr, "Tavrix: %s\n", hardened.error().c_str());
        return 1;
    }
    if (tavrix::isSetGroupIDProcess())
        tavrix::removeCodeLoadingVariables();
    // Before any thread: the group the helper trusts stays with a small
    // child, and this process gets its session bus.
    if (auto brokered = tavrix::HelperConnectionBroker::startIfSetGroupID(tavrix::systemBusAddress().toStdString());
        !brokered) {
        std::fprintf(stderr, "Tavrix: %s\n", brokered.error().c_str());
        return 1;
    }
    (void)std::signal(SIGPIPE, SIG_IGN);

    bool headless = !hasDisplay();
    for (int i = 1; i < argc; ++i)
        headless =
            headless || std::string_view(argv[i]) == "--headless" || std::string_view(argv[i]) == "--history-csv";
    std::unique_ptr<QCoreApplication> applicationObject;
    if (headless) {
        applicationObject = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        // QML's JIT maps the code it generates from memfd files; the helper
        // accepts no client running code it cannot trace to a root-owned
        // file, so the interface's JavaScript (a few bindings) is
        // interpreted.
        qputenv("QV4_FORCE_INTERPRETER", "1");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        auto gui = std::make_unique<QApplication>(argc, argv);
        // A tray application lives on when its windows close.
        gui->setQuitOnLastWindowClosed(false);
        applicationObject = std::move(gui);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Tavrix"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(tavrix::appBuildSettings::applicationVersion.data(),
        static_cast<qsizetype>(tavrix::appBuildSettings::applicationVersion.size())));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    std::optional<QString> historyCSV;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--history-csv")) {
            if (i + 1 == arguments.size()) {
                std::fprintf(stderr, "Tavrix: --history-csv needs a file\n%s", usage);
                return 2;
            }
            historyCSV = arguments[++i];
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == QLatin1String("--version")) {
            std::printf("Tavrix %s\n", qPrintable(QCoreApplication::applicationVersion()));
            return 0;
        }
        if (argument != QLatin1String(tavrix::TavrixViewModel::mockDriverSwitch)
            && argument != QLatin1String("--headless")) {
            std::fprintf(stderr, "Tavrix: unknown option '%s'\n%s", qPrintable(argument), usage);
            return 2;
        }
    }

    if (historyCSV)
        return writeHistoryCSV(*historyCSV);

    const auto folder = tavrix::PreferencesStore::defaultDirectory();
    if (!folder) {
        std::fprintf(stderr, "Tavrix: no folder for the settings: set HOME or XDG_CONFIG_HOME\n");
        return 1;
    }

    tavrix::TerminationSignals terminationSignals;
    if (!terminationSignals.isInstalled()) {
        std::fprintf(stderr, "Tavrix: could not install the SIGINT/SIGTERM handlers\n");
        return 1;
    }

    const QDBusConnection systemBus = tavrix::sharedSystemBus();
    auto registration = std::make_shared<tavrix::SystemdHelperRegistration>(systemBus,
        QString::fromLatin1(tavrix::SystemdHelperRegistration::defaultUnitName),
        tavrix::PrivilegedServiceControl::forInstalledSystem());
    // The unit state is asked for on every tick: from here on systemd announces it.
    registration->startWatching();

    std::unique_ptr<tavrix::TavrixViewModel> viewModel;
    std::function<bool()> approveHelper = [] { return false; };
    auto makeViewModel = [&]() -> tavrix::TavrixViewModel& {
        tavrix::TavrixViewModel::Dependencies dependencies;
        dependencies.isUsingMockDriver =
            tavrix::TavrixViewModel::argumentsRequestMockDriver(QCoreApplication::arguments());
        dependencies.helperClient = std::make_unique<tavrix::HelperClient>(tavrix::systemBusAddress(), registration);
        dependencies.wakeNotifier = std::make_unique<tavrix::LogindWakeNotifier>(systemBus);
        dependencies.openHelperSettings = [&approveHelper] { return approveHelper(); };
        viewModel = std::make_unique<tavrix::TavrixViewModel>(
            tavrix::SettingsStorage(tavrix::PreferencesStore(*folder)), std::move(dependencies));
        if (const auto historyFolder = tavrix::HistoryFile::defaultDirectory())
            (void)viewModel->history().attachFile(*historyFolder, std::chrono::system_clock::now());
        return *viewModel;
    };

    if (headless) {
        tavrix::TavrixViewModel& model = makeViewModel();
        tavrix::ViewStateLine stateLine;
        QObject::connect(&model, &tavrix::TavrixViewModel::pollApplied, &model,
            [&model, &stateLine] { printLine(stateLine.next(model)); });
        QObject::connect(&terminationSignals, &tavrix::TerminationSignals::terminationRequested, &model, [&model] {
            model.handleApplicationWillTerminate();
            QCoreApplication::exit(0);
        });
        return QCoreApplication::exec();
    }

    tavrix::UpdateChecker updateChecker;
    tavrix::TavrixAppDelegate::Services services;
    services.makeViewModel = makeViewModel;
    services.updateChecker = &updateChecker;
    services.registration = registration;
    services.approvalCommand = registration->approvalCommand();
    services.serviceHost = QString::fromUtf8(tavrix::appBuildSettings::serviceHost.data(),
        static_cast<qsizetype>(tavrix::appBuildSettings::serviceHost.size()));
    if (const QByteArray appearance = qgetenv("TAVRIX_APPEARANCE"); appearance == "dark" || appearance == "light")
        services.forceDarkAppearance = appearance == "dark";
    tavrix::TavrixAppDelegate delegate(std::move(services));
    approveHelper = [&delegate] {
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
