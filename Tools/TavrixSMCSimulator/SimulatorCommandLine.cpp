#include "SimulatorCommandLine.h"

#include <charconv>

namespace tavrix::simulator {

namespace {

bool takeValue(const std::vector<std::string>& args, std::size_t& i, std::string& out)
{
    if (i + 1 >= args.size())
        return false;
    out = args[++i];
    return true;
}

} // namespace

std::string usageText()
{
    return "usage:\n"
           "  TavrixSMCSimulator serve --profile FILE [--socket PATH] [--control-socket PATH]\n"
           "                           [--clock realtime|manual] [--writer-uid UID]...\n"
           "  TavrixSMCSimulator ctl [--socket PATH] [--control-socket PATH] COMMAND...\n"
           "  TavrixSMCSimulator look [--socket PATH]\n"
           "  TavrixSMCSimulator help\n"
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
    const std::string& sub = args[0];
    if (sub == "help" || sub == "--help" || sub == "-h")
        return Invocation{HelpInvocation{}};

    std::string socketPath;
    std::string controlSocketPath;
    if (sub == "serve") {
        ServeInvocation serve;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            std::string value;
            if (a == "--profile" && takeValue(args, i, value))
                serve.profilePath = value;
            else if (a == "--socket" && takeValue(args, i, value))
                socketPath = value;
            else if (a == "--control-socket" && takeValue(args, i, value))
                controlSocketPath = value;
            else if (a == "--clock" && takeValue(args, i, value)) {
                if (value == "realtime")
                    serve.server.realTimeClock = true;
                else if (value == "manual")
                    serve.server.realTimeClock = false;
                else
                    return "--clock is realtime or manual, not '" + value + "'";
            } else if (a == "--writer-uid" && takeValue(args, i, value)) {
                unsigned uid = 0;
                auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), uid);
                if (ec != std::errc() || ptr != value.data() + value.size())
                    return "--writer-uid needs a numeric user id, not '" + value + "'";
                serve.server.writerUids.push_back(static_cast<uid_t>(uid));
            } else
                return "serve: unknown or incomplete option '" + a + "'";
        }
        if (serve.profilePath.empty())
            return std::string("serve: --profile FILE is required");
        if (socketPath.empty())
            socketPath = defaultSocketPath;
        serve.server.socketPath = socketPath;
        serve.server.controlSocketPath = controlSocketPath;
        return Invocation{serve};
    }

    if (sub == "ctl" || sub == "look") {
        std::size_t i = 1;
        for (; i < args.size(); ++i) {
            const std::string& a = args[i];
            std::string value;
            if (a == "--socket" && takeValue(args, i, value))
                socketPath = value;
            else if (a == "--control-socket" && takeValue(args, i, value) && sub == "ctl")
                controlSocketPath = value;
            else if (a.rfind("--", 0) == 0)
                return sub + ": unknown or incomplete option '" + a + "'";
            else
                break;
        }
        if (socketPath.empty())
            socketPath = defaultSocketPath;
        if (sub == "look") {
            if (i != args.size())
                return "look: unexpected argument '" + args[i] + "'";
            return Invocation{LookInvocation{socketPath}};
        }
        ControlInvocation control;
        control.controlSocketPath = controlSocketPath.empty() ? defaultControlSocketPath(socketPath) : controlSocketPath;
        for (; i < args.size(); ++i)
            control.command += (control.command.empty() ? "" : " ") + args[i];
        if (control.command.empty())
            return std::string("ctl: no command given (try: ctl --socket PATH help)");
        if (control.command.find('\n') != std::string::npos)
            return std::string("ctl: a command is one line");
        return Invocation{control};
    }
    return "unknown subcommand '" + sub + "'";
}

} // namespace tavrix::simulator
