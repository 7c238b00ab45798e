// The helper as a process: a private bus, the SMC simulator service behind
// the helper, the genuine signed client in front; the fans' state is read
// back from the simulator.
#include "SMCBridge/Protocol/TavrixHelperProtocol.h"
#include "TavrixHelper/HelperEventLoop.h"

#include "AppleSMCFixture.h"
#include "SimulatorProcess.h"
#include "StandInLogind.h"
#include "TestBus.h"
#include "TestClientProcess.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Simulator;
using testing::StandInLogind;
using testing::TestBus;
using testing::TestProcess;

constexpr uid_t nobody = 65534;

struct FanState {
    double targetRPM = 0;
    bool manual = false;
};

// The fans as the simulator holds them ("fan N: actual A rpm, target T rpm, mode M").
std::vector<FanState> simulatorFans(Simulator& simulator)
{
    std::vector<FanState> fans;
    const std::string status = simulator.ctl("status").out;
    const std::regex line(R"(fan (\d+): actual \S+ rpm, target (\S+) rpm, mode (\w+))");
    for (auto it = std::sregex_iterator(status.begin(), status.end(), line); it != std::sregex_iterator(); ++it)
        fans.push_back({std::stod((*it)[2]), (*it)[3] == "manual"});
    return fans;
}

bool allAutomatic(Simulator& simulator)
{
    const auto fans = simulatorFans(simulator);
    return !fans.empty() && std::none_of(fans.begin(), fans.end(), [](const FanState& fan) { return fan.manual; });
}

class HelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may own the helper's name, and the client runs as another user";
        ASSERT_TRUE(bus.isRunning());
    }

    void startHelper()
    {
        TestProcess::Options options;
        options.arguments = {TAVRIX_HELPER_UNDER_TEST};
        options.extraEnvironment = {"TAVRIX_SMC_SOCKET=" + simulator.socket};
        options.captureStderr = true;
        helper = std::make_unique<TestProcess>(options);
        ASSERT_TRUE(eventually([] { return testing::systemBusNameHasOwner("app.tavrix.helper"); }))
            << helper->readAll(1s);
    }

    static std::unique_ptr<TestProcess> startClient(std::vector<std::string> extra = {})
    {
        return testing::startTestClient(std::move(extra));
    }

    // The client's connection broker; 0 without one.
    static pid_t brokerOf(TestProcess& client)
    {
        const std::string answer = ask(client, "broker");
        return answer.starts_with("broker ") ? static_cast<pid_t>(std::stol(answer.substr(7))) : 0;
    }

    TestBus bus;
    Simulator simulator{"two-fan-laptop.json"};
    std::unique_ptr<TestProcess> helper;
};

TEST_F(HelperProcessTest, SixCommandsEndToEndWithTheDeadband)
{
    startHelper();
    auto client = startClient();
    EXPECT_EQ(ask(*client, "ping"), "ping true alive:1.0.1");
    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    auto fans = simulatorFans(simulator);
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_TRUE(fans[0].manual);
    EXPECT_EQ(fans[0].targetRPM, 3000);

    EXPECT_EQ(ask(*client, "apply 0 3020 -1"), "apply true 3000 -");
    EXPECT_EQ(simulatorFans(simulator)[0].targetRPM, 3000) << "not written";
    EXPECT_EQ(ask(*client, "apply 0 3030 -1"), "apply true 3030 -");
    EXPECT_EQ(simulatorFans(simulator)[0].targetRPM, 3030);
    EXPECT_EQ(ask(*client, "apply 1 9000 4000"), "apply true 4000 -");
    EXPECT_EQ(ask(*client, "health"), "health true true Manual profile active");

    EXPECT_EQ(ask(*client, "selftest"),
        "selftest true 2 false true true Hardware ready \u2014 silent write and automatic failsafe restore verified.");
    EXPECT_TRUE(allAutomatic(simulator));
    EXPECT_EQ(ask(*client, "apply 0 3030 -1"), "apply true 3030 -");
    EXPECT_TRUE(simulatorFans(simulator)[0].manual) << "written again after the self-test";

    EXPECT_EQ(ask(*client, "restore"), "restore true -");
    EXPECT_TRUE(allAutomatic(simulator));
    EXPECT_EQ(ask(*client, "health"), "health true false Automatic (macOS default)");

    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    EXPECT_EQ(ask(*client, "terminate"), "terminate true");
    EXPECT_EQ(helper->wait(), 0);
    EXPECT_TRUE(allAutomatic(simulator));
}

TEST_F(HelperProcessTest, FourOverridesInARowPauseWritesForTwoSeconds)
{
    startHelper();
    // The firmware holds fan 0 far above any target it is given.
    simulator.ctl("fault pin F0Ac 5600");
    auto client = startClient();
    for (int target : {2000, 2100, 2200})
        ASSERT_EQ(
            ask(*client, "apply 0 " + std::to_string(target) + " -1"), "apply true " + std::to_string(target) + " -");
    const auto beforeFourth = std::chrono::steady_clock::now();
    ASSERT_EQ(ask(*client, "apply 0 2300 -1"), "apply true 2300 -");

    // The firmware holds the fan above target: the fourth override pauses
    // writes. (Only checked when the machine answered well inside the pause.)
    const std::string duringPause = ask(*client, "apply 0 3000 -1");
    if (std::chrono::steady_clock::now() - beforeFourth < 1500ms) {
        EXPECT_EQ(duringPause, "apply true 2300 -");
        EXPECT_EQ(simulatorFans(simulator)[0].targetRPM, 2300);
    }

    simulator.ctl("fault pin F0Ac off");
    ASSERT_TRUE(eventually([&] { return ask(*client, "apply 0 3000 -1") == "apply true 3000 -"; }));
    // The pause began after the fourth request was sent.
    EXPECT_GE(std::chrono::steady_clock::now() - beforeFourth, 2s);
    EXPECT_EQ(simulatorFans(simulator)[0].targetRPM, 3000);
}

TEST_F(HelperProcessTest, ImpostorsAreRefusedAndTheGenuineClientAccepted)
{
    startHelper();
    const std::string denied =
        "error org.freedesktop.DBus.Error.AccessDenied Only the signed Tavrix application may command the helper.";
    auto dumpable = startClient({"--stay-dumpable"});
    EXPECT_EQ(ask(*dumpable, "apply 0 3000 -1"), denied);

    TestProcess::Options preload;
    preload.arguments = {std::filesystem::canonical(TAVRIX_TEST_CLIENT).string()};
    preload.extraEnvironment = {"LD_PRELOAD=/lib/x86_64-linux-gnu/libm.so.6"};
    preload.user = nobody;
    preload.group = nobody;
    TestProcess injected(preload);
    ASSERT_EQ(injected.readLine(), "ready");
    EXPECT_EQ(ask(injected, "apply 0 3000 -1"), denied);
    EXPECT_TRUE(allAutomatic(simulator));

    // An outside program from the command line.
    TestProcess::Options busctl;
    busctl.arguments = {"/usr/bin/busctl", "--system", "--", "call", "app.tavrix.helper", "/app/tavrix/helper",
        "app.tavrix.Helper1", "ApplyFanTarget", "xdd", "0", "3000", "-1"};
    busctl.captureStderr = true;
    TestProcess outside(busctl);
    EXPECT_NE(outside.readAll().find("Access denied"), std::string::npos);
    EXPECT_EQ(outside.wait(), 1);

    // The genuine bytes, signature and all, where another user could replace
    // them; and without their signature.
    testing::TempDir scratch;
    std::filesystem::permissions(scratch.path,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec
            | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const std::string genuinePath = std::filesystem::canonical(TAVRIX_TEST_CLIENT).string();
    for (bool withSignature : {true, false}) {
        const auto directory = scratch.path / (withSignature ? "signed" : "unsigned");
        std::filesystem::create_directories(directory);
        std::filesystem::copy_file(genuinePath, directory / "TavrixTestClient");
        if (withSignature)
            std::filesystem::copy_file(genuinePath + ".sig", directory / "TavrixTestClient.sig");
        ASSERT_TRUE(
            testing::giveApplicationGroup((directory / "TavrixTestClient").string(), TAVRIX_TEST_APPLICATION_GID));
        ASSERT_EQ(chown(directory.c_str(), nobody, nobody), 0);
        TestProcess::Options copy;
        copy.arguments = {(directory / "TavrixTestClient").string()};
        copy.user = nobody;
        copy.group = nobody;
        TestProcess copied(copy);
        ASSERT_EQ(copied.readLine(), "ready");
        EXPECT_EQ(ask(copied, "apply 0 3000 -1"), denied) << directory;
    }
    EXPECT_TRUE(allAutomatic(simulator));

    auto genuine = startClient();
    EXPECT_EQ(ask(*genuine, "apply 0 3000 -1"), "apply true 3000 -");
}

TEST_F(HelperProcessTest, AConnectionMadeBeforeTheExecOfTheGenuineClientIsRefused)
{
    startHelper();
    // The bus recorded the impostor's process, which is the genuine client
    // by the time the helper looks at it; only its group at connect time
    // tells the two apart. With no_new_privs the exec keeps the impostor's
    // group, which the bus did record, but which is not the application's.
    // (The helper tells nobody which check refused; HelperBusTests, with the
    // same check in process, asserts the reason for each.)
    for (const bool noNewPrivileges : {false, true}) {
        SCOPED_TRACE(noNewPrivileges ? "no_new_privs" : "set-group-id exec");
        TestProcess::Options options;
        options.arguments = {TAVRIX_CONNECT_THEN_EXEC};
        if (noNewPrivileges)
            options.arguments.emplace_back("--no-new-privileges");
        options.arguments.push_back(std::filesystem::canonical(TAVRIX_TEST_CLIENT).string());
        options.user = nobody;
        options.group = nobody;
        TestProcess impostor(options);
        std::optional<std::string> verdict;
        while ((verdict = impostor.readLine()) && *verdict == "ready") {
        }
        EXPECT_EQ(verdict, "refused");
    }

    // The genuine client, connecting as itself, is accepted.
    auto genuine = startClient();
    EXPECT_EQ(ask(*genuine, "health"), "health true false Automatic (macOS default)");
}

// The "Gid:" line of /proc/<pid>/status: real, effective, saved, file system.
std::string groupsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Gid:")) {
            std::istringstream fields(line.substr(4));
            std::string out, field;
            while (fields >> field)
                out += (out.empty() ? "" : " ") + field;
            return out;
        }
    }
    return "<unreadable>";
}

// What each open descriptor of a process refers to, by number.
std::map<int, std::string> descriptorsOf(pid_t pid)
{
    std::map<int, std::string> open;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        open[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path()).string();
    return open;
}

TEST_F(HelperProcessTest, TheBrokeredClientIsAcceptedAndHoldsNoGroupItself)
{
    startHelper();
    // An extra descriptor from whoever starts the application: a socket its
    // starter could read what it is sent on.
    int starter[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, starter), 0); // inherited
    // And variables with which libraries load code into processes that are
    // not set-id, as the client is once it has given up its group.
    TestProcess::Options options;
    options.arguments = {std::filesystem::canonical(TAVRIX_TEST_CLIENT).string(), "--broker"};
    options.extraEnvironment = {"GTK_MODULES=/tmp/module.so", "LIBGL_DRIVERS_PATH=/tmp", "TAVRIX_UNRELATED=kept"};
    options.user = nobody;
    options.group = nobody;
    auto client = std::make_unique<TestProcess>(options);
    ASSERT_EQ(client->readLine(), "ready");
    close(starter[1]);
    EXPECT_EQ(ask(*client, "getenv GTK_MODULES"), "getenv -");
    EXPECT_EQ(ask(*client, "getenv LIBGL_DRIVERS_PATH"), "getenv -");
    EXPECT_EQ(ask(*client, "getenv TAVRIX_UNRELATED"), "getenv kept");
    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    EXPECT_EQ(ask(*client, "ping"), "ping true alive:1.0.1") << "a second command, the same connection";

    const pid_t broker = brokerOf(*client);
    ASSERT_GT(broker, 0);
    const std::string user = std::to_string(nobody);
    const std::string application = std::to_string(TAVRIX_TEST_APPLICATION_GID);
    EXPECT_EQ(groupsOf(client->pid()), user + " " + user + " " + user + " " + user);
    EXPECT_EQ(groupsOf(broker), user + " " + application + " " + application + " " + application);
    // Still non-dumpable after the change of group: the files of its /proc
    // directory are root's.
    struct stat entry { };
    ASSERT_EQ(stat(("/proc/" + std::to_string(client->pid()) + "/environ").c_str(), &entry), 0);
    EXPECT_EQ(entry.st_uid, 0u);

    // The broker holds its channel and nothing else: not the starter's
    // socket, not the client's standard input or output.
    struct stat starterSocket { };
    ASSERT_EQ(fstat(starter[0], &starterSocket), 0);
    const auto open = descriptorsOf(broker);
    EXPECT_EQ(open.size(), 4u);
    EXPECT_EQ(open.count(0) ? open.at(0) : "", "/dev/null");
    EXPECT_EQ(open.count(1) ? open.at(1) : "", "/dev/null");
    ASSERT_TRUE(open.count(3));
    EXPECT_TRUE(open.at(3).starts_with("socket:"));
    EXPECT_NE(open.at(3), "socket:[" + std::to_string(starterSocket.st_ino) + "]");
    close(starter[0]);

    // It goes with the application.
    client->closeInput();
    EXPECT_EQ(client->wait(), 0);
    EXPECT_TRUE(eventually([&] { return kill(broker, 0) != 0; }));
}

TEST_F(HelperProcessTest, NothingTheBrokeredClientStartsOrBecomesGetsAnAcceptedConnection)
{
    startHelper();
    // The program the client starts, and the one it turns into by exec,
    // try every descriptor they were left. Only if the client lets its
    // descriptors survive the exec (which it never does itself) do they get
    // through: the broker's channel and the connections are close-on-exec.
    struct Case {
        const char* command;
        bool leaked;
        const char* verdict;
    };
    for (const Case& c : {Case{"spawn", false, "refused"}, Case{"exec", false, "refused"},
             Case{"spawn", true, "accepted"}, Case{"exec", true, "accepted"}}) {
        SCOPED_TRACE(std::string(c.command) + (c.leaked ? ", descriptors leaked" : ""));
        auto client = startClient({"--broker"});
        ASSERT_EQ(ask(*client, "health"), "health true false Automatic (macOS default)");
        if (c.leaked) {
            ASSERT_EQ(ask(*client, "leak"), "leak");
        }
        client->writeLine(std::string(c.command) + " " + TAVRIX_INHERITED_DESCRIPTORS_PROBE);
        EXPECT_EQ(client->readLine(60s), c.verdict);
        const auto tried = client->readLine(60s);
        EXPECT_EQ(tried, c.leaked ? "tried 2" : "tried 0") << "the broker's channel and the bus connection, or none";
    }
}

TEST_F(HelperProcessTest, AStoppedBrokerFailsRequestsInsteadOfHoldingTheApplication)
{
    startHelper();
    auto client = startClient({"--broker"});
    EXPECT_EQ(ask(*client, "health"), "health true false Automatic (macOS default)");
    EXPECT_EQ(ask(*client, "socket"), "socket ok");
    const pid_t broker = brokerOf(*client);
    ASSERT_GT(broker, 0);
    // Stopped, it answers nothing: the request ends after its time-out, and
    // the next fails at once rather than taking the late answer. (The
    // broker, its channel shut, then ends; a connection it made and the
    // helper has not yet checked is refused from then on.)
    ASSERT_EQ(kill(broker, SIGSTOP), 0);
    EXPECT_EQ(ask(*client, "socket"), "socket Connection timed out");
    ASSERT_EQ(kill(broker, SIGCONT), 0);
    EXPECT_EQ(ask(*client, "socket"), "socket Broken pipe");
    // The connection the helper accepted before stays accepted.
    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
}

TEST_F(HelperProcessTest, ABrokerStartedLikeAnImpostorIsRefused)
{
    startHelper();
    // The helper checks the broker as it checks the application: a broker
    // forked by a dumpable or preloaded start is refused.
    const std::string denied =
        "error org.freedesktop.DBus.Error.AccessDenied Only the signed Tavrix application may command the helper.";
    auto dumpable = startClient({"--stay-dumpable", "--broker"});
    EXPECT_EQ(ask(*dumpable, "apply 0 3000 -1"), denied);

    TestProcess::Options preload;
    preload.arguments = {std::filesystem::canonical(TAVRIX_TEST_CLIENT).string(), "--broker"};
    preload.extraEnvironment = {"LD_PRELOAD=/lib/x86_64-linux-gnu/libm.so.6"};
    preload.user = nobody;
    preload.group = nobody;
    TestProcess injected(preload);
    ASSERT_EQ(injected.readLine(), "ready");
    EXPECT_EQ(ask(injected, "apply 0 3000 -1"), denied);
    EXPECT_TRUE(allAutomatic(simulator));
}

TEST_F(HelperProcessTest, ClientThatDisconnectsHandsTheFansBack)
{
    startHelper();
    auto client = startClient();
    ASSERT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    ASSERT_EQ(ask(*client, "apply 1 3300 -1"), "apply true 3300 -");
    client->closeInput();
    ASSERT_EQ(client->wait(), 0);
    EXPECT_TRUE(eventually([&] { return allAutomatic(simulator); }));
}

TEST_F(HelperProcessTest, SilenceHandsTheFansBackAndPingsKeepThem)
{
    startHelper();
    auto client = startClient();

    // Pings every two seconds keep manual control well past the timeout.
    ASSERT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    for (int i = 0; i < 7; ++i) {
        std::this_thread::sleep_for(2s);
        ASSERT_EQ(ask(*client, "ping"), "ping true alive:1.0.1");
    }
    EXPECT_TRUE(simulatorFans(simulator)[0].manual);

    // Then silence: back to automatic, and not before ten seconds.
    const auto lastCommand = std::chrono::steady_clock::now(); // the helper hears it after this
    ASSERT_EQ(ask(*client, "apply 0 3100 -1"), "apply true 3100 -");
    ASSERT_TRUE(eventually([&] { return allAutomatic(simulator); }, 60s));
    EXPECT_GE(std::chrono::steady_clock::now() - lastCommand, 10s);
}

TEST_F(HelperProcessTest, SigtermOrSigintWhileManualRestoresAndExitsZero)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        startHelper();
        auto client = startClient();
        ASSERT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
        helper->signal(signal);
        EXPECT_EQ(helper->wait(), 0);
        EXPECT_TRUE(allAutomatic(simulator));
        EXPECT_TRUE(eventually([] { return !testing::systemBusNameHasOwner("app.tavrix.helper"); }));
    }
}

TEST_F(HelperProcessTest, SecondHelperLeavesTheFirstOneItsFans)
{
    startHelper();
    auto client = startClient();
    ASSERT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");

    TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST};
    options.extraEnvironment = {"TAVRIX_SMC_SOCKET=" + simulator.socket};
    options.captureStderr = true;
    TestProcess second(options);
    EXPECT_EQ(second.readAll(), "TavrixHelper: cannot publish app.tavrix.helper: File exists\n");
    EXPECT_EQ(second.wait(), 1);
    EXPECT_TRUE(simulatorFans(simulator)[0].manual);
    EXPECT_EQ(ask(*client, "health"), "health true true Manual profile active");
}

TEST_F(HelperProcessTest, SleepRestoresBeforeTheInhibitorGoesAndWakeRebinds)
{
    StandInLogind logind;
    ASSERT_TRUE(logind.isRunning());
    startHelper();
    ASSERT_TRUE(eventually([&] { return logind.inhibitorHeld(); }));

    auto client = startClient();
    ASSERT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");

    // Will sleep: the fans are automatic by the time the inhibitor is released.
    logind.prepareForSleep(true);
    bool automaticAtRelease = false;
    ASSERT_TRUE(eventually([&] {
        if (logind.inhibitorHeld())
            return false;
        automaticAtRelease = allAutomatic(simulator);
        return true;
    }));
    EXPECT_TRUE(automaticAtRelease);

    // The machine sleeps (the SMC handle goes stale) and wakes: the helper
    // rebinds and takes a new inhibitor, and the next write works at once.
    simulator.ctl("sleep");
    logind.prepareForSleep(false);
    ASSERT_TRUE(eventually([&] { return logind.inhibitCalls() == 2 && logind.inhibitorHeld(); }));
    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    EXPECT_TRUE(simulatorFans(simulator)[0].manual);
}

TEST_F(HelperProcessTest, SleepDuringTheSelfCheckIsAnsweredAtOnce)
{
    StandInLogind logind;
    ASSERT_TRUE(logind.isRunning());
    // The thermal daemon holds the fans for a dozen writes: the check retries
    // for about three seconds.
    ASSERT_EQ(simulator.ctl("fault access-denied 12").exitCode, 0);

    TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--self-check"};
    options.extraEnvironment = {"TAVRIX_SMC_SOCKET=" + simulator.socket};
    TestProcess selfCheck(options);
    ASSERT_TRUE(eventually([&] { return logind.inhibitorHeld(); }));

    // The inhibitor goes while the check still runs (it has printed nothing),
    // with the fans automatic.
    logind.prepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return !logind.inhibitorHeld(); }));
    EXPECT_EQ(selfCheck.readLine(100ms), std::nullopt);
    EXPECT_TRUE(allAutomatic(simulator));

    EXPECT_EQ(selfCheck.readAll(), "Hardware ready \u2014 silent write and automatic failsafe restore verified.\n");
    EXPECT_EQ(selfCheck.wait(), 0);
    EXPECT_TRUE(allAutomatic(simulator));
}

// The diagnostic options against every shipped machine profile.
struct ProfileCase {
    const char* profile;
    int fanCount;
    const char* surface;
    const char* selfCheckLine;
};

class HelperOptionsTest : public ::testing::TestWithParam<ProfileCase> { };

TEST_P(HelperOptionsTest, ProbeAndSelfCheck)
{
    const ProfileCase& c = GetParam();
    Simulator simulator(c.profile);

    TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--probe-readonly"};
    options.extraEnvironment = {"TAVRIX_SMC_SOCKET=" + simulator.socket};
    TestProcess probe(options);
    const std::string output = probe.readAll();
    EXPECT_EQ(probe.wait(), 0) << output;

    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u + static_cast<std::size_t>(c.fanCount)) << output;
    EXPECT_EQ(lines[0],
        "fanCount: " + std::to_string(c.fanCount) + " (isFanless: " + (c.fanCount == 0 ? "true" : "false") + ")");
    EXPECT_EQ(lines[1], std::string("surfaceMetricKind: ") + c.surface);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(discoveredKeys \((\d+)\): \w{4}(, \w{4})*)"))) << lines[2];
    for (int i = 0; i < c.fanCount; ++i)
        EXPECT_TRUE(std::regex_match(lines[3 + static_cast<std::size_t>(i)],
            std::regex(
                "Fan " + std::to_string(i) + R"(: current=\d+ RPM, min=\d+, max=\d+, target=(\d+|nil), manual=false)")))
            << lines[3 + static_cast<std::size_t>(i)];
    EXPECT_TRUE(std::regex_match(lines.back(),
        std::regex(R"(Thermal: socMax=\d+\.\dC, socAvg=\d+\.\dC, surface=\d+\.\dC \()" + std::string(c.surface)
            + R"(\), comfort=(Cool|Warm|Hot), override=none)")))
        << lines.back();

    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--self-check"};
    TestProcess selfCheck(options);
    EXPECT_EQ(selfCheck.readAll(), std::string(c.selfCheckLine) + "\n");
    EXPECT_EQ(selfCheck.wait(), 0);
    if (c.fanCount > 0) {
        EXPECT_TRUE(allAutomatic(simulator));
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, HelperOptionsTest,
    ::testing::Values(ProfileCase{"two-fan-laptop.json", 2, "Palm Rest",
                          "Hardware ready \u2014 silent write and automatic failsafe restore verified."},
        ProfileCase{"one-fan-desktop.json", 1, "SoC Average",
            "Hardware ready \u2014 silent write and automatic failsafe restore verified."},
        ProfileCase{"fanless-laptop.json", 0, "Palm Rest", "Fanless Mac detected \u2014 fan control is unsupported."}));

// The diagnostic options on the kernel's applesmc driver, on a copy of each
// fixture machine.
struct AppleSMCCase {
    const char* fixture;
    std::vector<std::string> headLines; ///< fan count, surface kind, keys
    const char* thermalLine;
    const char* selfCheckLine;
};

class HelperAppleSMCOptionsTest : public ::testing::TestWithParam<AppleSMCCase> { };

TEST_P(HelperAppleSMCOptionsTest, ProbeAndSelfCheckOnAFixtureCopy)
{
    const AppleSMCCase& c = GetParam();
    testing::AppleSMCFixture tree(c.fixture);
    ASSERT_TRUE(tree.isValid());
    const std::string choice = "TAVRIX_SMC=applesmc:" + tree.sysfsRoot();

    TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--probe-readonly"};
    options.extraEnvironment = {choice, "TAVRIX_SMC_SOCKET=/nonexistent/smc.sock"};
    TestProcess probe(options);
    std::vector<std::string> expected = c.headLines;
    for (int n = 1; std::filesystem::exists(tree.device() + "/fan" + std::to_string(n) + "_input"); ++n) {
        const std::string f = "fan" + std::to_string(n);
        expected.push_back("Fan " + std::to_string(n - 1) + ": current=" + tree.read(f + "_input")
            + " RPM, min=" + tree.read(f + "_min") + ", max=" + tree.read(f + "_max")
            + ", target=" + tree.read(f + "_output") + ", manual=false");
    }
    expected.emplace_back(c.thermalLine);
    std::string joined;
    for (const std::string& line : expected)
        joined += line + "\n";
    EXPECT_EQ(probe.readAll(), joined);
    EXPECT_EQ(probe.wait(), 0);

    // The backend is named on standard error.
    options.captureStderr = true;
    TestProcess named(options);
    EXPECT_NE(named.readAll().find("SMC backend: applesmc (" + tree.device() + ")\n"), std::string::npos);
    EXPECT_EQ(named.wait(), 0);

    options.captureStderr = false;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--self-check"};
    TestProcess selfCheck(options);
    EXPECT_EQ(selfCheck.readAll(), std::string(c.selfCheckLine) + "\n");
    EXPECT_EQ(selfCheck.wait(), 0);
    for (int n = 1; std::filesystem::exists(tree.device() + "/fan" + std::to_string(n) + "_manual"); ++n)
        EXPECT_EQ(tree.read("fan" + std::to_string(n) + "_manual"), "0") << n;

    // The unit's restore, as systemd runs it after the helper.
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--restore-automatic-control"};
    if (std::filesystem::exists(tree.device() + "/fan1_manual"))
        tree.write("fan1_manual", "1");
    TestProcess restore(options);
    EXPECT_EQ(restore.wait(), 0);
    if (std::filesystem::exists(tree.device() + "/fan1_manual")) {
        EXPECT_EQ(tree.read("fan1_manual"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HelperAppleSMCOptionsTest,
    ::testing::Values(AppleSMCCase{"macbookpro-two-fan",
                          {"fanCount: 2 (isFanless: false)", "surfaceMetricKind: Palm Rest",
                              "discoveredKeys (5): TB0T, TC0P, TG0P, Ts0P, Ts0S"},
                          "Thermal: socMax=56.0C, socAvg=53.9C, surface=31.5C (Palm Rest), comfort=Cool, override=none",
                          "Hardware ready \u2014 silent write and automatic failsafe restore verified."},
        AppleSMCCase{"macbookair-one-fan",
            {"fanCount: 1 (isFanless: false)", "surfaceMetricKind: Palm Rest", "discoveredKeys (3): TB0T, TC0P, Ts0P"},
            "Thermal: socMax=44.8C, socAvg=44.8C, surface=29.8C (Palm Rest), comfort=Cool, override=none",
            "Hardware ready \u2014 silent write and automatic failsafe restore verified."},
        AppleSMCCase{"imac-three-fan",
            {"fanCount: 3 (isFanless: false)", "surfaceMetricKind: Palm Rest", "discoveredKeys (3): TC0P, TG0P, Ts0S"},
            "Thermal: socMax=45.2C, socAvg=42.8C, surface=34.0C (Palm Rest), comfort=Cool, override=none",
            "Hardware ready \u2014 silent write and automatic failsafe restore verified."},
        AppleSMCCase{"fanless",
            {"fanCount: 0 (isFanless: true)", "surfaceMetricKind: Palm Rest", "discoveredKeys (3): TB0T, TC0P, Ts0P"},
            "Thermal: socMax=38.2C, socAvg=38.2C, surface=28.8C (Palm Rest), comfort=Cool, override=none",
            "Fanless Mac detected \u2014 fan control is unsupported."}),
    [](const auto& test) {
        std::string name = test.param.fixture;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(HelperOptionsErrorTest, ProbeWithoutAnSMCPrintsTheErrorAndExitsOne)
{
    TestProcess::Options options;
    options.arguments = {TAVRIX_HELPER_UNDER_TEST, "--probe-readonly"};
    options.extraEnvironment = {"TAVRIX_SMC_SOCKET=/nonexistent/smc.sock"};
    TestProcess probe(options);
    EXPECT_EQ(probe.readAll(), "Probe error: AppleSMC service unavailable.\n");
    EXPECT_EQ(probe.wait(), 1);
}

TEST(HelperOptionsErrorTest, HelpVersionAndUnknownOptionsAnswerWithoutStartingTheDaemon)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string firstLine; // ending in '*': a prefix
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: TavrixHelper [--help | --version | --probe-readonly | *"},
        {{"--version"}, 0, "TavrixHelper *"},
        {{"--bogus"}, 2, "TavrixHelper: unknown option '--bogus'"},
        {{"--self-check", "now"}, 2, "TavrixHelper: unexpected argument 'now'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        TestProcess::Options options;
        options.arguments = {TAVRIX_HELPER_UNDER_TEST};
        options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
        // Were the daemon started, it would find neither bus nor SMC.
        options.extraEnvironment = {
            "TAVRIX_SMC_SOCKET=/nonexistent/smc.sock", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"};
        options.captureStderr = true;
        TestProcess helper(options);
        const std::string output = helper.readAll();
        EXPECT_EQ(helper.wait(), c.exitStatus) << output;
        const std::string firstLine = output.substr(0, output.find('\n'));
        if (c.firstLine.ends_with('*')) {
            EXPECT_TRUE(firstLine.starts_with(c.firstLine.substr(0, c.firstLine.size() - 1))) << output;
        } else {
            EXPECT_EQ(firstLine, c.firstLine) << output;
        }
        if (c.exitStatus == 2) {
            EXPECT_NE(output.find("\nusage: TavrixHelper ["), std::string::npos) << output;
        }
    }
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

TEST(HelperUnitFileTest, SystemdAcceptsTheUnit)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    TestProcess::Options options;
    options.arguments = {"/usr/bin/systemd-analyze", "verify", TAVRIX_HELPER_UNIT_FILE};
    options.captureStderr = true;
    TestProcess verify(options);
    const std::string output = verify.readAll();
    EXPECT_EQ(verify.wait(), 0) << output;
    EXPECT_EQ(output.find("app.tavrix.helper.service"), std::string::npos) << output;
}

TEST(HelperUnitFileTest, TheSandboxRatesTwoOrBetter)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    // The threshold is in tenths of the rating: 20 is 2.0. Above it the
    // command fails.
    TestProcess::Options options;
    options.arguments = {"/usr/bin/systemd-analyze", "security", "--offline=yes", "--threshold=20", "--no-pager",
        TAVRIX_HELPER_UNIT_FILE};
    options.captureStderr = true;
    TestProcess security(options);
    const std::string output = security.readAll();
    EXPECT_EQ(security.wait(), 0) << output;
    EXPECT_NE(output.find("Overall exposure level for app.tavrix.helper.service"), std::string::npos) << output;
}

} // namespace
} // namespace tavrix
