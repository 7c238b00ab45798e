#include "TavrixHelper/HelperBus.h"

#include "ModelledFanFiles.h"
#include "ScriptedDriver.h"
#include "TestBus.h"
#include "TestClientProcess.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::ScriptedDriver;
using testing::TestBus;
using testing::TestProcess;

constexpr uid_t nobody = 65534;

CodeSignature::PublicKey teamKey()
{
    std::ifstream file(TAVRIX_TEST_PUBLIC_KEY_FILE);
    std::string text;
    file >> text;
    return CodeSignature::publicKeyFromHex(text).value();
}

TestProcess::Options command(std::vector<std::string> arguments, std::optional<uid_t> user = std::nullopt)
{
    TestProcess::Options options;
    options.arguments = std::move(arguments);
    options.user = user;
    options.group = user;
    options.captureStderr = true;
    return options;
}

// The real peer check, remembering why it decided as it did for each process,
// as the helper itself never tells.
class RecordingValidator final : public ClientValidating {
public:
    explicit RecordingValidator(XPCClientValidator::Configuration configuration)
        : m_validator(std::move(configuration))
    { }

    bool isAuthorized(const AuditToken& auditToken, std::string_view teamIdentifier) const override
    {
        const ClientRefusal refusal = m_validator.check(auditToken, teamIdentifier);
        std::lock_guard lock(m_mutex);
        m_decisions[auditToken.pid()] = refusal;
        return refusal == ClientRefusal::accepted;
    }

    /// The latest decision on the process, if it ever reached the check.
    std::optional<ClientRefusal> decisionFor(pid_t pid) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_decisions.find(pid);
        return found == m_decisions.end() ? std::nullopt : std::optional(found->second);
    }

private:
    const XPCClientValidator m_validator;
    mutable std::mutex m_mutex;
    mutable std::map<pid_t, ClientRefusal> m_decisions;
};

// The helper's bus object over the simulated SMC, on a private bus, with its
// loop on a thread of its own. The genuine client is the signed test client.
class HelperBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may own the helper's name, and the client runs as another user";
        bus = std::make_unique<TestBus>();
        ASSERT_TRUE(bus->isRunning());

        failsafe = FailsafeController::create(driver);
        validator = std::make_shared<RecordingValidator>(XPCClientValidator::Configuration{
            .executablePath = fs::canonical(TAVRIX_TEST_CLIENT).string(),
            .teamPublicKey = teamKey(),
            .procRoot = "/proc",
            .trustedOwners = {},
            .applicationGroup = TAVRIX_TEST_APPLICATION_GID,
        });
        HelperXPCService::Options options;
        options.scheduler = [this](std::chrono::milliseconds delay, std::function<void()> job) {
            loop.runAfter(delay, std::move(job));
        };
        service = HelperXPCService::create(
            driver, failsafe, validator, [this] { terminated = true; }, options);

        ASSERT_GE(sd_bus_open_system(&connection), 0);
        ASSERT_GE(sd_bus_attach_event(connection, loop.event(), 0), 0);
        helperBus = std::make_unique<HelperBus>(connection, loop, service);
        ASSERT_GE(helperBus->exportObject(), 0);
        ASSERT_GE(helperBus->requestName(), 0);
        loopThread = std::thread([this] { loop.run(); });
    }

    void TearDown() override
    {
        if (loopThread.joinable()) {
            loop.post([this] { loop.exit(0); });
            loopThread.join();
        }
        helperBus.reset();
        service.reset();
        if (connection)
            sd_bus_flush_close_unref(connection);
        bus.reset();
    }

    static std::unique_ptr<TestProcess> startClient(
        std::vector<std::string> extra = {}, std::optional<uid_t> user = nobody)
    {
        return testing::startTestClient(std::move(extra), user, /*captureStderr=*/true);
    }

    /// The helper's kept verdicts, counted on its loop's thread.
    std::size_t knownConnections()
    {
        std::promise<std::size_t> count;
        loop.post([&] { count.set_value(helperBus->knownConnectionCount()); });
        return count.get_future().get();
    }

    std::unique_ptr<TestBus> bus;
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    std::shared_ptr<FailsafeController> failsafe;
    std::shared_ptr<RecordingValidator> validator;
    std::shared_ptr<HelperXPCService> service;
    HelperEventLoop loop;
    sd_bus* connection = nullptr;
    std::unique_ptr<HelperBus> helperBus;
    std::thread loopThread;
    std::atomic<bool> terminated{false};
};

TEST_F(HelperBusTest, GenuineClientRunsEveryCommand)
{
    auto client = startClient();
    EXPECT_EQ(ask(*client, "ping"), "ping true alive:1.0.1");
    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    EXPECT_EQ(driver->fan().targetRPM, 3000);
    EXPECT_TRUE(driver->fan().isManualMode);
    EXPECT_EQ(ask(*client, "health"), "health true true Manual profile active");
    EXPECT_EQ(ask(*client, "apply 0 3020 -1"), "apply true 3000 -");
    EXPECT_EQ(driver->writes, 1);
    EXPECT_EQ(ask(*client, "apply 1 9000 4000"), "apply true 4000 -");
    EXPECT_EQ(ask(*client, "apply 16 3000 -1"), "apply false 0 Invalid fan target arguments.");
    EXPECT_EQ(ask(*client, "apply 0 nan -1"), "apply false 0 Invalid fan target arguments.");

    driver->failNextWrite(SMCError::thermalControlUnlockPending());
    EXPECT_EQ(
        ask(*client, "apply 0 3500 -1"), "apply false 3000 Waiting for macOS thermal daemon to hand off fan control.");

    EXPECT_EQ(ask(*client, "selftest"),
        "selftest true 2 false true true Hardware ready \u2014 silent write and automatic failsafe restore verified.");
    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    EXPECT_EQ(ask(*client, "restore"), "restore true -");
    EXPECT_FALSE(driver->fan().isManualMode);
    EXPECT_EQ(ask(*client, "health"), "health true false Automatic (macOS default)");

    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    EXPECT_EQ(ask(*client, "terminate"), "terminate true");
    EXPECT_FALSE(driver->fan().isManualMode);
    EXPECT_TRUE(eventually([&] { return terminated.load(); }));
}

TEST_F(HelperBusTest, OutsideProgramsAndImpostorsAreRefused)
{
    // busctl and dbus-send from the command line, as root and as another
    // user: the bus lets them call, the peer check refuses them.
    const std::string destination(TavrixHelperProtocol::busName);
    const std::string path(TavrixHelperProtocol::objectPath);
    for (std::optional<uid_t> user : {std::optional<uid_t>(), std::optional<uid_t>(nobody)}) {
        TestProcess busctl(command({"/usr/bin/busctl", "--system", "--", "call", destination, path,
                                       "app.tavrix.Helper1", "ApplyFanTarget", "xdd", "0", "3000", "-1"},
            user));
        const std::string output = busctl.readAll();
        EXPECT_EQ(busctl.wait(), 1) << output;
        EXPECT_NE(output.find("Access denied"), std::string::npos) << output;
        // Neither root's group nor the other user's is the application's.
        EXPECT_EQ(validator->decisionFor(busctl.pid()), ClientRefusal::notApplicationGroup);

        TestProcess dbusSend(command({"/usr/bin/dbus-send", "--system", "--print-reply", "--dest=" + destination, path,
                                         "app.tavrix.Helper1.PingHeartbeat"},
            user));
        const std::string sent = dbusSend.readAll();
        EXPECT_NE(
            sent.find(
                "org.freedesktop.DBus.Error.AccessDenied: Only the signed Tavrix application may command the helper."),
            std::string::npos)
            << sent;
        EXPECT_EQ(validator->decisionFor(dbusSend.pid()), ClientRefusal::notApplicationGroup);
    }

    // The genuine executable, but dumpable: refused at the first call and
    // every later one, and nothing is recorded.
    const auto heartbeat = failsafe->policy().lastHeartbeat();
    auto dumpable = startClient({"--stay-dumpable"});
    const std::string denied =
        "error org.freedesktop.DBus.Error.AccessDenied Only the signed Tavrix application may command the helper.";
    EXPECT_EQ(ask(*dumpable, "apply 0 3000 -1"), denied);
    EXPECT_EQ(validator->decisionFor(dumpable->pid()), ClientRefusal::dumpable);
    EXPECT_EQ(ask(*dumpable, "ping"), denied);
    EXPECT_EQ(ask(*dumpable, "terminate"), denied);
    EXPECT_EQ(driver->writes, 0);
    EXPECT_EQ(failsafe->policy().lastHeartbeat(), heartbeat);
    EXPECT_FALSE(terminated);

    // The genuine one on the same bus is unaffected.
    auto genuine = startClient();
    EXPECT_EQ(ask(*genuine, "ping"), "ping true alive:1.0.1");
    EXPECT_EQ(validator->decisionFor(genuine->pid()), ClientRefusal::accepted);
}

TEST_F(HelperBusTest, AConnectionMadeBeforeTheExecOfTheGenuineClientIsRefusedForItsGroup)
{
    // The process the bus recorded runs the genuine client by the time the
    // helper looks. After a set-group-id exec it has the application's group,
    // which the bus did not record at connect time; under no_new_privs it
    // keeps the impostor's own group, which the bus recorded but which is not
    // the application's.
    const struct {
        const char* name;
        bool noNewPrivileges;
        ClientRefusal refusal;
    } cases[] = {
        {"set-group-id exec", false, ClientRefusal::groupMismatch},
        {"no_new_privs", true, ClientRefusal::notApplicationGroup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{TAVRIX_CONNECT_THEN_EXEC};
        if (c.noNewPrivileges)
            arguments.emplace_back("--no-new-privileges");
        arguments.push_back(fs::canonical(TAVRIX_TEST_CLIENT).string());
        TestProcess impostor(command(arguments, nobody));
        std::optional<std::string> verdict;
        while ((verdict = impostor.readLine()) && *verdict == "ready") {
        }
        EXPECT_EQ(verdict, "refused");
        EXPECT_EQ(validator->decisionFor(impostor.pid()), c.refusal);
    }
    EXPECT_EQ(driver->writes, 0);
}

TEST_F(HelperBusTest, ARefusedConnectionStaysRefusedAfterItsProcessExecsTheGenuineClient)
{
    // The impostor runs with the application's group, which the bus records
    // for its connection; it calls once (refused: not the application), then
    // execs the genuine client, which passes every check from then on: a
    // connection of its own is accepted. The connection made before the exec
    // keeps its verdict until it leaves the bus; it is not judged again.
    auto options =
        command({TAVRIX_CONNECT_THEN_EXEC, "--ask-first", fs::canonical(TAVRIX_TEST_CLIENT).string()}, nobody);
    options.group = TAVRIX_TEST_APPLICATION_GID;
    TestProcess impostor(options);
    EXPECT_EQ(impostor.readLine(), "refused");
    EXPECT_EQ(validator->decisionFor(impostor.pid()), ClientRefusal::notTheApplication);
    std::multiset<std::string> after;
    for (int i = 0; i < 2; ++i)
        after.insert(impostor.readLine(60s).value_or("<no answer>"));
    EXPECT_EQ(after, (std::multiset<std::string>{"ready", "refused"}));
    EXPECT_EQ(validator->decisionFor(impostor.pid()), ClientRefusal::notTheApplication);

    // The same process on a connection of its own is judged afresh.
    EXPECT_EQ(ask(impostor, "ping"), "ping true alive:1.0.1");
    EXPECT_EQ(validator->decisionFor(impostor.pid()), ClientRefusal::accepted);
    EXPECT_EQ(knownConnections(), 2U);
    impostor.closeInput();
    EXPECT_EQ(impostor.wait(), 0);
}

TEST_F(HelperBusTest, VerdictsAreForgottenWhenTheirNamesLeaveTheBus)
{
    // Refused connections are kept while they stay...
    const std::string denied =
        "error org.freedesktop.DBus.Error.AccessDenied Only the signed Tavrix application may command the helper.";
    std::vector<std::unique_ptr<TestProcess>> impostors;
    for (int i = 0; i < 3; ++i) {
        impostors.push_back(startClient({"--stay-dumpable"}));
        EXPECT_EQ(ask(*impostors.back(), "ping"), denied);
        EXPECT_EQ(ask(*impostors.back(), "ping"), denied);
    }
    EXPECT_EQ(knownConnections(), 3U);
    // ...and forgotten when they leave, as are callers that leave right after
    // their one call, however many come.
    for (auto& impostor : impostors) {
        impostor->closeInput();
        EXPECT_EQ(impostor->wait(), 0);
    }
    const std::string destination(TavrixHelperProtocol::busName);
    const std::string path(TavrixHelperProtocol::objectPath);
    for (int i = 0; i < 10; ++i) {
        TestProcess dbusSend(command({"/usr/bin/dbus-send", "--system", "--print-reply", "--dest=" + destination, path,
                                         "app.tavrix.Helper1.PingHeartbeat"},
            nobody));
        EXPECT_NE(dbusSend.readAll().find("AccessDenied"), std::string::npos);
        (void)dbusSend.wait();
    }
    EXPECT_TRUE(eventually([&] { return knownConnections() == 0; }));

    // The genuine client afterwards is judged on its own.
    auto genuine = startClient();
    EXPECT_EQ(ask(*genuine, "ping"), "ping true alive:1.0.1");
    EXPECT_EQ(validator->decisionFor(genuine->pid()), ClientRefusal::accepted);
    EXPECT_EQ(knownConnections(), 1U);
}

TEST_F(HelperBusTest, ClientThatLeavesHandsTheFansBack)
{
    auto client = startClient();
    ASSERT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    ASSERT_EQ(ask(*client, "apply 1 3300 -1"), "apply true 3300 -");
    ASSERT_TRUE(driver->fan(1).isManualMode);

    // A refused connection that leaves changes nothing.
    auto impostor = startClient({"--stay-dumpable"});
    (void)ask(*impostor, "ping");
    impostor->closeInput();
    ASSERT_EQ(impostor->wait(), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(driver->fan().isManualMode);

    client->closeInput();
    ASSERT_EQ(client->wait(), 0);
    EXPECT_TRUE(eventually([&] { return !driver->fan().isManualMode && !driver->fan(1).isManualMode; }));
    EXPECT_FALSE(failsafe->manualControlActive());
    EXPECT_TRUE(service->lastTargetByFan().empty());
}

// The interface of one <interface> block: methods with their arguments
// (name, type, direction), in order.
using Signature = std::vector<std::pair<std::string, std::vector<std::string>>>;

Signature interfaceSignature(const std::string& xml, const std::string& interface)
{
    Signature methods;
    const auto begin = xml.find("<interface name=\"" + interface + "\"");
    if (begin == std::string::npos)
        return methods;
    const auto end = xml.find("</interface>", begin);
    const std::string block = xml.substr(begin, end - begin);
    const std::regex element(R"(<(method|arg)\s+([^>]*?)/?>)");
    const std::regex attribute(R"re((\w+)="([^"]*)")re");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), element); it != std::sregex_iterator(); ++it) {
        std::map<std::string, std::string> attributes;
        const std::string text = (*it)[2];
        for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute); a != std::sregex_iterator(); ++a)
            attributes[(*a)[1]] = (*a)[2];
        if ((*it)[1] == "method")
            methods.push_back({attributes["name"], {}});
        else if (!methods.empty())
            methods.back().second.push_back(
                attributes["name"] + ":" + attributes["type"] + ":" + attributes["direction"]);
    }
    return methods;
}

TEST_F(HelperBusTest, IntrospectionMatchesTheContract)
{
    std::ifstream file(TAVRIX_HELPER_INTERFACE_FILE);
    std::stringstream text;
    text << file.rdbuf();
    const std::string contract = text.str();
    const Signature expected = interfaceSignature(contract, "app.tavrix.Helper1");
    ASSERT_EQ(expected.size(), 8u);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i].first, TavrixHelperProtocol::memberName(TavrixHelperProtocol::allCommands[i]));

    TestProcess introspect(command({"/usr/bin/dbus-send", "--system", "--print-reply=literal",
        "--dest=" + std::string(TavrixHelperProtocol::busName), std::string(TavrixHelperProtocol::objectPath),
        "org.freedesktop.DBus.Introspectable.Introspect"}));
    const std::string answer = introspect.readAll();
    ASSERT_EQ(introspect.wait(), 0) << answer;
    EXPECT_EQ(interfaceSignature(answer, "app.tavrix.Helper1"), expected) << answer;

    // busctl shows the interface to anyone.
    TestProcess busctl(command({"/usr/bin/busctl", "--system", "introspect", std::string(TavrixHelperProtocol::busName),
                                   std::string(TavrixHelperProtocol::objectPath)},
        nobody));
    const std::string shown = busctl.readAll();
    EXPECT_EQ(busctl.wait(), 0) << shown;
    EXPECT_NE(shown.find("app.tavrix.Helper1"), std::string::npos) << shown;
    EXPECT_NE(shown.find(".ApplyFanTarget"), std::string::npos) << shown;
}

// A calibration over the bus, of a board's folder of real files: only the
// genuine client starts it, it holds the fans meanwhile, and every fan is
// back as found however it ends.
class HelperBusCalibrationTest : public HelperBusTest {
protected:
    void useCalibration(FanCalibrationSettings settings)
    {
        root = fs::path(TAVRIX_TEST_SCRATCH_DIR) / ("calibration-" + std::to_string(getpid()));
        fs::remove_all(root);
        board = std::make_unique<testing::Board>(root / "sys");
        store = (root / "var-lib-tavrix").string();
        service->setCalibration(std::make_shared<HelperCalibration>(
            [this]() -> Result<FanCalibrationTarget, std::string> {
                return FanCalibrationTarget{board->location().identity(), board->device(), board->thermometer()};
            },
            store, settings));
    }
    void TearDown() override
    {
        HelperBusTest::TearDown();
        if (!root.empty())
            fs::remove_all(root);
    }

    fs::path root;
    std::unique_ptr<testing::Board> board;
    std::string store;
};

TEST_F(HelperBusCalibrationTest, TheGenuineClientCalibratesAndFollowsItsProgress)
{
    useCalibration({.spinUpSettle = {}, .stepSettle = {}, .sampleInterval = {}});
    auto impostor = startClient({"--stay-dumpable"});
    EXPECT_EQ(ask(*impostor, "calibrate"),
        "error org.freedesktop.DBus.Error.AccessDenied Only the signed Tavrix application may command the helper.");
    EXPECT_EQ(ask(*impostor, "progress"),
        "error org.freedesktop.DBus.Error.AccessDenied Only the signed Tavrix application may command the helper.");

    auto client = startClient();
    EXPECT_EQ(ask(*client, "progress"), "progress uncalibrated 0  | ");
    EXPECT_EQ(ask(*client, "calibrate"), "calibrate true -");
    std::string answer;
    EXPECT_TRUE(eventually([&] { return (answer = ask(*client, "progress")).rfind("progress running", 0) != 0; }));
    EXPECT_EQ(answer,
        "progress succeeded 1 pwm1: calibrated: stops at duty 47, starts at 103; 1221\u20132285 RPM. | Calibrated "
        "pwm1, pwm2. pwm3 stays read-only: it reads 0 RPM at full duty: it has no tachometer or is not connected.");
    EXPECT_TRUE(board->asFound());
    const auto tables = FanCalibrationStore(store).load(board->location().identity());
    ASSERT_TRUE(tables) << tables.error().message;
    EXPECT_EQ(tables->size(), 2u);
    EXPECT_FALSE(failsafe->manualControlActive());
    EXPECT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -") << "targets are taken again";
}

TEST_F(HelperBusCalibrationTest, ACalibrationTheTemperaturesStopTellsTheClientWhy)
{
    useCalibration({.spinUpSettle = {}, .stepSettle = {}, .sampleInterval = {}});
    // The CPU's Tctl (limit 65 °C) climbs while the fans are slowed.
    board->files_->atWrite(20, [&] { board->setCPUFile("temp1_input", "66500"); });
    auto client = startClient();
    EXPECT_EQ(ask(*client, "calibrate"), "calibrate true -");
    std::string answer;
    EXPECT_TRUE(eventually([&] { return (answer = ask(*client, "progress")).rfind("progress running", 0) != 0; }));
    EXPECT_EQ(answer.rfind("progress failed 1 ", 0), 0u) << answer;
    EXPECT_NE(answer.find(" | The calibration stopped: k10temp “Tctl” reached 66.5 °C (limit 65 °C). Every fan was "
                          "handed back as it was found."),
        std::string::npos)
        << answer;
    EXPECT_TRUE(board->asFound());
    EXPECT_FALSE(fs::exists(store)) << "nothing stored";
}

TEST_F(HelperBusCalibrationTest, WhileItRunsTargetsWaitAndTheClientLeavingStopsIt)
{
    // Steps that never end by themselves: only a stop ends this one.
    useCalibration({.spinUpSettle = std::chrono::hours(1), .stepSettle = std::chrono::hours(1)});
    auto client = startClient();
    ASSERT_EQ(ask(*client, "apply 0 3000 -1"), "apply true 3000 -");
    EXPECT_EQ(ask(*client, "calibrate"), "calibrate true -");
    EXPECT_FALSE(driver->fan().isManualMode) << "the fans were handed back before the calibration took them";
    EXPECT_TRUE(eventually([&] { return board->file("pwm2_enable") == "1"; }));
    EXPECT_EQ(ask(*client, "progress"), "progress running 0  | ");
    EXPECT_EQ(ask(*client, "apply 0 3000 -1"),
        "apply false 0 A fan calibration is running; fan targets wait until it has finished.");
    EXPECT_EQ(ask(*client, "restore"),
        "restore true A fan calibration is running; the fans go back to the firmware when it has finished.");
    EXPECT_EQ(board->file("pwm1_enable"), "1");
    EXPECT_EQ(ask(*client, "calibrate"), "calibrate false A fan calibration is already running.");
    EXPECT_TRUE(failsafe->manualControlActive()) << "the watchdog covers a calibration";

    client->closeInput();
    ASSERT_EQ(client->wait(), 0);
    EXPECT_TRUE(eventually([&] { return board->asFound(); }));
    auto next = startClient();
    EXPECT_EQ(ask(*next, "progress"),
        "progress failed 1  | The calibration was stopped. Every fan was handed back as it was found.");
    EXPECT_FALSE(fs::exists(store));
}

} // namespace
} // namespace tavrix
