#include "Tavrix/Platform/ApplicationCommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace tavrix {

namespace {

QString optionWithDashes(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The parser's texts are sentences ("Missing value after '--x'."); a
// command-line tool's messages are not.
QString conventionalMessage(QString text)
{
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

ApplicationCommandLine ApplicationCommandLine::parse(const QStringList& arguments)
{
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption mockSMC(QStringLiteral("mock-smc"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption historyCSV(QStringLiteral("history-csv"), QString(), QStringLiteral("FILE"));
    QCommandLineParser parser;
    parser.addOptions({help, version, mockSMC, headless, historyCSV});

    ApplicationCommandLine commandLine;
    commandLine.request = Request::refuse;
    // The parser skips the first argument as the program's name.
    if (!parser.parse(QStringList{QStringLiteral("Tavrix")} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        commandLine.error = unknown.isEmpty()
            ? conventionalMessage(parser.errorText())
            : QStringLiteral("unknown option '%1'").arg(optionWithDashes(unknown.front()));
        return commandLine;
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        commandLine.error = QStringLiteral("unexpected argument '%1'").arg(extra.front());
        return commandLine;
    }
    if (parser.isSet(historyCSV) && parser.value(historyCSV).isEmpty()) {
        commandLine.error = QStringLiteral("--history-csv needs a file (- for standard output)");
        return commandLine;
    }

    commandLine.request = parser.isSet(help) ? Request::printHelp
        : parser.isSet(version)              ? Request::printVersion
                                             : Request::run;
    commandLine.useMockSMC = parser.isSet(mockSMC);
    commandLine.headless = parser.isSet(headless);
    if (parser.isSet(historyCSV))
        commandLine.historyCSVFile = parser.value(historyCSV);
    return commandLine;
}

QString ApplicationCommandLine::synopsis()
{
    return QStringLiteral("usage: Tavrix [--mock-smc] [--headless]\n"
                          "       Tavrix --history-csv=FILE\n"
                          "       Tavrix --help | --version\n");
}

QString ApplicationCommandLine::help()
{
    return synopsis()
        + QStringLiteral("\n"
                         "The tray application of the Tavrix fan control. Without a display (neither\n"
                         "DISPLAY nor WAYLAND_DISPLAY set), or with --headless, it runs the control loop\n"
                         "alone and prints the state after each poll as one JSON object per line.\n"
                         "\n"
                         "  --mock-smc          use the built-in simulated SMC instead of the machine's\n"
                         "                      (no helper needed)\n"
                         "  --headless          run without the tray interface, printing the state as\n"
                         "                      JSON lines\n"
                         "  --history-csv=FILE  write the stored history (one row per minute) as CSV to\n"
                         "                      FILE (- for standard output) and exit\n"
                         "  -h, --help          print this help and exit\n"
                         "      --version       print the version and exit\n"
                         "\n"
                         "Exit status: 0 on success, 1 on an error (a display that cannot be reached,\n"
                         "no folder for the settings, a file that cannot be written), 2 on a command\n"
                         "line that is not understood.\n");
}

} // namespace tavrix
