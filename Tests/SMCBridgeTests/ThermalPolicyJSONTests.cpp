#include "SMCBridge/Policy/ThermalPolicyJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavrix {
namespace {

using json = nlohmann::json;
using Kind = JSONCodingError::Kind;

constexpr const char* pointID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

json parsed(std::string_view text)
{
    auto value = parseJSONText(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json();
}

// Through text and back, as the settings store does.
template <class T, class Decode>
T throughText(const T& value, Decode decode)
{
    auto encoded = encodeJSON(value);
    EXPECT_TRUE(encoded);
    auto text = serializeJSON(*encoded);
    EXPECT_TRUE(text);
    auto decoded = decode(parsed(*text));
    EXPECT_TRUE(decoded) << (decoded ? std::string() : decoded.error().description());
    return decoded.value();
}

TEST(ThermalPolicyJSONTest, CurvesRoundTripExactly)
{
    for (auto profile : allThermalProfiles) {
        const auto curve = FanCurveProfile::defaultPreset(profile);
        EXPECT_EQ(throughText(curve, decodeFanCurveProfile), curve) << rawValue(profile);
    }
    // Stored as held: out of order, out of range, not round, negative zero.
    const FanCurveProfile odd(ThermalProfile::custom, SensorSource::surface,
        {CurvePoint(UUID::random(), 92.123456789012345, 120), CurvePoint(UUID::random(), 0.1, -5),
            CurvePoint(UUID::random(), -0.0, 1e-300), CurvePoint(UUID::random(), 1.7976931348623157e308, 33.3)},
        0.30000000000000004);
    const auto back = throughText(odd, decodeFanCurveProfile);
    EXPECT_EQ(back, odd);
    EXPECT_TRUE(std::signbit(back.points[2].temperatureCelsius));
    const FanCurveProfile empty(ThermalProfile::auto_, SensorSource::socMax, {}, 0);
    EXPECT_EQ(throughText(empty, decodeFanCurveProfile), empty);
}

TEST(ThermalPolicyJSONTest, ConfigurationRoundTrips)
{
    const auto standard = AutoSwitchConfig::applicationDefault();
    EXPECT_EQ(throughText(standard, decodeAutoSwitchConfig), standard);
    const AutoSwitchConfig edited(false, ThermalProfile::dockedQuiet, ThermalProfile::buildAI, ThermalProfile::lapCool,
        false,
        {AppRule(UUID::random(), "org.gnome.Builder", "Builder \xE2\x80\x94 \xE2\x80\x9C\xE2\x80\xA6\xE2\x80\x9D",
             ThermalProfile::custom, false, true),
            AppRule(UUID::random(), "", "", ThermalProfile::auto_, true, false)});
    EXPECT_EQ(throughText(edited, decodeAutoSwitchConfig), edited);
    const AutoSwitchConfig noRules(true, ThermalProfile::auto_, ThermalProfile::auto_, ThermalProfile::auto_, true, {});
    EXPECT_EQ(throughText(noRules, decodeAutoSwitchConfig), noRules);
}

TEST(ThermalPolicyJSONTest, WrittenForm)
{
    const CurvePoint point(*UUID::fromString(pointID), 45, 12.5);
    EXPECT_EQ(*encodeJSON(point),
        parsed(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","temperatureCelsius":45.0,"fanSpeedPercent":12.5})"));

    const FanCurveProfile curve(ThermalProfile::lapCool, SensorSource::surface, {point}, 70);
    EXPECT_EQ(
        *encodeJSON(curve), parsed(R"({"profile":"lapCool","sensorSource":"surface","softAcousticCeilingPercent":70.0,
        "points":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","temperatureCelsius":45.0,"fanSpeedPercent":12.5}]})"));

    const AppRule rule(*UUID::fromString(pointID), "com.apple.dt.Xcode", "Xcode", ThermalProfile::buildAI, true, false);
    const AutoSwitchConfig config(
        true, ThermalProfile::auto_, ThermalProfile::dockedQuiet, ThermalProfile::custom, false, {rule});
    EXPECT_EQ(*encodeJSON(config), parsed(R"({"isEnabled":true,"batteryProfile":"auto","acPowerProfile":"dockedQuiet",
        "clamshellProfile":"custom","useClamshellRule":false,"appRules":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "bundleIdentifier":"com.apple.dt.Xcode","displayName":"Xcode","targetProfile":"buildAI","isEnabled":true,
        "matchWhenRunningInBackground":false}]})"));
}

TEST(ThermalPolicyJSONTest, ReadsWhatOthersMayWrite)
{
    // Lower-case ids, whole numbers, any key order and extra keys.
    const auto point = decodeCurvePoint(parsed(
        R"({"fanSpeedPercent":20,"note":"x","temperatureCelsius":-3,"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})"));
    ASSERT_TRUE(point);
    EXPECT_EQ(*point, CurvePoint(*UUID::fromString(pointID), -3, 20));

    const auto curve = decodeFanCurveProfile(parsed(R"({"softAcousticCeilingPercent":65,"version":2,"points":[],
        "sensorSource":"socMax","profile":"buildAI","extra":{"deep":[1,2,{"x":null}]}})"));
    ASSERT_TRUE(curve);
    EXPECT_EQ(*curve, FanCurveProfile(ThermalProfile::buildAI, SensorSource::socMax, {}, 65));

    // A 64-bit integer is read as the nearest double.
    const auto big = decodeCurvePoint(parsed(
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","temperatureCelsius":18446744073709551615,"fanSpeedPercent":-9223372036854775808})"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->temperatureCelsius, 18446744073709551615.0);
    EXPECT_EQ(big->fanSpeedPercent, -9223372036854775808.0);
}

TEST(ThermalPolicyJSONTest, RefusesCurvesForEachReason)
{
    const std::string goodPoint =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","temperatureCelsius":40,"fanSpeedPercent":10})";
    auto curveWith = [&](std::string profile, std::string source, std::string points, std::string ceiling) {
        std::string text = "{";
        if (!profile.empty())
            text += R"("profile":)" + profile + ",";
        if (!source.empty())
            text += R"("sensorSource":)" + source + ",";
        if (!points.empty())
            text += R"("points":)" + points + ",";
        if (!ceiling.empty())
            text += R"("softAcousticCeilingPercent":)" + ceiling + ",";
        text += R"("extra":0})";
        return text;
    };
    const std::string good = "[" + goodPoint + "]";
    struct Case {
        std::string text;
        Kind kind;
        std::string path;
    };
    const Case cases[] = {
        {curveWith(R"("lapCool")", R"("surface")", good, ""), Kind::missingKey, "softAcousticCeilingPercent"},
        {curveWith("", R"("surface")", good, "70"), Kind::missingKey, "profile"},
        {curveWith(R"("lapCool")", "", good, "70"), Kind::missingKey, "sensorSource"},
        {curveWith(R"("lapCool")", R"("surface")", "", "70"), Kind::missingKey, "points"},
        {curveWith(R"("Auto")", R"("surface")", good, "70"), Kind::unknownIdentifier, "profile"},
        {curveWith(R"("lapCool")", R"("Surface")", good, "70"), Kind::unknownIdentifier, "sensorSource"},
        {curveWith("0", R"("surface")", good, "70"), Kind::wrongType, "profile"},
        {curveWith(R"("lapCool")", "null", good, "70"), Kind::wrongType, "sensorSource"},
        {curveWith(R"("lapCool")", R"("surface")", "{}", "70"), Kind::wrongType, "points"},
        {curveWith(R"("lapCool")", R"("surface")", good, R"("70")"), Kind::wrongType, "softAcousticCeilingPercent"},
        {curveWith(R"("lapCool")", R"("surface")", good, "true"), Kind::wrongType, "softAcousticCeilingPercent"},
        {curveWith(R"("lapCool")", R"("surface")", "[" + goodPoint + ",7]", "70"), Kind::wrongType, "points[1]"},
        {curveWith(R"("lapCool")", R"("surface")",
             R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","temperatureCelsius":40}])", "70"),
            Kind::missingKey, "points[0].fanSpeedPercent"},
        {curveWith(R"("lapCool")", R"("surface")",
             R"([{"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}","temperatureCelsius":40,"fanSpeedPercent":1}])", "70"),
            Kind::invalidUUID, "points[0].id"},
        {curveWith(R"("lapCool")", R"("surface")", R"([{"id":42,"temperatureCelsius":40,"fanSpeedPercent":1}])", "70"),
            Kind::wrongType, "points[0].id"},
        {curveWith(R"("lapCool")", R"("surface")",
             "[" + goodPoint
                 + R"(,{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","temperatureCelsius":[40],"fanSpeedPercent":1}])",
             "70"),
            Kind::wrongType, "points[1].temperatureCelsius"},
        {"[]", Kind::wrongType, ""},
        {"null", Kind::wrongType, ""},
    };
    for (const Case& c : cases) {
        const auto result = decodeFanCurveProfile(parsed(c.text));
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().kind, c.kind) << c.text << ": " << result.error().description();
        EXPECT_EQ(result.error().path, c.path) << c.text;
    }
}

TEST(ThermalPolicyJSONTest, RefusesConfigurationsForEachReason)
{
    const json good = *encodeJSON(AutoSwitchConfig::applicationDefault());
    struct Case {
        const char* name;
        json document;
        Kind kind;
        std::string path;
    };
    auto without = [&](const char* key) {
        json copy = good;
        copy.erase(key);
        return copy;
    };
    auto with = [&](const json::json_pointer& at, json value) {
        json copy = good;
        copy[at] = std::move(value);
        return copy;
    };
    auto ruleWithout = [&](std::size_t index, const char* key) {
        json copy = good;
        copy["appRules"][index].erase(key);
        return copy;
    };
    const Case cases[] = {
        {"no useClamshellRule", without("useClamshellRule"), Kind::missingKey, "useClamshellRule"},
        {"no isEnabled", without("isEnabled"), Kind::missingKey, "isEnabled"},
        {"no appRules", without("appRules"), Kind::missingKey, "appRules"},
        {"no acPowerProfile", without("acPowerProfile"), Kind::missingKey, "acPowerProfile"},
        {"isEnabled as text", with("/isEnabled"_json_pointer, "true"), Kind::wrongType, "isEnabled"},
        {"isEnabled as number", with("/isEnabled"_json_pointer, 1), Kind::wrongType, "isEnabled"},
        {"unknown battery preset", with("/batteryProfile"_json_pointer, "quiet"), Kind::unknownIdentifier,
            "batteryProfile"},
        {"appRules as object", with("/appRules"_json_pointer, json::object()), Kind::wrongType, "appRules"},
        {"rule as string", with("/appRules/2"_json_pointer, "Blender"), Kind::wrongType, "appRules[2]"},
        {"rule without its flag", ruleWithout(1, "matchWhenRunningInBackground"), Kind::missingKey,
            "appRules[1].matchWhenRunningInBackground"},
        {"rule without its name", ruleWithout(4, "displayName"), Kind::missingKey, "appRules[4].displayName"},
        {"rule with an unknown target", with("/appRules/3/targetProfile"_json_pointer, "Performance"),
            Kind::unknownIdentifier, "appRules[3].targetProfile"},
        {"rule with a bad id", with("/appRules/0/id"_json_pointer, "E621E1F8-C36C-495A-93FC-0C247A3E6E5"),
            Kind::invalidUUID, "appRules[0].id"},
        {"rule with a null bundle", with("/appRules/0/bundleIdentifier"_json_pointer, nullptr), Kind::wrongType,
            "appRules[0].bundleIdentifier"},
        {"not an object", json::array({good}), Kind::wrongType, ""},
    };
    for (const Case& c : cases) {
        const auto result = decodeAutoSwitchConfig(c.document);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().description();
        EXPECT_EQ(result.error().path, c.path) << c.name;
    }
    // A rule on its own reads back as stored, and is refused for the same
    // reasons, with paths inside the rule.
    const auto rule = decodeAppRule(good["appRules"][0]);
    ASSERT_TRUE(rule);
    EXPECT_EQ(*rule, AppRule::defaultRules()[0]);
    auto alone = [&](const char* name, const json& document, std::size_t index, Kind kind, std::string path) {
        const auto result = decodeAppRule(document["appRules"][index]);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind, kind) << name << ": " << result.error().description();
        EXPECT_EQ(result.error().path, path) << name;
    };
    alone("rule without its flag", ruleWithout(1, "matchWhenRunningInBackground"), 1, Kind::missingKey,
        "matchWhenRunningInBackground");
    alone("rule with an unknown target", with("/appRules/3/targetProfile"_json_pointer, "Performance"), 3,
        Kind::unknownIdentifier, "targetProfile");
    alone("rule with a bad id", with("/appRules/0/id"_json_pointer, "E621E1F8-C36C-495A-93FC-0C247A3E6E5"), 0,
        Kind::invalidUUID, "id");
    alone("rule with a null bundle", with("/appRules/0/bundleIdentifier"_json_pointer, nullptr), 0, Kind::wrongType,
        "bundleIdentifier");
    alone("rule as string", with("/appRules/2"_json_pointer, "Blender"), 2, Kind::wrongType, "");
}

TEST(ThermalPolicyJSONTest, NonFiniteNumbersNeitherWrittenNorRead)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    FanCurveProfile curve = FanCurveProfile::defaultPreset(ThermalProfile::custom);
    curve.points[2].fanSpeedPercent = nan;
    auto encoded = encodeJSON(curve);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().kind, Kind::nonFiniteNumber);
    EXPECT_EQ(encoded.error().path, "points[2].fanSpeedPercent");

    FanCurveTable table = FanCurveProfile::defaultPresets();
    table.at(ThermalProfile::buildAI).softAcousticCeilingPercent = -inf;
    auto encodedTable = encodeJSON(table);
    ASSERT_FALSE(encodedTable);
    EXPECT_EQ(encodedTable.error().path, "buildAI.softAcousticCeilingPercent");

    // A document built in memory can hold what JSON text cannot.
    json point = *encodeJSON(FanCurveProfile::defaultPreset(ThermalProfile::custom).points[0]);
    point["temperatureCelsius"] = inf;
    const auto decoded = decodeCurvePoint(point);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, Kind::nonFiniteNumber);
    EXPECT_EQ(decoded.error().path, "temperatureCelsius");

    // Text with an overflowing number is not readable JSON at all.
    for (const char* text : {"1e400", R"({"a":-1e999})", "NaN", "Infinity", "[nan]"}) {
        const auto parsedText = parseJSONText(text);
        ASSERT_FALSE(parsedText) << text;
        EXPECT_EQ(parsedText.error().kind, Kind::malformedText) << text;
    }
}

TEST(ThermalPolicyJSONTest, TextBoundary)
{
    const struct {
        std::string text;
        Kind kind;
    } refused[] = {
        {"", Kind::malformedText},
        {"{", Kind::malformedText},
        {R"({"profile":"lapCool",})", Kind::malformedText},
        {"\"caf\xC3\"", Kind::malformedText}, // truncated UTF-8
        {"{} {}", Kind::malformedText},
        {std::string(maximumDocumentBytes + 1, ' '), Kind::documentTooLarge},
    };
    for (const auto& c : refused) {
        const auto result = parseJSONText(c.text);
        ASSERT_FALSE(result) << c.text.substr(0, 40);
        EXPECT_EQ(result.error().kind, c.kind) << c.text.substr(0, 40);
        EXPECT_FALSE(result.error().description().empty());
    }

    // Nesting is limited before anything is built: copying, comparing or
    // writing a value recurses once per level.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto deepest = parseJSONText(nested(maximumNestingDepth));
    ASSERT_TRUE(deepest);
    EXPECT_FALSE(decodeAutoSwitchConfig(*deepest));
    for (const std::string& text : {nested(maximumNestingDepth + 1), nested(2000000), std::string(1000000, '{'),
             R"({"a":)" + nested(maximumNestingDepth) + "}"}) {
        const auto tooDeep = parseJSONText(text);
        ASSERT_FALSE(tooDeep);
        EXPECT_EQ(tooDeep.error().kind, Kind::nestedTooDeeply);
    }
    // Brackets inside strings are text, escaped quotes included.
    const std::string inString = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
    ASSERT_TRUE(parseJSONText(inString)) << inString.substr(0, 20);

    // A name that is not UTF-8 cannot be written; nothing throws.
    const AutoSwitchConfig config(true, ThermalProfile::auto_, ThermalProfile::auto_, ThermalProfile::auto_, true,
        {AppRule(UUID::random(), "app.bad", "bad \xFF name", ThermalProfile::auto_, true, false)});
    const auto text = serializeJSON(*encodeJSON(config));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, Kind::invalidText);
}

TEST(ThermalPolicyJSONTest, StoredCurveTable)
{
    const FanCurveTable table = FanCurveProfile::defaultPresets();
    json object = *encodeJSON(table);
    ASSERT_EQ(object.size(), 5u);
    for (auto profile : allThermalProfiles)
        EXPECT_EQ(decodeFanCurveProfile(object.at(std::string(rawValue(profile)))).value(), table.at(profile));

    // Keys are the reader's business, but every value must be a curve.
    object["someday"] = *encodeJSON(FanCurveProfile::defaultPreset(ThermalProfile::custom));
    const auto decoded = decodeStoredCurveTable(object);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 6u);
    EXPECT_EQ(decoded->at("lapCool"), table.at(ThermalProfile::lapCool));

    object["dockedQuiet"]["points"][3]["id"] = "not-a-uuid";
    const auto refused = decodeStoredCurveTable(object);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::invalidUUID);
    EXPECT_EQ(refused.error().path, "dockedQuiet.points[3].id");
    EXPECT_FALSE(decodeStoredCurveTable(json::array()));
}

} // namespace
} // namespace tavrix
