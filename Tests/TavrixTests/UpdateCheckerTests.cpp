#include "Tavrix/Updates/UpdateChecker.h"
#include "Tavrix/Updates/VersionManifest.h"

#include "LocalHttpServer.h"
#include "Support/EventLoopWait.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using tavrix::UpdateAlert;
using tavrix::UpdateChecker;
using tavrix::UpdateCheckStatus;
using tavrix::testing::LocalHttpServer;
using tavrix::testing::waitUntil;

namespace {

const QString host = QStringLiteral("tavrix.app");

// Runs one check against `base` as version 1.0.1 and records what the
// interface would see.
struct CheckRun {
    explicit CheckRun(const QUrl& base, std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : checker(UpdateChecker::Endpoint{host, base, timeout}, QStringLiteral("1.0.1"))
    {
        QObject::connect(&checker, &UpdateChecker::statusChanged, [this] { statuses.push_back(checker.status()); });
        QObject::connect(
            &checker, &UpdateChecker::alertRequested, [this](const UpdateAlert& a) { alerts.push_back(a); });
        QObject::connect(&checker, &UpdateChecker::checkFinished, [this] { ++finished; });
    }

    bool run(bool presentAlert)
    {
        const int before = finished;
        checker.checkForUpdates(presentAlert);
        return waitUntil([&] { return finished > before; });
    }

    UpdateChecker checker;
    std::vector<UpdateCheckStatus> statuses;
    std::vector<UpdateAlert> alerts;
    int finished = 0;
};

QUrl defaultDownload(const LocalHttpServer& server)
{
    QUrl url = server.baseAddress();
    url.setPath(QStringLiteral("/download"));
    return url;
}

} // namespace

TEST(UpdateChecker, DefaultEndpointIsTheServiceHostOverHttps)
{
    UpdateChecker checker;
    EXPECT_EQ(checker.versionEndpoint(), QUrl(QStringLiteral("https://tavrix.app/api/version")));
    EXPECT_EQ(checker.defaultDownloadURL(), QUrl(QStringLiteral("https://tavrix.app/download")));
    EXPECT_EQ(UpdateChecker::defaultEndpoint().timeout, std::chrono::seconds(10));
    EXPECT_EQ(checker.status(), UpdateCheckStatus::idle());
}

TEST(UpdateChecker, CurrentVersionFallsBackWhenTheApplicationHasNone)
{
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(UpdateChecker::applicationVersion(), QStringLiteral("1.0.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3.4"));
    EXPECT_EQ(UpdateChecker().currentVersion(), QStringLiteral("2.3.4"));
    QCoreApplication::setApplicationVersion(saved);
}

TEST(UpdateChecker, ReportsTheAnswerOfTheService)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QUrl page(QStringLiteral("https://downloads.example.org/tavrix-1.2.0.tar.gz"));

    const struct {
        const char* name;
        int httpStatus;
        QByteArray body;
        UpdateCheckStatus status;
        UpdateAlert alert;
    } cases[] = {
        {"newer with notes", 200,
            R"({"ok":true,"version":"1.2.0","downloadUrl":"https://downloads.example.org/tavrix-1.2.0.tar.gz","notes":"Quieter fans.","extra":[1]})",
            UpdateCheckStatus::updateAvailable("1.2.0", page, QStringLiteral("Quieter fans.")),
            {"Tavrix 1.2.0 is available", "You are currently running Tavrix 1.0.1.\n\nQuieter fans.", page}},
        {"ok false still counts", 200, R"({"ok":false,"version":"1.0.2"})",
            UpdateCheckStatus::updateAvailable("1.0.2", defaultDownload(server), std::nullopt),
            {"Tavrix 1.0.2 is available", "You are currently running Tavrix 1.0.1.", defaultDownload(server)}},
        {"empty notes end in two line breaks", 200, R"({"ok":true,"version":"2","notes":""})",
            UpdateCheckStatus::updateAvailable("2", defaultDownload(server), QString()),
            {"Tavrix 2 is available", "You are currently running Tavrix 1.0.1.\n\n", defaultDownload(server)}},
        {"malformed download address", 200, R"({"ok":true,"version":"1.1","downloadUrl":"ht tp://::broken"})",
            UpdateCheckStatus::updateAvailable("1.1", defaultDownload(server), std::nullopt),
            {"Tavrix 1.1 is available", "You are currently running Tavrix 1.0.1.", defaultDownload(server)}},
        {"download address that is not https", 200, R"({"ok":true,"version":"1.1","downloadUrl":"file:///etc/passwd"})",
            UpdateCheckStatus::updateAvailable("1.1", defaultDownload(server), std::nullopt),
            {"Tavrix 1.1 is available", "You are currently running Tavrix 1.0.1.", defaultDownload(server)}},
        {"same version", 200, R"({"ok":true,"version":"1.0.1","notes":"ignored"})",
            UpdateCheckStatus::upToDate("1.0.1"),
            {"You’re up to date", "Tavrix 1.0.1 is the latest version.", std::nullopt}},
        {"older version", 200, R"({"ok":true,"version":"1.0"})", UpdateCheckStatus::upToDate("1.0.1"),
            {"You’re up to date", "Tavrix 1.0.1 is the latest version.", std::nullopt}},
        {"not modified", 304, R"({"ok":true,"version":"9"})",
            UpdateCheckStatus::failed("Could not reach tavrix.app to check for updates."),
            {"Update Check Failed", "Could not reach tavrix.app. Please try again later.", std::nullopt}},
        {"server error with a readable body", 500, R"({"ok":true,"version":"9"})",
            UpdateCheckStatus::failed("Could not reach tavrix.app to check for updates."),
            {"Update Check Failed", "Could not reach tavrix.app. Please try again later.", std::nullopt}},
        {"missing version", 200, R"({"ok":true})",
            UpdateCheckStatus::failed("Update check failed: The version manifest has no “version”."),
            {"Update Check Failed", "The version manifest has no “version”.", std::nullopt}},
        {"version of the wrong type", 200, R"({"ok":true,"version":1.2})",
            UpdateCheckStatus::failed("Update check failed: The version manifest’s “version” is not a text."),
            {"Update Check Failed", "The version manifest’s “version” is not a text.", std::nullopt}},
        {"notes of the wrong type", 200, R"({"ok":true,"version":"1.2","notes":7})",
            UpdateCheckStatus::failed("Update check failed: The version manifest’s “notes” is not a text."),
            {"Update Check Failed", "The version manifest’s “notes” is not a text.", std::nullopt}},
        {"missing ok", 200, R"({"version":"1.2"})",
            UpdateCheckStatus::failed("Update check failed: The version manifest has no “ok”."),
            {"Update Check Failed", "The version manifest has no “ok”.", std::nullopt}},
        {"an array", 200, R"([1,2])",
            UpdateCheckStatus::failed("Update check failed: The version manifest is not a JSON object."),
            {"Update Check Failed", "The version manifest is not a JSON object.", std::nullopt}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond(c.httpStatus, c.body);
        CheckRun run(server.baseAddress());
        ASSERT_TRUE(run.run(true));
        EXPECT_EQ(run.checker.status(), c.status);
        ASSERT_EQ(run.statuses.size(), 2U);
        EXPECT_EQ(run.statuses.front(), UpdateCheckStatus::checking());
        ASSERT_EQ(run.alerts.size(), 1U);
        EXPECT_EQ(run.alerts.front().title.toStdString(), c.alert.title.toStdString());
        EXPECT_EQ(run.alerts.front().message.toStdString(), c.alert.message.toStdString());
        EXPECT_EQ(run.alerts.front().downloadURL, c.alert.downloadURL);
    }
}

TEST(UpdateChecker, SendsOnePlainGetAndNoAlertUnlessAsked)
{
    LocalHttpServer server;
    server.respond(200, R"({"ok":true,"version":"1.0.1"})");
    CheckRun run(server.baseAddress());
    ASSERT_TRUE(run.run(false));
    EXPECT_TRUE(run.alerts.empty());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().front().startsWith("GET /api/version HTTP/1.1\r\n"))
        << server.requests().front().toStdString();

    // A second check goes to the network again instead of a cache.
    ASSERT_TRUE(run.run(false));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(run.checker.status(), UpdateCheckStatus::upToDate("1.0.1"));
}

TEST(UpdateChecker, TransportFailuresCarryTheirDescription)
{
    // A port that was just free: nothing listens there any more.
    QUrl closed;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    }
    CheckRun refused(closed);
    ASSERT_TRUE(refused.run(true));
    ASSERT_EQ(refused.checker.status().kind(), UpdateCheckStatus::Kind::failed);
    EXPECT_TRUE(
        refused.checker.status().message().startsWith(QStringLiteral("Update check failed: Connection refused")))
        << refused.checker.status().message().toStdString();
    ASSERT_EQ(refused.alerts.size(), 1U);
    EXPECT_EQ(refused.alerts.front().title, QStringLiteral("Update Check Failed"));
    EXPECT_EQ(
        QStringLiteral("Update check failed: ") + refused.alerts.front().message, refused.checker.status().message());

    LocalHttpServer silent;
    silent.stayQuiet();
    CheckRun timedOut(silent.baseAddress(), std::chrono::milliseconds(300));
    ASSERT_TRUE(timedOut.run(true));
    EXPECT_EQ(timedOut.checker.status(),
        UpdateCheckStatus::failed(QStringLiteral("Update check failed: The request timed out.")));

    // An answer whose body the connection cuts short failed in transport.
    LocalHttpServer cut;
    cut.respond(200, R"({"ok":true,"version":"1.0.1"})");
    cut.cutBodyShort();
    CheckRun broken(cut.baseAddress());
    ASSERT_TRUE(broken.run(false));
    ASSERT_EQ(broken.checker.status().kind(), UpdateCheckStatus::Kind::failed);
    EXPECT_TRUE(broken.checker.status().message().startsWith(QStringLiteral("Update check failed: ")))
        << broken.checker.status().message().toStdString();
}

TEST(UpdateChecker, RefusesAnOversizedManifest)
{
    LocalHttpServer server;
    QByteArray huge = R"({"ok":true,"version":"9","notes":")";
    huge += QByteArray(UpdateChecker::maximumManifestBytes + 10, 'x');
    huge += R"("})";
    server.respond(200, huge);
    CheckRun run(server.baseAddress());
    ASSERT_TRUE(run.run(false));
    EXPECT_EQ(run.checker.status(),
        UpdateCheckStatus::failed(
            QStringLiteral("Update check failed: The version manifest is larger than 1048576 bytes.")));
}

TEST(VersionManifest, NullOptionalKeysCountAsAbsent)
{
    auto manifest =
        tavrix::VersionManifestResponse::decode(R"({"ok":true,"version":"1","downloadUrl":null,"notes":null})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->downloadUrl, std::nullopt);
    EXPECT_EQ(manifest->notes, std::nullopt);
    EXPECT_FALSE(tavrix::VersionManifestResponse::decode("{\"ok\":true,\"version\":\"1\""));
}
