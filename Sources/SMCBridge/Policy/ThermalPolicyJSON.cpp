#include "SMCBridge/Policy/ThermalPolicyJSON.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

using json = nlohmann::json;
using Kind = JSONCodingError::Kind;

// Where the reader is in the document. Nodes live on the stack of the
// recursive descent; the text form is built only when something fails.
struct Path {
    const Path* parent = nullptr;
    std::string_view key;
    std::optional<std::size_t> index;

    Path child(std::string_view childKey) const { return Path{this, childKey, std::nullopt}; }
    Path element(std::size_t childIndex) const { return Path{this, {}, childIndex}; }

    std::string render() const
    {
        std::vector<const Path*> chain;
        for (const Path* node = this; node != nullptr; node = node->parent)
            chain.push_back(node);
        std::string text;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Path& node = **it;
            if (node.index) {
                text += '[';
                text += std::to_string(*node.index);
                text += ']';
            } else if (!node.key.empty()) {
                if (!text.empty())
                    text += '.';
                text += node.key;
            }
        }
        return text;
    }
};

// Reserving for a hostile array of a million numbers would allocate far more
// than the text; real curves and rule lists are short.
constexpr std::size_t reserveAtMost = 64;

JSONCodingError failure(Kind kind, const Path& path, std::string detail = {})
{
    return JSONCodingError{kind, path.render(), std::move(detail)};
}

JSONResult<const json*> member(const json& object, const Path& at, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return failure(Kind::missingKey, at.child(key));
    return &*it;
}

JSONResult<void> requireObject(const json& value, const Path& at)
{
    if (!value.is_object())
        return failure(Kind::wrongType, at, "object");
    return {};
}

JSONResult<double> readNumber(const json& object, const Path& at, std::string_view key)
{
    auto found = member(object, at, key);
    if (!found)
        return std::move(found).error();
    const json& value = **found;
    if (!value.is_number())
        return failure(Kind::wrongType, at.child(key), "number");
    const double number = value.get<double>();
    if (!std::isfinite(number))
        return failure(Kind::nonFiniteNumber, at.child(key));
    return number;
}

JSONResult<bool> readBool(const json& object, const Path& at, std::string_view key)
{
    auto found = member(object, at, key);
    if (!found)
        return std::move(found).error();
    if (!(*found)->is_boolean())
        return failure(Kind::wrongType, at.child(key), "boolean");
    return (*found)->get<bool>();
}

JSONResult<const std::string*> readString(const json& object, const Path& at, std::string_view key)
{
    auto found = member(object, at, key);
    if (!found)
        return std::move(found).error();
    if (!(*found)->is_string())
        return failure(Kind::wrongType, at.child(key), "string");
    return &(*found)->get_ref<const std::string&>();
}

JSONResult<const json*> readArray(const json& object, const Path& at, std::string_view key)
{
    auto found = member(object, at, key);
    if (!found)
        return std::move(found).error();
    if (!(*found)->is_array())
        return failure(Kind::wrongType, at.child(key), "array");
    return *found;
}

template <class Enum>
JSONResult<Enum> readIdentifier(const json& object, const Path& at, std::string_view key,
    std::optional<Enum> (*fromRawValue)(std::string_view) noexcept)
{
    auto text = readString(object, at, key);
    if (!text)
        return std::move(text).error();
    if (auto value = fromRawValue(**text))
        return *value;
    return failure(Kind::unknownIdentifier, at.child(key));
}

JSONResult<UUID> readUUID(const json& object, const Path& at, std::string_view key)
{
    auto text = readString(object, at, key);
    if (!text)
        return std::move(text).error();
    if (auto uuid = UUID::fromString(**text))
        return *uuid;
    return failure(Kind::invalidUUID, at.child(key));
}

JSONResult<CurvePoint> decodePoint(const json& value, const Path& at)
{
    if (auto ok = requireObject(value, at); !ok)
        return std::move(ok).error();
    auto id = readUUID(value, at, "id");
    if (!id)
        return std::move(id).error();
    auto celsius = readNumber(value, at, "temperatureCelsius");
    if (!celsius)
        return std::move(celsius).error();
    auto percent = readNumber(value, at, "fanSpeedPercent");
    if (!percent)
        return std::move(percent).error();
    return CurvePoint(*id, *celsius, *percent);
}

JSONResult<FanCurveProfile> decodeCurve(const json& value, const Path& at)
{
    if (auto ok = requireObject(value, at); !ok)
        return std::move(ok).error();
    auto profile = readIdentifier<ThermalProfile>(value, at, "profile", thermalProfileFromRawValue);
    if (!profile)
        return std::move(profile).error();
    auto source = readIdentifier<SensorSource>(value, at, "sensorSource", sensorSourceFromRawValue);
    if (!source)
        return std::move(source).error();
    auto pointArray = readArray(value, at, "points");
    if (!pointArray)
        return std::move(pointArray).error();
    auto ceiling = readNumber(value, at, "softAcousticCeilingPercent");
    if (!ceiling)
        return std::move(ceiling).error();

    const Path pointsPath = at.child("points");
    std::vector<CurvePoint> points;
    points.reserve(std::min((*pointArray)->size(), reserveAtMost));
    std::size_t index = 0;
    for (const json& element : **pointArray) {
        auto point = decodePoint(element, pointsPath.element(index++));
        if (!point)
            return std::move(point).error();
        points.push_back(*point);
    }
    return FanCurveProfile(*profile, *source, std::move(points), *ceiling);
}

JSONResult<AppRule> decodeRule(const json& value, const Path& at)
{
    if (auto ok = requireObject(value, at); !ok)
        return std::move(ok).error();
    auto id = readUUID(value, at, "id");
    if (!id)
        return std::move(id).error();
    auto bundleIdentifier = readString(value, at, "bundleIdentifier");
    if (!bundleIdentifier)
        return std::move(bundleIdentifier).error();
    auto displayName = readString(value, at, "displayName");
    if (!displayName)
        return std::move(displayName).error();
    auto target = readIdentifier<ThermalProfile>(value, at, "targetProfile", thermalProfileFromRawValue);
    if (!target)
        return std::move(target).error();
    auto isEnabled = readBool(value, at, "isEnabled");
    if (!isEnabled)
        return std::move(isEnabled).error();
    auto background = readBool(value, at, "matchWhenRunningInBackground");
    if (!background)
        return std::move(background).error();
    return AppRule(*id, **bundleIdentifier, **displayName, *target, *isEnabled, *background);
}

JSONResult<void> requireFinite(double number, const Path& at)
{
    if (!std::isfinite(number))
        return failure(Kind::nonFiniteNumber, at);
    return {};
}

JSONResult<json> encodePoint(const CurvePoint& point, const Path& at)
{
    if (auto ok = requireFinite(point.temperatureCelsius, at.child("temperatureCelsius")); !ok)
        return std::move(ok).error();
    if (auto ok = requireFinite(point.fanSpeedPercent, at.child("fanSpeedPercent")); !ok)
        return std::move(ok).error();
    json object = json::object();
    object["id"] = point.id().uuidString();
    object["temperatureCelsius"] = point.temperatureCelsius;
    object["fanSpeedPercent"] = point.fanSpeedPercent;
    return object;
}

JSONResult<json> encodeCurve(const FanCurveProfile& curve, const Path& at)
{
    if (auto ok = requireFinite(curve.softAcousticCeilingPercent, at.child("softAcousticCeilingPercent")); !ok)
        return std::move(ok).error();
    const Path pointsPath = at.child("points");
    json points = json::array();
    points.get_ref<json::array_t&>().reserve(curve.points.size());
    for (std::size_t i = 0; i < curve.points.size(); ++i) {
        auto point = encodePoint(curve.points[i], pointsPath.element(i));
        if (!point)
            return std::move(point).error();
        points.push_back(std::move(*point));
    }
    json object = json::object();
    object["profile"] = rawValue(curve.profile());
    object["sensorSource"] = rawValue(curve.sensorSource);
    object["points"] = std::move(points);
    object["softAcousticCeilingPercent"] = curve.softAcousticCeilingPercent;
    return object;
}

json encodeRule(const AppRule& rule)
{
    json object = json::object();
    object["id"] = rule.id().uuidString();
    object["bundleIdentifier"] = rule.bundleIdentifier;
    object["displayName"] = rule.displayName;
    object["targetProfile"] = rawValue(rule.targetProfile);
    object["isEnabled"] = rule.isEnabled;
    object["matchWhenRunningInBackground"] = rule.matchWhenRunningInBackground;
    return object;
}

} // namespace

JSONResult<json> encodeJSON(const CurvePoint& point) { return encodePoint(point, Path{}); }

JSONResult<json> encodeJSON(const FanCurveProfile& curve) { return encodeCurve(curve, Path{}); }

JSONResult<json> encodeJSON(const AppRule& rule) { return encodeRule(rule); }

JSONResult<json> encodeJSON(const AutoSwitchConfig& config)
{
    json rules = json::array();
    rules.get_ref<json::array_t&>().reserve(config.appRules.size());
    for (const auto& rule : config.appRules)
        rules.push_back(encodeRule(rule));
    json object = json::object();
    object["isEnabled"] = config.isEnabled;
    object["batteryProfile"] = rawValue(config.batteryProfile);
    object["acPowerProfile"] = rawValue(config.acPowerProfile);
    object["clamshellProfile"] = rawValue(config.clamshellProfile);
    object["useClamshellRule"] = config.useClamshellRule;
    object["appRules"] = std::move(rules);
    return object;
}

JSONResult<json> encodeJSON(const FanCurveTable& table)
{
    json object = json::object();
    for (const auto& [profile, curve] : table) {
        const std::string_view key = rawValue(profile);
        auto encoded = encodeCurve(curve, Path{}.child(key));
        if (!encoded)
            return std::move(encoded).error();
        object[std::string(key)] = std::move(*encoded);
    }
    return object;
}

JSONResult<CurvePoint> decodeCurvePoint(const json& value) { return decodePoint(value, Path{}); }

JSONResult<FanCurveProfile> decodeFanCurveProfile(const json& value) { return decodeCurve(value, Path{}); }

JSONResult<AppRule> decodeAppRule(const json& value) { return decodeRule(value, Path{}); }

JSONResult<AutoSwitchConfig> decodeAutoSwitchConfig(const json& value)
{
    const Path at;
    if (auto ok = requireObject(value, at); !ok)
        return std::move(ok).error();
    auto isEnabled = readBool(value, at, "isEnabled");
    if (!isEnabled)
        return std::move(isEnabled).error();
    auto battery = readIdentifier<ThermalProfile>(value, at, "batteryProfile", thermalProfileFromRawValue);
    if (!battery)
        return std::move(battery).error();
    auto acPower = readIdentifier<ThermalProfile>(value, at, "acPowerProfile", thermalProfileFromRawValue);
    if (!acPower)
        return std::move(acPower).error();
    auto clamshell = readIdentifier<ThermalProfile>(value, at, "clamshellProfile", thermalProfileFromRawValue);
    if (!clamshell)
        return std::move(clamshell).error();
    auto useClamshell = readBool(value, at, "useClamshellRule");
    if (!useClamshell)
        return std::move(useClamshell).error();
    auto ruleArray = readArray(value, at, "appRules");
    if (!ruleArray)
        return std::move(ruleArray).error();

    const Path rulesPath = at.child("appRules");
    std::vector<AppRule> rules;
    rules.reserve(std::min((*ruleArray)->size(), reserveAtMost));
    std::size_t index = 0;
    for (const json& element : **ruleArray) {
        auto rule = decodeRule(element, rulesPath.element(index++));
        if (!rule)
            return std::move(rule).error();
        rules.push_back(std::move(rule).value());
    }
    return AutoSwitchConfig(*isEnabled, *battery, *acPower, *clamshell, *useClamshell, std::move(rules));
}

JSONResult<StoredCurveTable> decodeStoredCurveTable(const json& value)
{
    const Path at;
    if (auto ok = requireObject(value, at); !ok)
        return std::move(ok).error();
    StoredCurveTable table;
    for (const auto& [key, element] : value.items()) {
        auto curve = decodeCurve(element, at.child(key));
        if (!curve)
            return std::move(curve).error();
        table.emplace(key, std::move(curve).value());
    }
    return table;
}

} // namespace tavrix
