#include "SimulatorCommandLine.h"

#include <gtest/gtest.h>

namespace tavrix::simulator {
namespace {

TEST(SimulatorCommandLineTest, ParsesTheSubcommands)
{
    auto serve = parseCommandLine({"serve", "--profile", "p.json", "--socket", "/tmp/s", "--clock", "manual",
        "--writer-uid", "1000"}, "/run/d.sock");
    ASSERT_TRUE(serve) << serve.error();
    const auto& s = std::get<ServeInvocation>(*serve);
    EXPECT_EQ(s.profilePath, "p.json");
    EXPECT_EQ(s.server.socketPath, "/tmp/s");
    EXPECT_FALSE(s.server.realTimeClock);
    EXPECT_EQ(s.server.writerUids, std::vector<uid_t>{1000});

    auto ctl = parseCommandLine({"ctl", "--socket", "/tmp/s", "fault", "pin", "Ts0P", "120"}, "/run/d.sock");
    ASSERT_TRUE(ctl);
    EXPECT_EQ(std::get<ControlInvocation>(*ctl).controlSocketPath, "/tmp/s.ctl");
    EXPECT_EQ(std::get<ControlInvocation>(*ctl).command, "fault pin Ts0P 120");

    auto look = parseCommandLine({"look", "--socket", "/tmp/s"}, "/run/d.sock");
    ASSERT_TRUE(look);
    EXPECT_EQ(std::get<LookInvocation>(*look).socketPath, "/tmp/s");
    // Without --socket: the drivers' socket.
    EXPECT_EQ(std::get<LookInvocation>(parseCommandLine({"look"}, "/run/d.sock").value()).socketPath, "/run/d.sock");
    EXPECT_EQ(std::get<ControlInvocation>(parseCommandLine({"ctl", "status"}, "/run/d.sock").value()).controlSocketPath,
        "/run/d.sock.ctl");
    EXPECT_EQ(std::get<ServeInvocation>(parseCommandLine({"serve", "--profile", "p"}, "/run/d.sock").value())
                  .server.socketPath,
        "/run/d.sock");
    EXPECT_TRUE(std::holds_alternative<HelpInvocation>(parseCommandLine({"--help"}, "/run/d.sock").value()));
}

TEST(SimulatorCommandLineTest, RefusesIncompleteOrUnknownArguments)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : {Case{{}, "no subcommand given"}, Case{{"run"}, "unknown subcommand 'run'"},
             Case{{"serve", "--socket", "/s"}, "serve: --profile FILE is required"},
             Case{{"serve", "--profile"}, "serve: unknown or incomplete option '--profile'"},
             Case{{"serve", "--profile", "p", "--socket", "/s", "--clock", "fast"}, "--clock is realtime or manual, not 'fast'"},
             Case{{"serve", "--profile", "p", "--socket", "/s", "--writer-uid", "me"},
                 "--writer-uid needs a numeric user id, not 'me'"},
             Case{{"ctl", "--socket"}, "ctl: unknown or incomplete option '--socket'"},
             Case{{"ctl", "--socket", "/s"}, "ctl: no command given (try: ctl --socket PATH help)"},
             Case{{"look", "--socket", "/s", "extra"}, "look: unexpected argument 'extra'"}}) {
        auto parsed = parseCommandLine(c.args, "/run/d.sock");
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_EQ(parsed.error(), c.message);
    }
}

} // namespace
} // namespace tavrix::simulator
