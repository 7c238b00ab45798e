#include "Tavrix/Context/ApplicationIdentity.h"
#include "Tavrix/Context/LogindLidReader.h"
#include "Tavrix/Context/SystemContextMonitor.h"
#include "Tavrix/Platform/SmallFile.h"

#include "Support/EventLoopWait.h"
#include "Support/PrivateBus.h"

#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

using tavrix::LidState;
using tavrix::LogindLidReader;
using tavrix::testing::PrivateBus;

TEST(LogindLidReader, ReadsLidClosedFromLogindOnTheBus)
{
    for (const auto& [closed, expected] :
        {std::pair{"true", LidState::clamshellClosed}, std::pair{"false", LidState::open}}) {
        SCOPED_TRACE(closed);
        PrivateBus bus;
        ASSERT_TRUE(bus.isRunning());
        QProcess logind;
        tavrix::testing::dieWithThisProcess(logind);
        logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        logind.start(QStringLiteral(TAVRIX_FAKE_LOGIND),
            {QStringLiteral("--address"), bus.address(), QStringLiteral("--lid-closed"), QString::fromUtf8(closed)});
        ASSERT_TRUE(logind.waitForStarted(20'000));
        ASSERT_TRUE(bus.waitForName(QStringLiteral("org.freedesktop.login1")));
        EXPECT_EQ(LogindLidReader(bus.connect()).read(), expected);
        logind.kill();
        logind.waitForFinished(20'000);
    }
}

TEST(LogindLidReader, ReadingWithoutWaitingGivesTheAnswerAskedForBefore)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QProcess logind;
    tavrix::testing::dieWithThisProcess(logind);
    logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logind.start(QStringLiteral(TAVRIX_FAKE_LOGIND),
        {QStringLiteral("--address"), bus.address(), QStringLiteral("--lid-closed"), QStringLiteral("false")});
    ASSERT_TRUE(logind.waitForStarted(20'000));
    ASSERT_TRUE(bus.waitForName(QStringLiteral("org.freedesktop.login1")));

    LogindLidReader reader(bus.connect());
    EXPECT_EQ(reader.readWithoutWaiting(), LidState::open) << "the first reading waits for its answer";

    QDBusConnection elsewhere = bus.connect();
    for (const bool closed : {true, false, true}) {
        QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("SetLidClosed"));
        set.setArguments({closed});
        ASSERT_EQ(elsewhere.call(set).type(), QDBusMessage::ReplyMessage);
        const LidState expected = closed ? LidState::clamshellClosed : LidState::open;
        // Each tick asks for the next; the change shows within two ticks.
        EXPECT_TRUE(tavrix::testing::waitUntil(
            [&] { return reader.readWithoutWaiting() == expected; }, std::chrono::seconds(4)))
            << closed;
    }
    logind.kill();
    logind.waitForFinished(20'000);
}

TEST(LogindLidReader, GivesNoAnswerWithoutLogind)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    EXPECT_EQ(LogindLidReader(bus.connect()).read(), std::nullopt);
    LogindLidReader reader(bus.connect());
    EXPECT_EQ(reader.readWithoutWaiting(), std::nullopt);
    EXPECT_EQ(reader.readWithoutWaiting(), std::nullopt);
}

TEST(LogindLidReader, AsksAgainOnceLogindComesToTheBus)
{
    // Without an owner of its name the reader stops asking; the name getting
    // one must bring the answers back.
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    LogindLidReader reader(bus.connect());
    EXPECT_EQ(reader.readWithoutWaiting(), std::nullopt);
    EXPECT_EQ(reader.readWithoutWaiting(), std::nullopt);
    QProcess logind;
    tavrix::testing::dieWithThisProcess(logind);
    logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logind.start(QStringLiteral(TAVRIX_FAKE_LOGIND),
        {QStringLiteral("--address"), bus.address(), QStringLiteral("--lid-closed"), QStringLiteral("true")});
    ASSERT_TRUE(logind.waitForStarted(20'000));
    ASSERT_TRUE(bus.waitForName(QStringLiteral("org.freedesktop.login1")));
    EXPECT_TRUE(tavrix::testing::waitUntil(
        [&] { return reader.readWithoutWaiting() == LidState::clamshellClosed; }, std::chrono::seconds(4)));
    logind.kill();
    logind.waitForFinished(20'000);
}

TEST(SystemContextMonitor, SeesThisProcessOnTheRealMachine)
{
    // This test's own process, named as the monitor names any process.
    const auto cgroup = tavrix::SmallFile::read("/proc/self/cgroup");
    ASSERT_TRUE(cgroup);
    int error = 0;
    const auto exe = tavrix::SmallFile::readLink("/proc/self/exe", error);
    ASSERT_TRUE(exe);
    const std::string expected =
        tavrix::ApplicationIdentity::fromCgroup(*cgroup).value_or(tavrix::ApplicationIdentity::executableName(*exe));

    tavrix::SystemContextMonitor monitor(tavrix::SystemContextMonitor::Sources{});
    const auto snapshot = monitor.currentSnapshot();
    EXPECT_TRUE(snapshot.runningBundleIDs.count(expected)) << expected;
    EXPECT_EQ(snapshot.frontmostBundleID, std::nullopt);
}
