// Hostile stored values: truncated, mutated and retyped documents must come
// back as a value or an error, never as a crash, an exception or a leak (the
// sanitizer build checks the last two kinds of fault).

#include "SMCBridge/Policy/ThermalPolicyJSON.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using json = nlohmann::json;

struct Outcome {
    int parsed = 0;
    int decoded = 0;
};

// Runs every reader over one text. A value that decodes must survive
// another round through text unchanged.
void readAll(std::string_view text, Outcome& outcome)
{
    auto document = parseJSONText(text);
    if (!document)
        return;
    ++outcome.parsed;
    if (auto config = decodeAutoSwitchConfig(*document)) {
        ++outcome.decoded;
        auto again = serializeJSON(encodeJSON(*config).value());
        ASSERT_TRUE(again);
        EXPECT_EQ(decodeAutoSwitchConfig(parseJSONText(*again).value()).value(), *config);
    }
    if (auto table = decodeStoredCurveTable(*document)) {
        ++outcome.decoded;
        for (const auto& [key, curve] : *table) {
            auto again = serializeJSON(encodeJSON(curve).value());
            ASSERT_TRUE(again);
            EXPECT_EQ(decodeFanCurveProfile(parseJSONText(*again).value()).value(), curve) << key;
        }
    }
    if (document->is_object()) {
        (void)decodeFanCurveProfile(*document);
        (void)decodeCurvePoint(*document);
        (void)decodeAppRule(*document);
    }
}

std::vector<std::string> seedDocuments()
{
    return {
        serializeJSON(encodeJSON(AutoSwitchConfig::applicationDefault()).value()).value(),
        serializeJSON(encodeJSON(FanCurveProfile::defaultPresets()).value()).value(),
    };
}

TEST(ThermalPolicyJSONFuzzTest, EveryTruncationIsRefusedCleanly)
{
    for (const std::string& seed : seedDocuments()) {
        Outcome outcome;
        for (std::size_t length = 0; length < seed.size(); ++length)
            EXPECT_NO_THROW(readAll(std::string_view(seed).substr(0, length), outcome));
        // No proper prefix of an object is JSON.
        EXPECT_EQ(outcome.parsed, 0);
    }
}

TEST(ThermalPolicyJSONFuzzTest, RandomByteMutations)
{
    std::mt19937 random(31122026);
    static constexpr char symbols[] = "{}[]\":,0123456789.eE+-truefalsn \\/u\x00\x7F\x80\xC3\xFF-ABCDEF";
    const std::string alphabet(symbols, sizeof symbols - 1); // keeps the NUL
    for (const std::string& seed : seedDocuments()) {
        Outcome outcome;
        for (int round = 0; round < 4000; ++round) {
            std::string text = seed;
            const auto edits = 1 + random() % 4;
            for (unsigned e = 0; e < edits && !text.empty(); ++e) {
                const std::size_t at = random() % text.size();
                const char c = alphabet[random() % alphabet.size()];
                switch (random() % 4) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                case 2:
                    text.erase(at, 1 + random() % 8);
                    break;
                default:
                    text[at] = static_cast<char>(text[at] ^ (1 << (random() % 8)));
                    break;
                }
            }
            EXPECT_NO_THROW(readAll(text, outcome));
        }
        // The mutations must reach the decoders, not just the parser.
        EXPECT_GT(outcome.parsed, 100);
        EXPECT_GT(outcome.decoded, 10);
    }
}

void collectPointers(const json& value, const json::json_pointer& at, std::vector<json::json_pointer>& out)
{
    out.push_back(at);
    if (value.is_object()) {
        for (const auto& [key, child] : value.items())
            collectPointers(child, at / key, out);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            collectPointers(value[i], at / i, out);
    }
}

bool sameKind(const json& a, const json& b)
{
    if (a.is_number() && b.is_number())
        return true;
    return a.type() == b.type();
}

TEST(ThermalPolicyJSONFuzzTest, RetypingOrRemovingAnyMemberIsRefused)
{
    const json replacements[] = {
        nullptr,
        true,
        0,
        -1.5,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        "",
        "auto",
        json::array(),
        json::object(),
        json::array({json::object()}),
        json::parse(std::string(200, '[') + std::string(200, ']')),
    };
    const auto documents = seedDocuments();
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const json original = json::parse(documents[d]);
        auto decodes = [d](const json& document) {
            return d == 0 ? bool(decodeAutoSwitchConfig(document)) : bool(decodeStoredCurveTable(document));
        };
        ASSERT_TRUE(decodes(original));
        std::vector<json::json_pointer> pointers;
        collectPointers(original, json::json_pointer(), pointers);
        for (const auto& at : pointers) {
            if (at.empty())
                continue;
            const json& node = original.at(at);
            const bool inObject = original.at(at.parent_pointer()).is_object();
            // Every listed key is required; the curve table's own keys are
            // the reader's business.
            const bool tableKey = d == 1 && at.parent_pointer().empty();
            if (inObject && !tableKey) {
                json removed = original;
                removed.at(at.parent_pointer()).erase(at.back());
                bool result = true;
                EXPECT_NO_THROW(result = decodes(removed));
                EXPECT_FALSE(result) << "removed " << at.to_string();
            }
            for (const json& replacement : replacements) {
                json changed = original;
                changed.at(at) = replacement;
                bool result = true;
                EXPECT_NO_THROW(result = decodes(changed));
                // Strings other than names and finite numbers where numbers
                // belong may be fine; any other change of type is not.
                const bool finite = !replacement.is_number_float() || std::isfinite(replacement.get<double>());
                if (!sameKind(node, replacement) || !finite) {
                    EXPECT_FALSE(result) << at.to_string() << " = " << replacement.dump().substr(0, 20);
                }
            }
        }
    }
}

} // namespace
} // namespace tavrix
