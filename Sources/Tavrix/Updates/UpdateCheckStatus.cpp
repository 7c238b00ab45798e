#include "Tavrix/Updates/UpdateCheckStatus.h"

#include <utility>

namespace tavrix {

UpdateCheckStatus UpdateCheckStatus::upToDate(QString currentVersion)
{
    UpdateCheckStatus status(Kind::upToDate);
    status.m_version = std::move(currentVersion);
    return status;
}

UpdateCheckStatus UpdateCheckStatus::updateAvailable(
    QString latestVersion, QUrl downloadURL, std::optional<QString> notes)
{
    UpdateCheckStatus status(Kind::updateAvailable);
    status.m_version = std::move(latestVersion);
    status.m_downloadURL = std::move(downloadURL);
    status.m_notes = std::move(notes);
    return status;
}

UpdateCheckStatus UpdateCheckStatus::failed(QString message)
{
    UpdateCheckStatus status(Kind::failed);
    status.m_message = std::move(message);
    return status;
}

} // namespace tavrix
