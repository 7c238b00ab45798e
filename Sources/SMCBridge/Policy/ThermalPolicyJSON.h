#pragma once

/// @file
/// The stored JSON forms of curves, rules and the switching configuration.
///
/// Objects carry exactly the field names as keys; presets and sensor sources
/// are written as their identifiers, ids as upper-case UUID text. When
/// reading, every key is required and must have its JSON type; ids are read
/// in either case; an unknown identifier or a bad id makes the whole value
/// unreadable. Other keys are ignored. Numbers are 64-bit floats kept
/// exactly as held (no clamping, no sorting). Reading never throws.

#include "SMCBridge/Policy/AppRule.h"
#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/CurvePoint.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "SMCBridge/Policy/JSONCodingError.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace tavrix {

/// Curves stored under text keys, as the curve store holds them. Which keys
/// count is the reader's business; every value must be a readable curve.
using StoredCurveTable = std::map<std::string, FanCurveProfile, std::less<>>;

/// Writing fails only for a number that is not finite, which JSON cannot
/// carry (it would come back as null and make the stored value unreadable).
JSONResult<nlohmann::json> encodeJSON(const CurvePoint& point);
JSONResult<nlohmann::json> encodeJSON(const FanCurveProfile& curve);
JSONResult<nlohmann::json> encodeJSON(const AppRule& rule);
JSONResult<nlohmann::json> encodeJSON(const AutoSwitchConfig& config);
/// One object keyed by each preset's identifier.
JSONResult<nlohmann::json> encodeJSON(const FanCurveTable& table);

JSONResult<CurvePoint> decodeCurvePoint(const nlohmann::json& value);
JSONResult<FanCurveProfile> decodeFanCurveProfile(const nlohmann::json& value);
JSONResult<AppRule> decodeAppRule(const nlohmann::json& value);
JSONResult<AutoSwitchConfig> decodeAutoSwitchConfig(const nlohmann::json& value);
/// An object from text keys to curves; one unreadable curve makes the whole
/// table unreadable.
JSONResult<StoredCurveTable> decodeStoredCurveTable(const nlohmann::json& value);

} // namespace tavrix
