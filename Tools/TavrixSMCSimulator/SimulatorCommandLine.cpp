#include "SimulatorCommandLine.h"

#include <algorithm>
#include <charconv>
#include <getopt.h>
#include <iterator>
#include <optional>
#include <span>

namespace tavrix::simulator {

namespace {

// What the options of any subcommand set.
struct Options {
    std::string profilePath;
    std::string socketPath;
    std::string controlSocketPath;
    SimulatorServerOptions server;
    bool help = false; ///< "--help" among the options: the usage, whatever else they say
};

using Operands = std::span<const std::string>;

enum Subcommand : unsigned {
    serve = 1,
    ctl = 2,
    look = 4
};

// An option's value goes into `options`, or the option says why it cannot.
using OptionHandler = std::optional<std::string> (*)(const std::string& value, Options& options);

// Every option takes a value, but --help, which every subcommand takes.
struct OptionEntry {
    const char* name;
    unsigned subcommands; ///< the `Subcommand`s that take it
    OptionHandler apply;
};

std::optional<std::string> setClock(const std::string& value, Options& options)
{
    if (value == "realtime")
        options.server.realTimeClock = true;
    else if (value == "manual")
        options.server.realTimeClock = false;
    else
        return "--clock is realtime or manual, not '" + value + "'";
    return std::nullopt;
}

std::optional<std::string> addWriterUid(const std::string& value, Options& options)
{
    unsigned uid = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), uid);
    if (ec != std::errc() || ptr != value.data() + value.size())
        return "--writer-uid needs a numeric user id, not '" + value + "'";
    options.server.writerUids.push_back(static_cast<uid_t>(uid));
    return std::nullopt;
}

std::optional<std::string> setProfile(const std::string& value, Options& options)
{
    options.profilePath = value;
    return std::nullopt;
}

std::optional<std::string> setSocket(const std::string& value, Options& options)
{
    options.socketPath = value;
    return std::nullopt;
}

std::optional<std::string> setControlSocket(const std::string& value, Options& options)
{
    options.controlSocketPath = value;
    return std::nullopt;
}

constexpr OptionEntry optionTable[] = {
    {"profile", serve, setProfile},
    {"socket", serve | ctl | look, setSocket},
    {"control-socket", serve | ctl, setControlSocket},
    {"clock", serve, setClock},
    {"writer-uid", serve, addWriterUid},
};

// Reads the options after the subcommand (`arguments[0]`) up to the first
// operand; returns the operands' index. Options are long only: a word with
// a single dash is an operand (a command may say "-5"), and "--" is no
// option at all.
Result<std::size_t, std::string> parseOptions(
    const std::vector<std::string>& arguments, Subcommand subcommand, Options& options)
{
    std::vector<option> longOptions;
    constexpr int helpCode = 0x100;
    for (std::size_t i = 0; i < std::size(optionTable); ++i)
        if (optionTable[i].subcommands & subcommand)
            longOptions.push_back({optionTable[i].name, required_argument, nullptr, static_cast<int>(i)});
    longOptions.push_back({"help", no_argument, nullptr, helpCode});
    longOptions.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    const std::string& name = arguments[0];
    const auto refuse = [&](const std::string& word) { return name + ": unknown or incomplete option '" + word + "'"; };
    optind = 0; // glibc: start afresh, as if never called
    opterr = 0; // the messages are ours
    int next = 1;
    for (;;) {
        if (next < argc) {
            const std::string& word = words[static_cast<std::size_t>(next)];
            if (word == "--")
                return refuse(word);
            if (word.size() > 1 && word[0] == '-' && word[1] != '-')
                break;
        }
        const int found = getopt_long(argc, argv.data(), "+:", longOptions.data(), nullptr);
        next = optind;
        if (found == -1)
            break;
        if (found == '?' || found == ':')
            return refuse(arguments[static_cast<std::size_t>(next - 1)]);
        if (found == helpCode) {
            options.help = true;
            return static_cast<std::size_t>(next);
        }
        if (auto refusal = optionTable[found].apply(optarg, options))
            return std::move(*refusal);
    }
    return static_cast<std::size_t>(next);
}

Result<Invocation, std::string> finishServe(
    const Options& options, Operands operands, const std::string& defaultSocketPath)
{
    if (!operands.empty())
        return "serve: unknown or incomplete option '" + operands[0] + "'";
    if (options.profilePath.empty())
        return std::string("serve: --profile FILE is required");
    ServeInvocation serve{options.profilePath, options.server};
    serve.server.socketPath = options.socketPath.empty() ? defaultSocketPath : options.socketPath;
    serve.server.controlSocketPath = options.controlSocketPath;
    return Invocation{serve};
}

Result<Invocation, std::string> finishControl(
    const Options& options, Operands operands, const std::string& defaultSocketPath)
{
    const std::string socketPath = options.socketPath.empty() ? defaultSocketPath : options.socketPath;
    ControlInvocation control;
    control.controlSocketPath =
        options.controlSocketPath.empty() ? defaultControlSocketPath(socketPath) : options.controlSocketPath;
    for (const std::string& word : operands)
        control.command += (control.command.empty() ? "" : " ") + word;
    if (control.command.empty())
        return std::string("ctl: no command given (try: ctl --socket PATH help)");
    if (control.command.find('\n') != std::string::npos)
        return std::string("ctl: a command is one line");
    return Invocation{control};
}

Result<Invocation, std::string> finishLook(
    const Options& options, Operands operands, const std::string& defaultSocketPath)
{
    if (!operands.empty())
        return "look: unexpected argument '" + operands[0] + "'";
    return Invocation{LookInvocation{options.socketPath.empty() ? defaultSocketPath : options.socketPath}};
}

struct SubcommandEntry {
    std::string_view name;
    Subcommand subcommand;
    Result<Invocation, std::string> (*finish)(const Options&, Operands, const std::string& defaultSocketPath);
};

constexpr SubcommandEntry subcommandTable[] = {
    {"serve", serve, finishServe},
    {"ctl", ctl, finishControl},
    {"look", look, finishLook},
};

// Whatever follows one of these, the answer is the usage, or the version.
constexpr std::string_view helpWords[] = {"help", "--help", "-h"};
constexpr std::string_view versionWords[] = {"version", "--version"};

} // namespace

std::string usageText()
{
    return "usage:\n"
           "  TavrixSMCSimulator serve --profile FILE [--socket PATH] [--control-socket PATH]\n"
           "                           [--clock realtime|manual] [--writer-uid UID]...\n"
           "  TavrixSMCSimulator ctl [--socket PATH] [--control-socket PATH] COMMAND...\n"
           "  TavrixSMCSimulator look [--socket PATH]\n"
           "  TavrixSMCSimulator help | --help | SUBCOMMAND --help\n"
           "  TavrixSMCSimulator version | --version\n"
           "\n"
           "PATH defaults to $TAVRIX_SMC_SOCKET, or /run/tavrix/smc.sock when that is unset.\n"
           "serve   serves the machine of a profile on PATH; control commands go to PATH.ctl\n"
           "ctl     sends one control command to a running simulator (\"ctl --socket PATH help\" lists them)\n"
           "look    prints capability, fans and a reading through a read-only live driver\n";
}

Result<Invocation, std::string> parseCommandLine(
    const std::vector<std::string>& args, const std::string& defaultSocketPath)
{
    if (args.empty())
        return std::string("no subcommand given");
    if (std::find(std::begin(helpWords), std::end(helpWords), args[0]) != std::end(helpWords))
        return Invocation{HelpInvocation{}};
    if (std::find(std::begin(versionWords), std::end(versionWords), args[0]) != std::end(versionWords))
        return Invocation{VersionInvocation{}};
    const auto entry = std::find_if(std::begin(subcommandTable), std::end(subcommandTable),
        [&](const SubcommandEntry& candidate) { return candidate.name == args[0]; });
    if (entry == std::end(subcommandTable))
        return "unknown subcommand '" + args[0] + "'";
    Options options;
    auto operands = parseOptions(args, entry->subcommand, options);
    if (!operands)
        return operands.error();
    if (options.help)
        return Invocation{HelpInvocation{}};
    return entry->finish(options, Operands(args).subspan(*operands), defaultSocketPath);
}

} // namespace tavrix::simulator
