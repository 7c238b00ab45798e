#include "Tavrix/Updates/UpdateChecker.h"

#include "Tavrix/Platform/AppBuildSettings.h"
#include "Tavrix/Updates/VersionComparator.h"
#include "Tavrix/Updates/VersionManifest.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace tavrix {

namespace {

const QString alertFailedTitle = QStringLiteral("Update Check Failed");
constexpr const char* tooLargeProperty = "tavrixManifestTooLarge";

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString transportDescription(const QNetworkReply& reply)
{
    // The transfer time-out is the only thing that cancels a check, and
    // Qt reports it as a plain cancellation.
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        return QStringLiteral("The request timed out.");
    return reply.errorString();
}

// A download address from the manifest is opened in the browser when the
// user accepts, so only a well-formed HTTPS address is taken; anything else
// (another scheme, a relative or broken text) offers the default page.
std::optional<QUrl> acceptableDownloadURL(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

UpdateChecker::Endpoint UpdateChecker::defaultEndpoint()
{
    const QString host = fromView(appBuildSettings::serviceHost);
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(host);
    return Endpoint{host, base, std::chrono::milliseconds(10'000)};
}

QString UpdateChecker::applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

UpdateChecker::UpdateChecker(QObject* parent)
    : UpdateChecker(defaultEndpoint(), applicationVersion(), parent)
{ }

UpdateChecker::UpdateChecker(Endpoint endpoint, QString currentVersion, QObject* parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_currentVersion(std::move(currentVersion))
{
    // Nothing may come from a cache: the answer must be today's.
    m_network.setCache(nullptr);
}

UpdateChecker::~UpdateChecker() = default;

QUrl UpdateChecker::versionEndpoint() const
{
    QUrl url = m_endpoint.baseAddress;
    url.setPath(QStringLiteral("/api/version"));
    return url;
}

QUrl UpdateChecker::defaultDownloadURL() const
{
    QUrl url = m_endpoint.baseAddress;
    url.setPath(QStringLiteral("/download"));
    return url;
}

void UpdateChecker::checkForUpdates(bool presentAlert)
{
    setStatus(UpdateCheckStatus::checking());

    QNetworkRequest request(versionEndpoint());
    request.setTransferTimeout(static_cast<int>(m_endpoint.timeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = m_network.get(request);

    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumManifestBytes) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, presentAlert] {
        reply->deleteLater();
        finish(reply, presentAlert);
    });
}

void UpdateChecker::finish(QNetworkReply* reply, bool presentAlert)
{
    const QVariant statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool tooLarge = reply->property(tooLargeProperty).toBool();

    // A refusal by the server (a 304 or a 500) is not a transport failure,
    // even though Qt reports most of them as errors too.
    if (statusCode.isValid() && !tooLarge) {
        const int code = statusCode.toInt();
        if (code < 200 || code > 299) {
            const QString& host = m_endpoint.serviceHost;
            conclude(UpdateCheckStatus::failed(QStringLiteral("Could not reach %1 to check for updates.").arg(host)),
                presentAlert,
                UpdateAlert{alertFailedTitle, QStringLiteral("Could not reach %1. Please try again later.").arg(host),
                    std::nullopt});
            return;
        }
    }

    QString failure;
    if (tooLarge)
        failure = QStringLiteral("The version manifest is larger than %1 bytes.").arg(maximumManifestBytes);
    else if (reply->error() != QNetworkReply::NoError)
        failure = transportDescription(*reply);

    std::optional<VersionManifestResponse> manifest;
    if (failure.isEmpty()) {
        auto decoded = VersionManifestResponse::decode(reply->readAll());
        if (decoded)
            manifest = std::move(decoded).value();
        else
            failure = decoded.error();
    }
    if (!manifest) {
        conclude(UpdateCheckStatus::failed(QStringLiteral("Update check failed: ") + failure), presentAlert,
            UpdateAlert{alertFailedTitle, failure, std::nullopt});
        return;
    }

    const QUrl downloadURL = acceptableDownloadURL(manifest->downloadUrl).value_or(defaultDownloadURL());
    if (VersionComparator::isNewer(manifest->version, m_currentVersion)) {
        QString message = QStringLiteral("You are currently running Tavrix %1.").arg(m_currentVersion);
        if (manifest->notes)
            message += QStringLiteral("\n\n") + *manifest->notes;
        conclude(UpdateCheckStatus::updateAvailable(manifest->version, downloadURL, manifest->notes), presentAlert,
            UpdateAlert{QStringLiteral("Tavrix %1 is available").arg(manifest->version), message, downloadURL});
        return;
    }
    conclude(UpdateCheckStatus::upToDate(m_currentVersion), presentAlert,
        UpdateAlert{QStringLiteral("You’re up to date"),
            QStringLiteral("Tavrix %1 is the latest version.").arg(m_currentVersion), std::nullopt});
}

void UpdateChecker::conclude(UpdateCheckStatus status, bool presentAlert, UpdateAlert alert)
{
    setStatus(std::move(status));
    if (presentAlert)
        Q_EMIT alertRequested(alert);
    Q_EMIT checkFinished();
}

void UpdateChecker::setStatus(UpdateCheckStatus status)
{
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

} // namespace tavrix
