#include "Tavrix/Updates/VersionComparator.h"

#include <algorithm>
#include <limits>

namespace tavrix {

namespace {

qint64 leadingNumber(QStringView piece)
{
    // The run is taken by Unicode's notion of "number", code point by code
    // point (digits outside the Basic Multilingual Plane count too), then read
    // as a plain decimal integer: a run holding digits of another script (or
    // anything that overflows) is unreadable and counts as 0.
    qint64 value = 0;
    bool readable = true;
    bool any = false;
    for (char32_t c : piece.toUcs4()) {
        if (!QChar::isNumber(c))
            break;
        any = true;
        if (!readable)
            continue;
        if (c < U'0' || c > U'9') {
            readable = false;
            continue;
        }
        const int digit = static_cast<int>(c - U'0');
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            readable = false;
        else
            value = value * 10 + digit;
    }
    return any && readable ? value : 0;
}

} // namespace

QList<qint64> VersionComparator::parse(const QString& text)
{
    QList<qint64> values;
    const QString trimmed = text.trimmed();
    for (QStringView piece : QStringView(trimmed).split(u'.', Qt::SkipEmptyParts))
        values.append(leadingNumber(piece));
    return values;
}

bool VersionComparator::isNewer(const QString& candidate, const QString& current)
{
    const QList<qint64> a = parse(candidate);
    const QList<qint64> b = parse(current);
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 left = i < a.size() ? a[i] : 0;
        const qint64 right = i < b.size() ? b[i] : 0;
        if (left != right)
            return left > right;
    }
    return false;
}

} // namespace tavrix
