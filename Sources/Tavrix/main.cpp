// The application. Until the tray interface exists it always runs headless:
// the control loop drives the fans, and each applied poll prints the view
// model's state as one JSON object per line on standard output.
//
//   Tavrix [--mock-smc] [--headless]
#include "SMCBridge/Common/TavrixConstants.h"
#include "Tavrix/Platform/AppBuildSettings.h"
#include "Tavrix/Helper/HelperClient.h"
#include "Tavrix/Platform/LeakCheckerHook.h"
#include "Tavrix/Context/LogindWakeNotifier.h"
#include "Tavrix/Core/PreferencesStore.h"
#include "Tavrix/Platform/ProcessHardening.h"
#include "Tavrix/Core/SettingsStorage.h"
#include "Tavrix/Platform/SystemBus.h"
#include "Tavrix/Helper/SystemdHelperRegistration.h"
#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Platform/TerminationSignals.h"
#include "Tavrix/Core/ViewStateJSON.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

constexpr const char* usage = "usage: Tavrix [--mock-smc] [--headless]\n"
                              "  --mock-smc   use the built-in simulated SMC instead of the machine's (no helper needed)\n"
                              "  --headless   run without a display, printing the state as JSON lines (the default for now)\n";

void printLine(const QByteArray& line)
{
    // A reader that went away must not stop the fan control: write errors
    // are ignored (SIGPIPE is too).
    (void)std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // First of all: the helper refuses clients that can be traced or dumped.
    if (auto hardened = tavrix::makeProcessNonDumpable(); !hardened) {
        std::fprintf(stderr, "Tavrix: %s\n", hardened.error().c_str());
        return 1;
    }
    if (tavrix::isSetGroupIDProcess())
        tavrix::removeCodeLoadingVariables();
    (void)std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavrix"));
    QCoreApplication::setApplicationVersion(
        QString::fromUtf8(tavrix::appBuildSettings::applicationVersion.data(),
                          static_cast<qsizetype>(tavrix::appBuildSettings::applicationVersion.size())));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == QLatin1String("--version")) {
            std::printf("Tavrix %s\n", qPrintable(QCoreApplication::applicationVersion()));
            return 0;
        }
        if (argument != QLatin1String(tavrix::TavrixViewModel::mockDriverSwitch) && argument != QLatin1String("--headless")) {
            std::fprintf(stderr, "Tavrix: unknown option '%s'\n%s", qPrintable(argument), usage);
            return 2;
        }
    }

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
    auto registration = std::make_shared<tavrix::SystemdHelperRegistration>(systemBus);

    tavrix::TavrixViewModel::Dependencies dependencies;
    dependencies.isUsingMockDriver = tavrix::TavrixViewModel::argumentsRequestMockDriver(QCoreApplication::arguments());
    dependencies.helperClient = std::make_unique<tavrix::HelperClient>(tavrix::HelperClient::systemBusConnections(), registration);
    dependencies.wakeNotifier = std::make_unique<tavrix::LogindWakeNotifier>(systemBus);
    dependencies.openHelperSettings = [registration] { return registration->openServiceSettings(); };

    tavrix::TavrixViewModel viewModel(tavrix::SettingsStorage(tavrix::PreferencesStore(*folder)), std::move(dependencies));

    QObject::connect(&viewModel, &tavrix::TavrixViewModel::pollApplied, &viewModel, [&viewModel] {
        printLine(QJsonDocument(tavrix::ViewStateJSON::observableProperties(viewModel)).toJson(QJsonDocument::Compact));
    });
    QObject::connect(&terminationSignals, &tavrix::TerminationSignals::terminationRequested, &viewModel, [&viewModel] {
        viewModel.handleApplicationWillTerminate();
        QCoreApplication::exit(0);
    });

    return QCoreApplication::exec();
}
