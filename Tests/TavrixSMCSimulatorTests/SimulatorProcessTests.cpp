// The simulator as a real process: the live driver talks to it over its
// socket, the tests change it with its own ctl subcommand.

#include "SimulatorProcess.h"

#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCWireFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using namespace tavrix::testing;
namespace fs = std::filesystem;

TEST(SimulatorProcessTest, ServesTheApplicationAndTheHelperAtOnce)
{
    Simulator simulator;
    auto app = simulator.driver(false);
    auto helper = simulator.driver(true);

    auto capability = app->hardwareCapability();
    ASSERT_TRUE(capability) << capability.error().description() << simulator.log();
    EXPECT_EQ(capability->fanCount, 2);
    EXPECT_EQ(capability->surfaceMetricKind, SurfaceMetricKind::palmRest);

    ASSERT_DOUBLE_EQ(helper->setFanTargetRPM(0, 3000).value(), 3000);
    EXPECT_EQ(
        app->setFanTargetRPM(1, 3000).error().description(), "SMC write operations are restricted to TavrixHelper.");
    simulator.ctl("step 20"); // 2 s at 1200 RPM/s: 1200 → 3000 and no further

    auto fans = app->readFans();
    ASSERT_TRUE(fans);
    EXPECT_TRUE((*fans)[0].isManualMode);
    EXPECT_DOUBLE_EQ((*fans)[0].targetRPM.value(), 3000);
    EXPECT_DOUBLE_EQ((*fans)[0].currentRPM, 3000);
    EXPECT_FALSE((*fans)[1].isManualMode);
    EXPECT_DOUBLE_EQ((*fans)[1].currentRPM, 1200);
    const std::string status = simulator.ctl("status").out;
    EXPECT_NE(status.find("fan 0: actual 3000 rpm, target 3000 rpm, mode manual\n"), std::string::npos) << status;
    EXPECT_NE(status.find("connections 2"), std::string::npos) << status;

    ASSERT_TRUE(helper->restoreAutomaticControl());
    EXPECT_FALSE(app->readFans().value()[0].isManualMode);
}

TEST(SimulatorProcessTest, TheHelperSelfTestRunsWhileTheApplicationPolls)
{
    // The self-test lets go of its driver's lock between steps; the
    // application's driver has its own connection and keeps polling.
    Simulator simulator;
    auto app = simulator.driver(false);
    auto helper = simulator.driver(true);
    simulator.ctl("fault access-denied 2"); // the self-test waits 2 × 250 ms
    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    std::atomic<int> failures{0};
    std::thread poller([&] {
        while (!done) {
            if (app->readThermalReading() && app->readFans())
                ++polls;
            else
                ++failures;
        }
    });
    const ReadinessCheckResult result = helper->runReadinessSelfTest();
    done = true;
    poller.join();
    EXPECT_TRUE(result.passed) << result.message;
    EXPECT_GT(polls.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    for (const FanInfo& fan : app->readFans().value())
        EXPECT_FALSE(fan.isManualMode);
}

// Runs a writing live driver as another user in a child process and
// returns what its read and its write said.
std::string readAndWriteAs(uid_t uid, const Simulator& simulator)
{
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        LiveSMCDriver driver(SMCUserClientSettings::unixSocket(simulator.socket), true);
        auto read = driver.readFans();
        auto written = driver.setFanTargetRPM(0, 3000);
        const std::string text = (read ? std::string("read ok") : read.error().description()) + "; "
            + (written ? std::string("write ok") : written.error().description());
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    EXPECT_EQ(waitFor(child), 0);
    return text;
}

TEST(SimulatorProcessTest, OnlyRootTheOwnerAndNamedUsersMayWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    constexpr uid_t nobody = 65534;
    {
        Simulator simulator;
        ::chmod(simulator.dir().c_str(), 0755);
        EXPECT_EQ(readAndWriteAs(nobody, simulator), "read ok; Failed to write SMC key 'Ftst' (code=-536870207).");
        EXPECT_NE(simulator.ctl("status").out.find("flags: ftst 0"), std::string::npos);
    }
    {
        Simulator simulator("two-fan-laptop.json", {"--clock", "manual", "--writer-uid", std::to_string(nobody)});
        ::chmod(simulator.dir().c_str(), 0755);
        EXPECT_EQ(readAndWriteAs(nobody, simulator), "read ok; write ok");
    }
}

TEST(SimulatorProcessTest, ManyClientsAtOnce)
{
    Simulator simulator;
    constexpr int clients = 8;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            auto driver = simulator.driver(false);
            for (int poll = 0; poll < 20; ++poll)
                if (driver->hardwareCapability() && driver->readThermalReading() && driver->readFans())
                    ++good;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), clients * 20);
    EXPECT_NE(simulator.ctl("status").out.find("connections 0"), std::string::npos) << "every driver closed its handle";
}

TEST(SimulatorProcessTest, LoadHeatsTheMachineAndTheFirmwareSpeedsUp)
{
    Simulator simulator;
    auto app = simulator.driver(false);
    auto idle = app->readThermalReading();
    ASSERT_TRUE(idle) << idle.error().description();
    simulator.ctl("load 100");
    simulator.ctl("step 1200");
    auto hot = app->readThermalReading();
    ASSERT_TRUE(hot);
    EXPECT_GT(hot->socMaxCelsius, idle->socMaxCelsius + 15);
    EXPECT_GT(hot->surfaceCelsius, idle->surfaceCelsius);
    auto fans = app->readFans();
    ASSERT_TRUE(fans);
    EXPECT_GT((*fans)[0].currentRPM, 2000) << "automatic control follows the heat";
    EXPECT_FALSE((*fans)[0].isManualMode);
}

TEST(SimulatorProcessTest, SleepInvalidatesEveryHandleAndRebindRecovers)
{
    Simulator simulator;
    auto app = simulator.driver(false);
    auto helper = simulator.driver(true);
    ASSERT_TRUE(app->readFans());
    ASSERT_TRUE(helper->setFanTargetRPM(1, 4000));

    simulator.ctl("sleep");
    const std::string stale = "SMC connection handle is stale after sleep and must be reopened.";
    EXPECT_EQ(app->readFans().error().description(), stale);
    EXPECT_EQ(helper->setFanTargetRPM(1, 4000).error().description(), stale);
    EXPECT_EQ(app->readThermalReading().error().description(), stale);

    ASSERT_TRUE(app->rebindConnection());
    ASSERT_TRUE(helper->rebindConnection());
    auto fans = app->readFans();
    ASSERT_TRUE(fans);
    EXPECT_FALSE((*fans)[1].isManualMode) << "the firmware took the fans back across sleep";
    EXPECT_DOUBLE_EQ(helper->setFanTargetRPM(1, 4000).value(), 4000);
}

TEST(SimulatorProcessTest, FaultsSwitchedByCtlReachTheDriver)
{
    Simulator simulator;
    auto helper = simulator.driver(true);
    simulator.ctl("fault access-denied 2");
    const std::string pending = "Waiting for macOS thermal daemon to hand off fan control.";
    EXPECT_EQ(helper->setFanTargetRPM(0, 2500).error().description(), pending);
    EXPECT_EQ(helper->setFanTargetRPM(0, 2500).error().description(), pending);
    EXPECT_TRUE(helper->setFanTargetRPM(0, 2500));

    simulator.ctl("fault pin Ts0P 120");
    simulator.ctl("fault pin Ts0S 120");
    simulator.ctl("fault pin Ts1P 111");
    simulator.ctl("fault pin Ts1S nan");
    simulator.ctl("fault fail TB0T 132");
    auto reading = helper->readThermalReading();
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->surfaceCelsius, reading->socAverageCelsius);
    EXPECT_EQ(reading->surfaceMetricKind, SurfaceMetricKind::palmRest);

    simulator.ctl("fault fail F0Ac 132 read");
    EXPECT_EQ(helper->readFans().error().description(), "Failed to read SMC key 'F0Ac' (code=132).");
    simulator.ctl("fault clear");
    EXPECT_TRUE(helper->readFans());
}

TEST(SimulatorProcessTest, AMalformedOrTruncatedRequestClosesOnlyItsConnection)
{
    Simulator simulator;
    auto app = simulator.driver(false);
    ASSERT_TRUE(app->readFans());

    // A selector other than 2.
    const int wrong = rawConnect(simulator.socket);
    SMCWireFormat::Request request = SMCWireFormat::encodeRequest(3, SMCKeyData_t{}.bytes());
    ASSERT_EQ(::send(wrong, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(readsToEnd(wrong)) << "the service closes a malformed connection";
    ::close(wrong);

    // Half a request, then the peer leaves.
    const int half = rawConnect(simulator.socket);
    ASSERT_EQ(::send(half, request.data(), 40, MSG_NOSIGNAL), 40);
    ::close(half);

    // Garbage the size of several requests.
    const int garbage = rawConnect(simulator.socket);
    std::vector<std::uint8_t> noise(1000, 0xFF);
    (void)::send(garbage, noise.data(), noise.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(readsToEnd(garbage));
    ::close(garbage);

    // The driver's connection lives on, without a rebind.
    EXPECT_TRUE(app->readFans());
    EXPECT_TRUE(app->readThermalReading());
}

TEST(SimulatorProcessTest, AWellFormedRawExchange)
{
    // Any outside program can speak the wire format: ask for "#KEY".
    Simulator simulator;
    const int fd = rawConnect(simulator.socket);
    SMCKeyData_t record;
    record.key = SMCKey::keyCount.rawValue();
    record.dataSize = 4;
    record.command = static_cast<std::uint8_t>(SMCCommand::readValue);
    const SMCWireFormat::Request request = SMCWireFormat::encodeRequest(2, record.bytes());
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), 84);
    SMCWireFormat::Reply reply{};
    std::size_t got = 0;
    while (got < reply.size()) {
        const ssize_t n = ::recv(fd, reply.data() + got, reply.size() - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    EXPECT_EQ(SMCWireFormat::replyStatus(reply), SMCIOReturn::success);
    const SMCKeyData_t answer = SMCKeyData_t::fromBytes(SMCWireFormat::replyRecord(reply));
    EXPECT_EQ(answer.result, 0);
    const std::uint32_t count = (std::uint32_t{answer.payload[0]} << 24) | (std::uint32_t{answer.payload[1]} << 16)
        | (std::uint32_t{answer.payload[2]} << 8) | answer.payload[3];
    EXPECT_EQ(count, 370u);
}

TEST(SimulatorProcessTest, StoppingTheServiceLooksLikeNoServiceToTheDriver)
{
    auto simulator = std::make_unique<Simulator>();
    auto app = simulator->driver(false);
    ASSERT_TRUE(app->readFans());
    const std::string socket = simulator->socket;
    EXPECT_EQ(simulator->stop(), 0);
    EXPECT_FALSE(fs::exists(socket)) << "the socket file is removed";
    EXPECT_FALSE(fs::exists(socket + ".ctl"));
    // The dropped connection reads as a service that went away (a stale
    // handle, recovered the same way); reopening finds no service.
    EXPECT_EQ(app->readFans().error(), SMCError::deviceGone());
    EXPECT_EQ(SMCError::deviceGone().kind(), SMCError::Kind::staleConnection);
    EXPECT_EQ(app->rebindConnection().error(), SMCError::serviceUnavailable());
    EXPECT_EQ(app->readFans().error(), SMCError::serviceUnavailable());
}

TEST(SimulatorProcessTest, RefusesASecondServiceOnTheSameSocket)
{
    Simulator simulator;
    ToolRun second =
        runTool({"serve", "--profile", profile("two-fan-laptop.json"), "--socket", simulator.socket}, simulator.dir());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("a simulator is already serving " + simulator.socket), std::string::npos) << second.err;
    EXPECT_TRUE(simulator.driver(false)->readFans()) << "the first one still serves";
}

TEST(SimulatorProcessTest, ClearErrorsForBadProfilesCommandsAndMissingServices)
{
    TempDir dir;
    const fs::path bad = dir.path / "bad.json";
    std::ofstream(bad) << R"({"name": "x", "fans": [{"minRPM": 1200, "maxRPM": "fast"}], "sensors": []})";
    ToolRun badProfile = runTool({"serve", "--profile", bad.string(), "--socket", (dir.path / "s").string()}, dir.path);
    EXPECT_EQ(badProfile.exitCode, 1);
    EXPECT_EQ(badProfile.err, "TavrixSMCSimulator: profile " + bad.string() + ": fans[0].maxRPM: expected a number\n");
    EXPECT_FALSE(fs::exists(dir.path / "s"));

    const fs::path unusable = dir.path / "unusable.json";
    std::ofstream(unusable) << R"({"name": "x", "fans": [{"minRPM": 0, "maxRPM": 5000}], "sensors": []})";
    ToolRun badFan =
        runTool({"serve", "--profile", unusable.string(), "--socket", (dir.path / "s").string()}, dir.path);
    EXPECT_EQ(badFan.exitCode, 1);
    EXPECT_NE(badFan.err.find("fan 0: needs 0 < minRPM < maxRPM"), std::string::npos) << badFan.err;

    ToolRun usage = runTool({"serve", "--socket", "/tmp/x"}, dir.path);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("serve: --profile FILE is required"), std::string::npos);

    ToolRun nobody = runTool({"ctl", "--socket", (dir.path / "none.sock").string(), "status"}, dir.path);
    EXPECT_EQ(nobody.exitCode, 1);
    EXPECT_NE(nobody.err.find("no simulator is listening on"), std::string::npos) << nobody.err;

    const std::string missing = (dir.path / "none.sock").string();
    ToolRun look = runTool({"look", "--socket", missing}, dir.path);
    EXPECT_EQ(look.exitCode, 1);
    EXPECT_EQ(look.err,
        "TavrixSMCSimulator: look: no simulator is listening on " + missing + " (No such file or directory)\n");
    EXPECT_EQ(look.out, "");

    ToolRun version = runTool({"--version"}, dir.path);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("TavrixSMCSimulator ") && version.out.ends_with("\n")) << version.out;
    ToolRun serveHelp = runTool({"serve", "--help"}, dir.path);
    EXPECT_EQ(serveHelp.exitCode, 0) << serveHelp.err;
    EXPECT_TRUE(serveHelp.out.starts_with("usage:\n  TavrixSMCSimulator serve --profile FILE")) << serveHelp.out;

    Simulator simulator;
    ToolRun bogus = runTool({"ctl", "--socket", simulator.socket, "warp", "9"}, simulator.dir());
    EXPECT_EQ(bogus.exitCode, 1);
    EXPECT_EQ(bogus.err, "error: unknown command or wrong arguments: warp 9; see help\n");

    // A file that is not a socket is never replaced.
    const fs::path notSocket = dir.path / "file.sock";
    std::ofstream(notSocket) << "keep me";
    ToolRun refused =
        runTool({"serve", "--profile", profile("two-fan-laptop.json"), "--socket", notSocket.string()}, dir.path);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("exists and is not a socket"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(notSocket), "keep me");
}

TEST(SimulatorProcessTest, ReadOnlyLookPrintsCapabilityFansAndReading)
{
    Simulator simulator;
    ToolRun look = runTool({"look", "--socket", simulator.socket}, simulator.dir());
    EXPECT_EQ(look.exitCode, 0) << look.out << look.err;
    EXPECT_NE(look.out.find("capability: 2 fan(s), surface Palm Rest, 19 temperature key(s): TB0T TC0P TG0P Tp01"),
        std::string::npos)
        << look.out;
    EXPECT_NE(look.out.find("fan 0: 1200 RPM (1200\u20135800), target 1200 RPM, automatic\n"), std::string::npos)
        << look.out;
    EXPECT_NE(look.out.find("reading: SoC max "), std::string::npos) << look.out;
    // It wrote nothing: the unlock and the bitmask are as they were.
    EXPECT_NE(simulator.ctl("status").out.find("flags: ftst 0, fs! 0x0000"), std::string::npos);
}

TEST(SimulatorProcessTest, RealTimeClockMovesThePhysicsByItself)
{
    Simulator simulator("two-fan-laptop.json", {});
    auto helper = simulator.driver(true);
    ASSERT_TRUE(helper->setFanTargetRPM(0, 5800));
    const auto until = std::chrono::steady_clock::now() + deadline;
    double rpm = 0;
    while (std::chrono::steady_clock::now() < until) {
        rpm = helper->readFans().value()[0].currentRPM;
        if (rpm > 2000)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(rpm, 2000);
    EXPECT_TRUE(helper->restoreAutomaticControl());
}

} // namespace
} // namespace tavrix
