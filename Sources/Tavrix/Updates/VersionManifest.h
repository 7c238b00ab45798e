#pragma once

#include "SMCBridge/Common/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavrix {

/// The document the maker's web service answers at "/api/version":
/// {"ok": bool, "version": text, "downloadUrl"?: text, "notes"?: text}.
/// Other keys are ignored; a missing required key, or any known key of the
/// wrong type, makes the whole document unreadable.
struct VersionManifestResponse {
    bool ok = false;
    QString version;
    std::optional<QString> downloadUrl;
    std::optional<QString> notes;

    friend bool operator==(const VersionManifestResponse&, const VersionManifestResponse&) = default;

    /// The manifest in `body`, or a readable description of what is wrong
    /// with it.
    static Result<VersionManifestResponse, QString> decode(const QByteArray& body);
};

} // namespace tavrix
