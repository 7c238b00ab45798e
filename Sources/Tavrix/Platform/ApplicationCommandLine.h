#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavrix {

/// The application's command line, read before Qt starts (Qt is given none
/// of it: an option of Qt's own, such as one naming a plugin folder, is
/// refused like any unknown option, as the installed application runs with
/// the group the helper trusts). Options take the GNU forms: `--name=value`
/// and `--name value`.
struct ApplicationCommandLine {
    /// What the command line asks for, apart from the options' values.
    enum class Request {
        run,
        printHelp,
        printVersion,
        refuse
    };

    Request request = Request::run;
    bool useMockSMC = false;
    bool headless = false;
    /// Write the stored history as CSV to this file (`-`: standard output)
    /// and exit.
    std::optional<QString> historyCSVFile;
    /// For `refuse`: what is wrong, in one line.
    QString error;

    /// `arguments` without the program's name.
    static ApplicationCommandLine parse(const QStringList& arguments);

    /// The usage lines, as printed after a refused command line.
    static QString synopsis();
    /// The whole usage, for --help.
    static QString help();
};

} // namespace tavrix
