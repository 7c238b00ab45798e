#include "Tavrix/Presentation/InstallLocation.h"

#include <QDir>
#include <QStringList>

namespace tavrix {

namespace {

// A mount point in mountinfo escapes space, tab, newline and backslash as
// three octal digits.
QString unescapeMountPath(const QString& field)
{
    QString result;
    result.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == u'\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                result.append(QChar(code));
                i += 3;
                continue;
            }
        }
        result.append(field[i]);
    }
    return result;
}

bool isUnder(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

} // namespace

bool InstallLocation::isOnRemovableOrReadOnlyMedia(const QString& path, std::string_view mountInfo)
{
    QString bestMount;
    bool bestReadOnly = false;
    bool found = false;
    const QStringList lines =
        QString::fromUtf8(mountInfo.data(), static_cast<qsizetype>(mountInfo.size())).split(u'\n');
    for (const QString& line : lines) {
        // id parent major:minor root mount-point options ...
        const QStringList fields = line.split(u' ');
        if (fields.size() < 6)
            continue;
        const QString mountPoint = unescapeMountPath(fields[4]);
        if (!isUnder(path, mountPoint))
            continue;
        if (found && mountPoint.size() < bestMount.size())
            continue;
        found = true;
        bestMount = mountPoint;
        bestReadOnly = fields[5].split(u',').contains(QStringLiteral("ro"));
    }
    if (!found)
        return false;
    const bool removable = isUnder(bestMount, QStringLiteral("/media"))
        || isUnder(bestMount, QStringLiteral("/run/media")) || isUnder(bestMount, QStringLiteral("/mnt"));
    return bestReadOnly
        || (removable && bestMount != QStringLiteral("/media") && bestMount != QStringLiteral("/mnt")
            && bestMount != QStringLiteral("/run/media"));
}

InstallLocation::Verdict InstallLocation::judge(
    const std::optional<QString>& appImage, const QString& home, std::string_view mountInfo)
{
    if (!appImage || appImage->isEmpty())
        return Verdict::stay;
    const QString path = QDir::cleanPath(*appImage);
    if (isOnRemovableOrReadOnlyMedia(path, mountInfo))
        return Verdict::onRemovableOrReadOnlyMedia;
    const bool inApplications = path.startsWith(QStringLiteral("/opt/")) || path.startsWith(QStringLiteral("/usr/"))
        || (!home.isEmpty() && path.startsWith(userApplicationsFolder(QDir::cleanPath(home)) + u'/'));
    return inApplications ? Verdict::stay : Verdict::outsideApplications;
}

} // namespace tavrix
