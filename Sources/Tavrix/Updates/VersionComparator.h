#pragma once

#include <QList>
#include <QString>

namespace tavrix {

/// Compares dotted version texts ("1.2.0", "1.10", "2.0.1-beta") piece by
/// piece as numbers.
struct VersionComparator {
    /// The numeric pieces of a version: blanks and line ends around the text
    /// are ignored, empty pieces are dropped, and each piece counts by its
    /// leading run of digits (0 when there is none or it cannot be read as an
    /// integer, such as an overflow or digits of another script).
    static QList<qint64> parse(const QString& text);

    /// Whether `candidate` is a later version than `current`; a missing
    /// piece counts as 0, so 1.2.0 is not newer than 1.2.
    static bool isNewer(const QString& candidate, const QString& current);
};

} // namespace tavrix
