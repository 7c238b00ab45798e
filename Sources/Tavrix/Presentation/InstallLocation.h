#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace tavrix {

/// Whether the application runs from a place where it should not stay. The
/// counterpart of an application bundle here is an AppImage ($APPIMAGE):
/// it belongs in /opt/, /usr/ or ~/Applications/; one on removable or
/// read-only media stands for a quarantined copy run from where it was
/// downloaded. A bare executable is never questioned.
struct InstallLocation {
    enum class Verdict {
        stay,
        outsideApplications,
        onRemovableOrReadOnlyMedia
    };

    static constexpr const char* alertMessage = "Move Tavrix to Applications";
    static constexpr const char* alertInformativeText =
        "Tavrix works best from your Applications folder. Running directly from Downloads or a disk image can prevent "
        "macOS from approving the fan-control helper.";
    static constexpr const char* openButton = "Open Applications Folder";
    static constexpr const char* continueButton = "Continue Anyway";

    /// `appImage`: the AppImage's path, absent when not running from one;
    /// `home`: the user's home folder; `mountInfo`: /proc/self/mountinfo.
    static Verdict judge(const std::optional<QString>& appImage, const QString& home, std::string_view mountInfo);

    /// Whether `path` lies on a mount that is read-only or under /media/,
    /// /run/media/ or /mnt/, by the longest matching mount point.
    static bool isOnRemovableOrReadOnlyMedia(const QString& path, std::string_view mountInfo);

    /// The user's Applications folder, ~/Applications.
    static QString userApplicationsFolder(const QString& home) { return home + QStringLiteral("/Applications"); }
};

} // namespace tavrix
