#include "Tavrix/Platform/DesktopEntry.h"

#include <QFileInfo>

#include <gio/gdesktopappinfo.h>

#include <memory>

namespace tavrix {

std::optional<DesktopEntry> DesktopEntry::read(const QString& path)
{
    const QFileInfo file(path);
    const QString fileName = file.fileName();
    if (!fileName.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    const QString identifier = fileName.chopped(8);
    if (identifier.isEmpty())
        return std::nullopt;

    const QByteArray encoded = QFile::encodeName(path);
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
        g_desktop_app_info_new_from_filename(encoded.constData()), &g_object_unref);
    if (!info)
        return std::nullopt;
    const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
    QString displayName = name ? QString::fromUtf8(name).trimmed() : QString();
    if (displayName.isEmpty())
        displayName = file.completeBaseName();
    return DesktopEntry{identifier, displayName};
}

QStringList DesktopEntry::applicationFolders(const QString& homePath)
{
    return {QStringLiteral("/usr/share/applications"), homePath + QStringLiteral("/.local/share/applications"),
        QStringLiteral("/var/lib/flatpak/exports/share/applications"),
        homePath + QStringLiteral("/.local/share/flatpak/exports/share/applications")};
}

} // namespace tavrix
