#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace tavrix {

/// Where an update check stands; two statuses are equal when they are the
/// same case with equal values.
class UpdateCheckStatus {
public:
    enum class Kind : std::uint8_t {
        upToDate,
        updateAvailable,
        failed,
        idle,
        checking
    };

    static UpdateCheckStatus upToDate(QString currentVersion);
    static UpdateCheckStatus updateAvailable(QString latestVersion, QUrl downloadURL, std::optional<QString> notes);
    static UpdateCheckStatus failed(QString message);
    static UpdateCheckStatus idle() { return UpdateCheckStatus(Kind::idle); }
    static UpdateCheckStatus checking() { return UpdateCheckStatus(Kind::checking); }

    Kind kind() const { return m_kind; }
    /// `upToDate`: the running version; `updateAvailable`: the latest one.
    const QString& version() const { return m_version; }
    const QUrl& downloadURL() const { return m_downloadURL; }
    const std::optional<QString>& notes() const { return m_notes; }
    /// `failed`: the message to show.
    const QString& message() const { return m_message; }

    friend bool operator==(const UpdateCheckStatus&, const UpdateCheckStatus&) = default;

private:
    explicit UpdateCheckStatus(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind;
    QString m_version;
    QUrl m_downloadURL;
    std::optional<QString> m_notes;
    QString m_message;
};

/// An alert the interface shows for a check that asked for one: the title,
/// the informative message and, when it offers "Download Update", the page
/// to open.
struct UpdateAlert {
    QString title;
    QString message;
    std::optional<QUrl> downloadURL;

    friend bool operator==(const UpdateAlert&, const UpdateAlert&) = default;
};

} // namespace tavrix
