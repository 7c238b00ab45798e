#pragma once

/// @file
/// Why a stored JSON value could not be read or written, and the text
/// boundary of the JSON forms.

#include "SMCBridge/Result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

/// A value that could not be read from JSON, or written to it. Reading fails
/// as a whole: nothing is defaulted or repaired field by field.
struct JSONCodingError {
    enum class Kind : std::uint8_t {
        malformedText,     ///< the text is not JSON (syntax, invalid UTF-8, number overflow)
        documentTooLarge,  ///< the text exceeds `maximumDocumentBytes`
        missingKey,        ///< a required key is absent
        wrongType,         ///< a value has the wrong JSON type
        unknownIdentifier, ///< a preset or sensor identifier names nothing known
        invalidUUID,       ///< an id is not UUID text
        nonFiniteNumber,   ///< a number is infinite or not a number (never valid JSON)
        invalidText,       ///< a string to be written is not valid UTF-8
    };

    Kind kind;
    /// Where in the value, e.g. "appRules[2].id"; empty for the whole document.
    std::string path;
    /// What the parser said, for `malformedText`; otherwise empty.
    std::string detail;

    /// A readable message, e.g. "appRules[2].id: not a UUID".
    std::string description() const;

    friend bool operator==(const JSONCodingError&, const JSONCodingError&) = default;
};

template <class T>
using JSONResult = Result<T, JSONCodingError>;

/// The largest document `parseJSONText` reads. Stored curves and rules take a
/// few kilobytes; anything near this is damaged or hostile.
inline constexpr std::size_t maximumDocumentBytes = 4 * 1024 * 1024;

/// Parses UTF-8 JSON text. Never throws: syntax errors, invalid UTF-8,
/// overflowing numbers and oversized text come back as errors. Nesting depth
/// is not limited by the parser's stack.
JSONResult<nlohmann::json> parseJSONText(std::string_view text);

/// Compact UTF-8 text of a JSON value. Never throws: a string that is not
/// valid UTF-8 comes back as `invalidText`.
JSONResult<std::string> serializeJSON(const nlohmann::json& value);

} // namespace tavrix
