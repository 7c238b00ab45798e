// The update manifest from a hostile server. Properties: a decoded manifest
// decodes the same again from its own re-encoding, and versions compare as
// an order (never both newer than each other, never newer than themselves).
#include "Tavrix/Updates/VersionComparator.h"
#include "Tavrix/Updates/VersionManifest.h"

#include "FuzzSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto manifest = VersionManifestResponse::decode(body);
    if (!manifest)
        return 0;
    QJsonObject object{{QStringLiteral("ok"), manifest->ok}, {QStringLiteral("version"), manifest->version}};
    if (manifest->downloadUrl)
        object.insert(QStringLiteral("downloadUrl"), *manifest->downloadUrl);
    if (manifest->notes)
        object.insert(QStringLiteral("notes"), *manifest->notes);
    auto again = VersionManifestResponse::decode(QJsonDocument(object).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(again && *again == *manifest);

    const QString current = QStringLiteral("1.0.1");
    FUZZ_CHECK(!VersionComparator::isNewer(manifest->version, manifest->version));
    FUZZ_CHECK(!(VersionComparator::isNewer(manifest->version, current)
        && VersionComparator::isNewer(current, manifest->version)));
    return 0;
}
