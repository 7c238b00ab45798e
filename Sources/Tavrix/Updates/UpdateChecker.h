#pragma once

#include "Tavrix/Updates/UpdateCheckStatus.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkReply;

namespace tavrix {

/// Asks the maker's web service for the latest published version, on request
/// only, and reports the result as `status` and, when asked, as an alert for
/// the interface to show. Lives on the main thread.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    /// Where the checker sends its request, and the host its texts name.
    struct Endpoint {
        /// The service's host name as people know it ("Could not reach …").
        QString serviceHost;
        /// Where "/api/version" and "/download" are found; "https://" and the
        /// host, except in tests, which point it at a local server.
        QUrl baseAddress;
        std::chrono::milliseconds timeout{10'000};
    };

    /// The maker's web service from the build setting, over HTTPS, with the
    /// 10-second time-out.
    static Endpoint defaultEndpoint();

    /// The running application's version, or "1.0.0" when it has none.
    static QString applicationVersion();

    /// Manifests larger than this are refused instead of read.
    static constexpr qint64 maximumManifestBytes = 1 << 20;

    explicit UpdateChecker(QObject* parent = nullptr);
    UpdateChecker(Endpoint endpoint, QString currentVersion, QObject* parent = nullptr);
    ~UpdateChecker() override;

    const UpdateCheckStatus& status() const { return m_status; }
    const QString& currentVersion() const { return m_currentVersion; }
    QUrl versionEndpoint() const;
    QUrl defaultDownloadURL() const;

    /// Starts a check: `status` becomes `checking` at once and holds the
    /// result when `checkFinished` is emitted; with `presentAlert`,
    /// `alertRequested` comes just before that. Checks may overlap; the last
    /// to finish sets `status`.
    void checkForUpdates(bool presentAlert);

Q_SIGNALS:
    void statusChanged();
    void alertRequested(const tavrix::UpdateAlert& alert);
    void checkFinished();

private:
    void finish(QNetworkReply* reply, bool presentAlert);
    void conclude(UpdateCheckStatus status, bool presentAlert, UpdateAlert alert);
    void setStatus(UpdateCheckStatus status);

    Endpoint m_endpoint;
    QString m_currentVersion;
    QNetworkAccessManager m_network;
    UpdateCheckStatus m_status = UpdateCheckStatus::idle();
};

} // namespace tavrix
