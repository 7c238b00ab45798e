#include "Tavrix/Updates/VersionManifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace tavrix {

namespace {

// An optional text key: absent or null means no value; any other type is an
// error, as for the required keys.
Result<std::optional<QString>, QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return QStringLiteral("The version manifest’s “%1” is not a text.").arg(key);
    return std::optional<QString>(value.toString());
}

} // namespace

Result<VersionManifestResponse, QString> VersionManifestResponse::decode(const QByteArray& body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("The version manifest is not valid JSON (%1 at offset %2).")
            .arg(parseError.errorString())
            .arg(parseError.offset);
    if (!document.isObject())
        return QStringLiteral("The version manifest is not a JSON object.");
    const QJsonObject object = document.object();

    VersionManifestResponse manifest;
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    if (ok.isUndefined())
        return QStringLiteral("The version manifest has no “ok”.");
    if (!ok.isBool())
        return QStringLiteral("The version manifest’s “ok” is not a boolean.");
    manifest.ok = ok.toBool();

    const QJsonValue version = object.value(QStringLiteral("version"));
    if (version.isUndefined())
        return QStringLiteral("The version manifest has no “version”.");
    if (!version.isString())
        return QStringLiteral("The version manifest’s “version” is not a text.");
    manifest.version = version.toString();

    auto downloadUrl = optionalText(object, QStringLiteral("downloadUrl"));
    if (!downloadUrl)
        return downloadUrl.error();
    manifest.downloadUrl = std::move(downloadUrl).value();

    auto notes = optionalText(object, QStringLiteral("notes"));
    if (!notes)
        return notes.error();
    manifest.notes = std::move(notes).value();
    return manifest;
}

} // namespace tavrix
