#include "SMCBridge/Policy/JSONCodingError.h"

#include <new>

namespace tavrix {

namespace {

// The deepest nesting of the text, counting brackets outside strings. Runs
// before the parser so that no value deeper than the limit is ever built.
bool nestsDeeperThan(std::string_view text, std::size_t limit) noexcept
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::string JSONCodingError::description() const
{
    std::string message = path.empty() ? std::string("the value") : path;
    switch (kind) {
    case Kind::malformedText:
        return "not valid JSON: " + detail;
    case Kind::documentTooLarge:
        return "the document is larger than " + std::to_string(maximumDocumentBytes) + " bytes";
    case Kind::nestedTooDeeply:
        return "the document nests deeper than " + std::to_string(maximumNestingDepth) + " levels";
    case Kind::missingKey:
        return message + ": missing";
    case Kind::wrongType:
        return message + ": wrong type (" + detail + " expected)";
    case Kind::unknownIdentifier:
        return message + ": not a known identifier";
    case Kind::invalidUUID:
        return message + ": not a UUID";
    case Kind::nonFiniteNumber:
        return message + ": not a finite number";
    case Kind::invalidText:
        return message + ": text is not valid UTF-8";
    }
    return message;
}

JSONResult<nlohmann::json> parseJSONText(std::string_view text)
{
    if (text.size() > maximumDocumentBytes)
        return JSONCodingError{JSONCodingError::Kind::documentTooLarge, {}, {}};
    if (nestsDeeperThan(text, maximumNestingDepth))
        return JSONCodingError{JSONCodingError::Kind::nestedTooDeeply, {}, {}};
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        return JSONCodingError{JSONCodingError::Kind::malformedText, {}, error.what()};
    } catch (const std::bad_alloc&) {
        return JSONCodingError{JSONCodingError::Kind::documentTooLarge, {}, {}};
    }
}

JSONResult<std::string> serializeJSON(const nlohmann::json& value)
{
    try {
        return value.dump();
    } catch (const nlohmann::json::type_error&) {
        // The only type error dump() raises is a string that is not UTF-8.
        return JSONCodingError{JSONCodingError::Kind::invalidText, {}, {}};
    }
}

} // namespace tavrix
