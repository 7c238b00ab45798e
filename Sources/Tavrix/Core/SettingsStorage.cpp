#include "Tavrix/Core/SettingsStorage.h"

#include "SMCBridge/Policy/JSONCodingError.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"

#include <utility>

namespace tavrix {

namespace {

template <class Encoded>
Result<void, PreferencesError> storeEncoded(const PreferencesStore& store, const char* key, const Encoded& encoded)
{
    if (!encoded)
        return PreferencesError("Could not encode " + std::string(key) + ": " + encoded.error().description());
    auto text = serializeJSON(encoded.value());
    if (!text)
        return PreferencesError("Could not encode " + std::string(key) + ": " + text.error().description());
    return store.write(key, text.value());
}

} // namespace

SettingsStorage::SettingsStorage(PreferencesStore store)
    : m_store(std::move(store))
{ }

FanCurveTable SettingsStorage::loadCurveProfiles() const
{
    FanCurveTable table = FanCurveProfile::defaultPresets();
    const auto stored = m_store.read(curvePresetsKey);
    if (!stored)
        return table;
    auto json = parseJSONText(*stored);
    if (!json)
        return table;
    auto curves = decodeStoredCurveTable(json.value());
    if (!curves)
        return table;
    for (auto& [key, curve] : curves.value()) {
        if (const auto profile = thermalProfileFromRawValue(key))
            table.insert_or_assign(*profile, curve);
    }
    return table;
}

AutoSwitchConfig SettingsStorage::loadAutoSwitchConfig() const
{
    const auto stored = m_store.read(autoSwitchConfigKey);
    if (!stored)
        return AutoSwitchConfig::applicationDefault();
    auto json = parseJSONText(*stored);
    if (!json)
        return AutoSwitchConfig::applicationDefault();
    auto config = decodeAutoSwitchConfig(json.value());
    if (!config)
        return AutoSwitchConfig::applicationDefault();
    return std::move(config).value();
}

FanSpeedDisplayUnit SettingsStorage::loadFanSpeedDisplayUnit() const
{
    const auto stored = m_store.read(fanSpeedDisplayUnitKey);
    return stored && *stored == rawValue(FanSpeedDisplayUnit::rpm) ? FanSpeedDisplayUnit::rpm
                                                                   : FanSpeedDisplayUnit::percent;
}

Result<void, PreferencesError> SettingsStorage::persistCurveProfiles(const FanCurveTable& table) const
{
    return storeEncoded(m_store, curvePresetsKey, encodeJSON(table));
}

Result<void, PreferencesError> SettingsStorage::persistAutoSwitchConfig(const AutoSwitchConfig& config) const
{
    return storeEncoded(m_store, autoSwitchConfigKey, encodeJSON(config));
}

Result<void, PreferencesError> SettingsStorage::persistFanSpeedDisplayUnit(FanSpeedDisplayUnit unit) const
{
    return m_store.write(fanSpeedDisplayUnitKey, rawValue(unit));
}

} // namespace tavrix
