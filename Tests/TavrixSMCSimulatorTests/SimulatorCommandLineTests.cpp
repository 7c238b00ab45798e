#include "SimulatorCommandLine.h"

#include <gtest/gtest.h>

namespace tavrix::simulator {
namespace {

// One line per invocation, so that a table can hold what each command line means.
std::string describe(const Invocation& invocation)
{
    if (const auto* serve = std::get_if<ServeInvocation>(&invocation)) {
        std::string writers;
        for (uid_t uid : serve->server.writerUids)
            writers += (writers.empty() ? "" : ",") + std::to_string(uid);
        return "serve profile=" + serve->profilePath + " socket=" + serve->server.socketPath
            + " control=" + serve->server.controlSocketPath
            + " clock=" + (serve->server.realTimeClock ? "realtime" : "manual") + " writers=" + writers;
    }
    if (const auto* control = std::get_if<ControlInvocation>(&invocation))
        return "ctl control=" + control->controlSocketPath + " command=" + control->command;
    if (const auto* look = std::get_if<LookInvocation>(&invocation))
        return "look socket=" + look->socketPath;
    if (std::holds_alternative<VersionInvocation>(invocation))
        return "version";
    return "help";
}

struct Case {
    std::vector<std::string> args;
    std::string expected; ///< the invocation described, or the error
};

TEST(SimulatorCommandLineTest, ParsesTheSubcommands)
{
    const Case cases[] = {
        {{"serve", "--profile", "p.json", "--socket", "/tmp/s", "--clock", "manual", "--writer-uid", "1000"},
            "serve profile=p.json socket=/tmp/s control= clock=manual writers=1000"},
        {{"serve", "--writer-uid", "7", "--control-socket", "/c", "--writer-uid", "8", "--profile", "p", "--clock",
             "realtime"},
            "serve profile=p socket=/run/d.sock control=/c clock=realtime writers=7,8"},
        // A value is the next word, whatever it looks like.
        {{"serve", "--profile", "--socket"},
            "serve profile=--socket socket=/run/d.sock control= clock=realtime writers="},
        {{"ctl", "--socket", "/tmp/s", "fault", "pin", "Ts0P", "120"},
            "ctl control=/tmp/s.ctl command=fault pin Ts0P 120"},
        {{"ctl", "status"}, "ctl control=/run/d.sock.ctl command=status"},
        {{"ctl", "--socket", "/s", "--control-socket", "/c", "help"}, "ctl control=/c command=help"},
        // Options end at the first word of the command; a single dash starts a word.
        {{"ctl", "status", "--socket", "/s"}, "ctl control=/run/d.sock.ctl command=status --socket /s"},
        {{"ctl", "-5"}, "ctl control=/run/d.sock.ctl command=-5"},
        {{"ctl", "fault", "pin", "Ts0P", "-40"}, "ctl control=/run/d.sock.ctl command=fault pin Ts0P -40"},
        {{"look", "--socket", "/tmp/s"}, "look socket=/tmp/s"},
        {{"look"}, "look socket=/run/d.sock"},
        {{"help"}, "help"},
        {{"--help", "--bogus"}, "help"},
        {{"-h"}, "help"},
        // Every subcommand answers --help among its options.
        {{"serve", "--help"}, "help"},
        {{"serve", "--socket", "/s", "--help", "--bogus"}, "help"},
        {{"ctl", "--help"}, "help"},
        {{"look", "--help"}, "help"},
        {{"ctl", "status", "--help"}, "ctl control=/run/d.sock.ctl command=status --help"},
        {{"--version"}, "version"},
        {{"version"}, "version"},
    };
    for (const Case& c : cases) {
        auto parsed = parseCommandLine(c.args, "/run/d.sock");
        ASSERT_TRUE(parsed) << c.expected << ": " << parsed.error();
        EXPECT_EQ(describe(*parsed), c.expected);
    }
}

TEST(SimulatorCommandLineTest, RefusesIncompleteOrUnknownArguments)
{
    const Case cases[] = {
        {{}, "no subcommand given"},
        {{"run"}, "unknown subcommand 'run'"},
        {{"serve", "--socket", "/s"}, "serve: --profile FILE is required"},
        {{"serve", "--profile", ""}, "serve: --profile FILE is required"},
        {{"serve", "--profile"}, "serve: unknown or incomplete option '--profile'"},
        {{"serve", "--profile", "p", "extra"}, "serve: unknown or incomplete option 'extra'"},
        {{"serve", "--profile", "p", "-x"}, "serve: unknown or incomplete option '-x'"},
        {{"serve", "--profile", "p", "--"}, "serve: unknown or incomplete option '--'"},
        {{"serve", "--profile", "p", "--colour", "red"}, "serve: unknown or incomplete option '--colour'"},
        {{"serve", "--profile", "p", "--socket", "/s", "--clock", "fast"}, "--clock is realtime or manual, not 'fast'"},
        {{"serve", "--profile", "p", "--socket", "/s", "--writer-uid", "me"},
            "--writer-uid needs a numeric user id, not 'me'"},
        {{"serve", "--profile", "p", "--writer-uid", "-1"}, "--writer-uid needs a numeric user id, not '-1'"},
        {{"ctl", "--socket"}, "ctl: unknown or incomplete option '--socket'"},
        {{"ctl", "--socket", "/s"}, "ctl: no command given (try: ctl --socket PATH help)"},
        {{"ctl", "--profile", "p", "status"}, "ctl: unknown or incomplete option '--profile'"},
        {{"ctl", "--", "status"}, "ctl: unknown or incomplete option '--'"},
        {{"ctl", "fault", "pin\nTs0P"}, "ctl: a command is one line"},
        {{"look", "--control-socket", "/c"}, "look: unknown or incomplete option '--control-socket'"},
        {{"look", "--socket", "/s", "extra"}, "look: unexpected argument 'extra'"},
        {{"look", "-x"}, "look: unexpected argument '-x'"},
    };
    for (const Case& c : cases) {
        auto parsed = parseCommandLine(c.args, "/run/d.sock");
        ASSERT_FALSE(parsed) << c.expected;
        EXPECT_EQ(parsed.error(), c.expected);
    }
}

} // namespace
} // namespace tavrix::simulator
