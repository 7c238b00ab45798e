#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavrix {

/// An application as the desktop knows it: a desktop entry file, read
/// with GIO. Its identifier is the desktop-file id, which is also what the
/// context monitor reports for the application once a desktop launches it.
struct DesktopEntry {
    QString identifier;  ///< the file name without ".desktop"
    QString displayName; ///< the entry's localised Name, else the file name without its extension

    /// The entry at `path`; absent when it cannot be read as an application
    /// entry or its file name gives no id.
    static std::optional<DesktopEntry> read(const QString& path);

    /// Where the picker looks: the system's entries, the user's own and the
    /// Flatpak exports, in that order.
    static QStringList applicationFolders(const QString& homePath);

    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

} // namespace tavrix
