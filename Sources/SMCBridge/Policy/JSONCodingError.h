#pragma once

/// @file
/// Why a stored JSON value could not be read or written, and the text
/// boundary of the JSON forms.

#include "SMCBridge/Common/Result.h"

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
        nestedTooDeeply,   ///< arrays and objects nest deeper than `maximumNestingDepth`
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

/// The deepest nesting of arrays and objects `parseJSONText` accepts. The
/// stored forms nest four levels; copying, comparing or writing a JSON value
/// recurses once per level, so a hostile document must not get that far.
inline constexpr std::size_t maximumNestingDepth = 64;

/// Parses UTF-8 JSON text. Never throws: syntax errors, invalid UTF-8,
/// overflowing numbers, oversized text and too deep nesting come back as
/// errors.
JSONResult<nlohmann::json> parseJSONText(std::string_view text);

/// Compact UTF-8 text of a JSON value. Never throws: a string that is not
/// valid UTF-8 comes back as `invalidText`.
JSONResult<std::string> serializeJSON(const nlohmann::json& value);

} // namespace tavrix
