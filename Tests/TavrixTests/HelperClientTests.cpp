#include "Tavrix/Helper/HelperClient.h"

#include "Support/EventLoopWait.h"
#include "Support/PrivateBus.h"
#include "Support/QStringPrinter.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using tavrix::FanCalibrationStatus;
using tavrix::HelperClient;
using tavrix::HelperRegistrationState;
using tavrix::ReadinessCheckResult;
using tavrix::RegistrationError;
using tavrix::Result;
using tavrix::testing::PrivateBus;
using tavrix::testing::waitUntil;

namespace {

// The service manager, as far as the client sees it: a state and a record
// of the changes asked for (from the client's worker thread).
class FakeRegistration final : public tavrix::HelperRegistration {
public:
    explicit FakeRegistration(HelperRegistrationState state)
        : m_state(state)
    { }

    HelperRegistrationState status() const override
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    tavrix::Result<void, RegistrationError> registerService() override
    {
        std::lock_guard lock(m_mutex);
        m_changes.emplace_back("register");
        return {};
    }
    tavrix::Result<void, RegistrationError> unregisterService() override
    {
        std::lock_guard lock(m_mutex);
        m_changes.emplace_back("unregister");
        return {};
    }
    tavrix::Result<void, tavrix::RegistrationError> approveService() override { return {}; }

    std::vector<std::string> changes() const
    {
        std::lock_guard lock(m_mutex);
        return m_changes;
    }

private:
    mutable std::mutex m_mutex;
    HelperRegistrationState m_state;
    std::vector<std::string> m_changes;
};

// A private bus with the fake helper on it.
class HelperBus {
public:
    HelperBus()
        : m_log(QString::fromStdString(m_bus.folder().path().string()) + QStringLiteral("/helper.log"))
    { }
    ~HelperBus() { stopHelper(); }

    bool startHelper(const QStringList& arguments = {})
    {
        stopHelper();
        m_helper = std::make_unique<QProcess>();
        tavrix::testing::dieWithThisProcess(*m_helper);
        m_helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_helper->start(QStringLiteral(TAVRIX_FAKE_HELPER),
            QStringList{QStringLiteral("--address"), m_bus.address(), QStringLiteral("--log"), m_log} + arguments);
        return m_helper->waitForStarted(20'000) && m_bus.waitForName(QStringLiteral("app.tavrix.helper"));
    }
    void stopHelper()
    {
        if (!m_helper)
            return;
        m_helper->kill();
        m_helper->waitForFinished(20'000);
        m_helper.reset();
    }

    QString address() const { return m_bus.address(); }

    /// The calls the helper received, without their time stamps.
    QStringList calls() const
    {
        QStringList calls;
        for (const auto& [ms, call] : timedCalls())
            calls.append(call);
        return calls;
    }
    std::vector<std::pair<long long, QString>> timedCalls() const
    {
        std::vector<std::pair<long long, QString>> calls;
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype space = line.indexOf(u' ');
            calls.emplace_back(line.left(space).toLongLong(), line.mid(space + 1));
        }
        return calls;
    }

private:
    PrivateBus m_bus;
    QString m_log;
    std::unique_ptr<QProcess> m_helper;
};

struct VersionCheck {
    std::vector<HelperRegistrationState> results;
    std::vector<QThread*> threads;
    auto completion()
    {
        return [this](HelperRegistrationState state) {
            results.push_back(state);
            threads.push_back(QThread::currentThread());
        };
    }
};

struct FanCommand {
    int successes = 0;
    QStringList errors;
    QThread* thread = nullptr;
    void send(HelperClient& client, std::int64_t fan, double rpm, std::optional<double> ceiling)
    {
        client.applyFanTarget(
            fan, rpm, ceiling,
            [this] {
                ++successes;
                thread = QThread::currentThread();
            },
            [this](const QString& message) {
                errors.append(message);
                thread = QThread::currentThread();
            });
    }
};

std::optional<ReadinessCheckResult> selfTest(HelperClient& client)
{
    std::optional<ReadinessCheckResult> result;
    client.runReadinessSelfTest([&](ReadinessCheckResult r) { result = std::move(r); });
    waitUntil([&] { return result.has_value(); });
    return result;
}

} // namespace

TEST(HelperClient, AMatchingHelperPassesTheVersionCheckOnceAndIsLeftAlone)
{
    HelperBus bus;
    ASSERT_TRUE(bus.startHelper());
    auto registration = std::make_shared<FakeRegistration>(HelperRegistrationState::enabled);
    HelperClient client(bus.address(), registration);

    VersionCheck first;
    client.ensureHelperMatchesAppVersion(first.completion());
    ASSERT_TRUE(waitUntil([&] { return !first.results.empty(); }));
    EXPECT_EQ(first.results, std::vector{HelperRegistrationState::enabled});
    EXPECT_EQ(first.threads.front(), QThread::currentThread());

    // The second check in the process answers at once and sends nothing.
    VersionCheck second;
    client.ensureHelperMatchesAppVersion(second.completion());
    EXPECT_EQ(second.results, std::vector{HelperRegistrationState::enabled});
    QCoreApplication::processEvents();
    EXPECT_EQ(first.results.size(), 1U);
    EXPECT_EQ(bus.calls(), QStringList{QStringLiteral("PingHeartbeat")});
    EXPECT_TRUE(registration->changes().empty());
}

TEST(HelperClient, AStaleHelperIsReplacedAndProbedAgain)
{
    const struct {
        const char* name;
        QStringList helperArguments;
        QStringList expectedCalls;
        bool reregistered;
    } cases[] = {
        {"older version, upgrade works", {"--version", "0.9", "--upgrade-to", "1.0.1"},
            {"PingHeartbeat", "TerminateForUpgrade", "PingHeartbeat"}, false},
        {"no alive: prefix", {"--version", "!hello", "--upgrade-to", "1.0.1"},
            {"PingHeartbeat", "TerminateForUpgrade", "PingHeartbeat"}, false},
        {"empty version", {"--version", "", "--upgrade-to", "1.0.1"},
            {"PingHeartbeat", "TerminateForUpgrade", "PingHeartbeat"}, false},
        {"still stale after the upgrade", {"--version", "0.9", "--upgrade-to", "0.9"},
            {"PingHeartbeat", "TerminateForUpgrade", "PingHeartbeat"}, true},
        {"gone after terminating", {"--version", "0.9", "--exit-on-terminate"},
            {"PingHeartbeat", "TerminateForUpgrade"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperBus bus;
        ASSERT_TRUE(bus.startHelper(c.helperArguments));
        auto registration = std::make_shared<FakeRegistration>(HelperRegistrationState::enabled);
        HelperClient client(bus.address(), registration);

        VersionCheck check;
        client.ensureHelperMatchesAppVersion(check.completion());
        ASSERT_TRUE(waitUntil([&] { return !check.results.empty(); }));
        EXPECT_EQ(check.results, std::vector{HelperRegistrationState::enabled});
        EXPECT_EQ(check.threads.front(), QThread::currentThread());
        EXPECT_EQ(bus.calls(), c.expectedCalls);
        const std::vector<std::string> expectedChanges =
            c.reregistered ? std::vector<std::string>{"unregister", "register"} : std::vector<std::string>{};
        EXPECT_EQ(registration->changes(), expectedChanges);

        const auto timed = bus.timedCalls();
        if (timed.size() == 3) { // the probe waits for the new helper
            EXPECT_GE(timed[2].first - timed[1].first, 300);
        }
    }
}

TEST(HelperClient, TheVersionCheckSkipsAHelperThatIsNotEnabled)
{
    HelperBus bus;
    ASSERT_TRUE(bus.startHelper({"--version", "0.9"}));
    for (auto state : {HelperRegistrationState::notRegistered, HelperRegistrationState::requiresApproval}) {
        HelperClient client(bus.address(), std::make_shared<FakeRegistration>(state));
        VersionCheck check;
        client.ensureHelperMatchesAppVersion(check.completion());
        EXPECT_EQ(check.results, std::vector{state});
    }
    EXPECT_TRUE(bus.calls().isEmpty());
}

TEST(HelperClient, FanCommandsReportWithTheInterfaceTexts)
{
    const struct {
        const char* fanReply;
        int successes;
        QStringList errors;
    } cases[] = {
        {"ok", 1, {}},
        {"silent", 0, {}},
        {"macOS is still holding fan control.", 0, {"macOS is still holding fan control."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fanReply);
        HelperBus bus;
        ASSERT_TRUE(bus.startHelper({"--fan-reply", c.fanReply}));
        HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled));
        FanCommand command;
        command.send(client, 1, 2400, 5200);
        command.send(client, 0, 1800, std::nullopt);
        // Replies are handled in order, so once the self-test is back both
        // fan replies have been handled.
        ASSERT_TRUE(selfTest(client));
        EXPECT_EQ(command.successes, 2 * c.successes);
        EXPECT_EQ(command.errors, c.errors + c.errors);
        if (command.thread != nullptr) {
            EXPECT_EQ(command.thread, QThread::currentThread());
        }
        EXPECT_EQ(bus.calls(),
            (QStringList{"ApplyFanTarget 1 2400 5200", "ApplyFanTarget 0 1800 -1", "RunReadinessSelfTest"}));
    }
}

TEST(HelperClient, ErrorRepliesToFanTargetsCarryTheirTextAndDropTheConnection)
{
    const struct {
        const char* fanReply;
        QString error;
    } cases[] = {
        {"error", "Helper connection error: Client not trusted."},
        {"bare-error", "Helper connection error: app.tavrix.Helper1.Error.Refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fanReply);
        HelperBus bus;
        ASSERT_TRUE(bus.startHelper({"--fan-reply", c.fanReply}));
        HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled));
        FanCommand command;
        command.send(client, 0, 2000, 3000);
        ASSERT_TRUE(waitUntil([&] { return !command.errors.isEmpty(); }));
        EXPECT_EQ(command.errors.join(u'|'), c.error);
        EXPECT_EQ(command.successes, 0);
        EXPECT_TRUE(waitUntil([&] { return !client.hasConnection(); }));
    }
}

TEST(HelperClient, CallsWaitingWhenTheHelperLeavesEndOnceAsConnectionFailures)
{
    HelperBus bus;
    ASSERT_TRUE(bus.startHelper({"--fan-reply", "hang", "--hang"}));
    HelperClient::Timing timing;
    timing.selfTestTimeout = 10min; // only the helper's leaving can end the calls
    HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled), timing);
    FanCommand command;
    command.send(client, 0, 2000, 3000);
    int selfTests = 0;
    std::string selfTestMessage;
    client.runReadinessSelfTest([&](ReadinessCheckResult result) {
        ++selfTests;
        selfTestMessage = result.message;
    });
    ASSERT_TRUE(waitUntil([&] { return bus.calls().size() == 2; }));

    bus.stopHelper();
    ASSERT_TRUE(waitUntil([&] { return !command.errors.isEmpty() && selfTests == 1; }, 10s));
    EXPECT_TRUE(command.errors.front().startsWith(QStringLiteral("Helper connection error: ")))
        << command.errors.front().toStdString();
    EXPECT_EQ(selfTestMessage.rfind("Helper unreachable: ", 0), 0U) << selfTestMessage;
    EXPECT_TRUE(waitUntil([&] { return !client.hasConnection(); }));

    // Exactly once: nothing more arrives later.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(command.errors.size(), 1);
    EXPECT_EQ(command.successes, 0);
    EXPECT_EQ(selfTests, 1);
}

TEST(HelperClient, TheSelfTestCarriesTheHelpersSixValues)
{
    HelperBus bus;
    ASSERT_TRUE(bus.startHelper());
    HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled));
    const auto result = selfTest(client);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ReadinessCheckResult{true, 2, false, true, true, "Fan control verified on 2 fans."}));
}

TEST(HelperClient, TheCalibrationCommandsCarryTheHelpersAnswers)
{
    HelperBus bus;
    ASSERT_TRUE(bus.startHelper());
    HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled));
    std::vector<Result<FanCalibrationStatus, QString>> statuses;
    const auto query = [&] {
        const auto before = statuses.size();
        client.queryFanCalibration([&](Result<FanCalibrationStatus, QString> status) { statuses.push_back(status); });
        return waitUntil([&] { return statuses.size() > before; });
    };
    std::vector<std::optional<QString>> starts;
    const auto start = [&] {
        const auto before = starts.size();
        client.startFanCalibration([&](std::optional<QString> refusal) { starts.push_back(refusal); });
        return waitUntil([&] { return starts.size() > before; });
    };

    ASSERT_TRUE(query());
    ASSERT_TRUE(statuses[0]) << statuses[0].error().toStdString();
    EXPECT_EQ(statuses[0]->state, FanCalibrationStatus::State::uncalibrated);
    ASSERT_TRUE(start());
    EXPECT_EQ(starts[0], std::nullopt);
    ASSERT_TRUE(start());
    EXPECT_EQ(starts[1], QStringLiteral("A fan calibration is already running."));
    ASSERT_TRUE(query());
    EXPECT_EQ(statuses[1],
        (Result<FanCalibrationStatus, QString>(FanCalibrationStatus{
            FanCalibrationStatus::State::running, 0.25, QStringLiteral("pwm1: duty 223: 2150 RPM"), {}})));

    bus.stopHelper();
    ASSERT_TRUE(waitUntil([&] { return !client.hasConnection(); }));
    ASSERT_TRUE(query());
    ASSERT_FALSE(statuses[2]);
    EXPECT_TRUE(statuses[2].error().startsWith(QLatin1String(HelperClient::connectionErrorPrefix)))
        << statuses[2].error().toStdString();
}

TEST(HelperClient, FailuresDropTheConnectionAndCarryTheirTexts)
{
    HelperBus bus; // no helper on it
    HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::notFound));
    FanCommand command;
    command.send(client, 0, 2000, 3000);
    ASSERT_TRUE(waitUntil([&] { return !command.errors.isEmpty(); }));
    EXPECT_TRUE(command.errors.front().startsWith(QStringLiteral("Helper connection error: ")))
        << command.errors.front().toStdString();
    EXPECT_GT(command.errors.front().size(), QStringLiteral("Helper connection error: ").size());
    auto result = selfTest(client);
    ASSERT_TRUE(result);
    EXPECT_FALSE(
        result->passed || result->isFanless || result->diagnosticUnlockVerified || result->autoRestoreVerified);
    EXPECT_EQ(result->fanCount, 0);
    EXPECT_EQ(result->message.rfind("Helper unreachable: ", 0), 0U) << result->message;
    EXPECT_TRUE(waitUntil([&] { return !client.hasConnection(); }));

    // No bus at all: no connection can be made.
    HelperClient nowhere(QStringLiteral("unix:path=/nonexistent/bus"),
        std::make_shared<FakeRegistration>(HelperRegistrationState::unknown));
    FanCommand lost;
    lost.send(nowhere, 0, 2000, 3000);
    ASSERT_TRUE(waitUntil([&] { return !lost.errors.isEmpty(); }));
    EXPECT_EQ(lost.errors, QStringList{"Could not connect to TavrixHelper."});
    result = selfTest(nowhere);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, "Could not connect to TavrixHelper.");
}

TEST(HelperClient, AfterTheHelperIsKilledTheNextCommandStartsClean)
{
    HelperBus bus;
    ASSERT_TRUE(bus.startHelper());
    int changes = 0; // outlives the client, which reports the drop at its end
    HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled));
    QObject::connect(&client, &HelperClient::connectionChanged, [&](bool) { ++changes; });

    FanCommand before;
    before.send(client, 0, 2000, 3000);
    ASSERT_TRUE(waitUntil([&] { return before.successes == 1; }));
    EXPECT_TRUE(client.hasConnection());

    bus.stopHelper();
    // The helper's name losing its owner drops the connection.
    EXPECT_TRUE(waitUntil([&] { return !client.hasConnection(); }));
    ASSERT_TRUE(bus.startHelper());
    FanCommand after;
    after.send(client, 0, 2100, 3000);
    ASSERT_TRUE(waitUntil([&] { return after.successes == 1; }));
    EXPECT_TRUE(after.errors.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return changes >= 3; })); // made, dropped, made again
}

TEST(HelperClient, TheHeartbeatHasOneTimerAndStops)
{
    HelperBus bus;
    ASSERT_TRUE(bus.startHelper());
    HelperClient::Timing timing;
    timing.firstHeartbeat = 100ms;
    timing.heartbeatInterval = 200ms;
    HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled), timing);

    const auto started = std::chrono::steady_clock::now();
    client.startHeartbeat();
    client.startHeartbeat(); // still one timer
    ASSERT_TRUE(waitUntil([&] { return bus.calls().size() >= 4; }));
    client.stopHeartbeat();
    const auto stopped = std::chrono::steady_clock::now();

    const auto timed = bus.timedCalls();
    const auto read = std::chrono::steady_clock::now();
    for (const auto& [ms, call] : timed)
        EXPECT_EQ(call, QStringLiteral("PingHeartbeat"));
    // One timer sends a ping 100 ms after the start, then one every 200 ms;
    // load only delays them. A second timer would send twice as many. (The
    // gaps between the helper's receipts tell nothing: a receipt delayed by
    // load shortens the gap after it.)
    const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(read - started).count();
    EXPECT_LE(timed.size(), static_cast<std::size_t>(1 + (sinceStart - 100) / 200));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(stopped - started).count();
    EXPECT_GE(elapsed, 100 + 3 * 200 - 50);

    const auto count = bus.calls().size();
    QThread::msleep(600);
    QCoreApplication::processEvents();
    EXPECT_LE(bus.calls().size(), count + 1); // at most one already on its way
}

TEST(HelperClient, TheSynchronousRestoreIsBoundedAndDropsTheConnection)
{
    for (bool hang : {false, true}) {
        SCOPED_TRACE(hang ? "helper never answers" : "helper answers");
        HelperBus bus;
        ASSERT_TRUE(bus.startHelper(hang ? QStringList{"--hang"} : QStringList{}));
        HelperClient::Timing timing;
        timing.synchronousRestoreTimeout = 500ms;
        HelperClient client(
            bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled), timing);

        const auto started = std::chrono::steady_clock::now();
        client.restoreAutomaticControlSynchronously();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(bus.calls(), QStringList{"RestoreAutomaticControl"}); // in the log before it returned
        EXPECT_FALSE(client.hasConnection());
        if (hang) {
            EXPECT_GE(took, 450ms);
        }
        EXPECT_LT(took, 15s);
    }
}

TEST(HelperClient, CallsInFlightWhenTheConnectionIsDroppedStillComplete)
{
    HelperBus bus;
    ASSERT_TRUE(bus.startHelper({QStringLiteral("--hang")}));
    HelperClient::Timing timing;
    timing.synchronousRestoreTimeout = 300ms;
    timing.selfTestTimeout = 10min; // far beyond the wait below: only the drop can end the call
    HelperClient client(bus.address(), std::make_shared<FakeRegistration>(HelperRegistrationState::enabled), timing);

    std::optional<ReadinessCheckResult> result;
    client.runReadinessSelfTest([&](ReadinessCheckResult r) { result = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return bus.calls().contains(QStringLiteral("RunReadinessSelfTest")); }));

    // The restore at quit drops the connection the self-test waits on.
    client.restoreAutomaticControlSynchronously();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 10s));
    EXPECT_FALSE(result->passed);
    EXPECT_EQ(result->message.rfind("Helper unreachable: ", 0), 0U) << result->message;
    EXPECT_GT(result->message.size(), std::string("Helper unreachable: ").size());

    // Exactly once: nothing more arrives later.
    result.reset();
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_FALSE(result.has_value());
}
