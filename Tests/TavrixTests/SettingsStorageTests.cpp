#include "Tavrix/Core/SettingsStorage.h"

#include "SMCBridge/Policy/JSONCodingError.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"

#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tavrix;
using tavrix::testing::TemporaryDirectory;

namespace {

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeRaw(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Factory curves get fresh point ids on every call, so they are compared by
// their numbers.
void expectFactoryCurve(const FanCurveProfile& curve, ThermalProfile profile)
{
    const FanCurveProfile factory = FanCurveProfile::defaultPreset(profile);
    EXPECT_EQ(curve.profile(), profile);
    EXPECT_EQ(curve.sensorSource, factory.sensorSource);
    EXPECT_EQ(curve.softAcousticCeilingPercent, factory.softAcousticCeilingPercent);
    ASSERT_EQ(curve.points.size(), factory.points.size());
    for (std::size_t i = 0; i < curve.points.size(); ++i) {
        EXPECT_EQ(curve.points[i].temperatureCelsius, factory.points[i].temperatureCelsius);
        EXPECT_EQ(curve.points[i].fanSpeedPercent, factory.points[i].fanSpeedPercent);
    }
}

FanCurveProfile customCurve(ThermalProfile profile = ThermalProfile::custom)
{
    return FanCurveProfile(profile, SensorSource::socMax,
        {CurvePoint(UUID::random(), 41.5, 12.0), CurvePoint(UUID::random(), 77.0, 88.25)}, 70.0);
}

struct StorageFixture {
    TemporaryDirectory temp;
    std::filesystem::path folder = temp.path() / "tavrix";
    SettingsStorage storage{PreferencesStore(folder)};

    std::filesystem::path file(const char* key) const { return folder / key; }
    void store(const char* key, const nlohmann::json& value) const { writeRaw(file(key), value.dump()); }
};

} // namespace

TEST(SettingsStorage, AFreshInstallStartsWithTheFactoryValues)
{
    StorageFixture fixture;
    const FanCurveTable curves = fixture.storage.loadCurveProfiles();
    ASSERT_EQ(curves.size(), 5U);
    for (ThermalProfile profile : allThermalProfiles)
        expectFactoryCurve(curves.at(profile), profile);
    EXPECT_EQ(fixture.storage.loadAutoSwitchConfig(), AutoSwitchConfig::applicationDefault());
    EXPECT_EQ(fixture.storage.loadFanSpeedDisplayUnit(), FanSpeedDisplayUnit::percent);
    EXPECT_FALSE(std::filesystem::exists(fixture.folder)); // loading writes nothing
}

TEST(SettingsStorage, StoredCurvesReplaceOnlyTheirPresets)
{
    StorageFixture fixture;
    const FanCurveProfile custom = customCurve();
    // A curve under "lapCool" whose own preset field says buildAI is taken as
    // it is; a key that is no preset is ignored.
    const FanCurveProfile misfiled = customCurve(ThermalProfile::buildAI);
    fixture.store(SettingsStorage::curvePresetsKey,
        nlohmann::json{{"custom", encodeJSON(custom).value()}, {"lapCool", encodeJSON(misfiled).value()},
            {"turbo", encodeJSON(custom).value()}});
    const FanCurveTable curves = fixture.storage.loadCurveProfiles();
    ASSERT_EQ(curves.size(), 5U);
    EXPECT_EQ(curves.at(ThermalProfile::custom), custom);
    EXPECT_EQ(curves.at(ThermalProfile::lapCool), misfiled);
    for (ThermalProfile profile : {ThermalProfile::auto_, ThermalProfile::dockedQuiet, ThermalProfile::buildAI})
        expectFactoryCurve(curves.at(profile), profile);
}

TEST(SettingsStorage, UnreadableValuesFallBackAsAWholeAndStayOnDisk)
{
    StorageFixture fixture;
    nlohmann::json table{{"custom", encodeJSON(customCurve()).value()}, {"lapCool", encodeJSON(customCurve()).value()}};
    table["lapCool"]["points"][1]["temperatureCelsius"] = "hot"; // one malformed point
    fixture.store(SettingsStorage::curvePresetsKey, table);

    nlohmann::json config = encodeJSON(AutoSwitchConfig(false, ThermalProfile::buildAI, ThermalProfile::dockedQuiet,
                                           ThermalProfile::lapCool, false, {}))
                                .value();
    config.erase("useClamshellRule"); // every key is required
    fixture.store(SettingsStorage::autoSwitchConfigKey, config);
    writeRaw(fixture.file(SettingsStorage::fanSpeedDisplayUnitKey), "RPM");

    const std::string storedCurves = contents(fixture.file(SettingsStorage::curvePresetsKey));
    const std::string storedConfig = contents(fixture.file(SettingsStorage::autoSwitchConfigKey));

    const FanCurveTable curves = fixture.storage.loadCurveProfiles();
    for (ThermalProfile profile : allThermalProfiles)
        expectFactoryCurve(curves.at(profile), profile);
    EXPECT_EQ(fixture.storage.loadAutoSwitchConfig(), AutoSwitchConfig::applicationDefault());
    EXPECT_EQ(fixture.storage.loadFanSpeedDisplayUnit(), FanSpeedDisplayUnit::percent);
    EXPECT_EQ(contents(fixture.file(SettingsStorage::curvePresetsKey)), storedCurves);
    EXPECT_EQ(contents(fixture.file(SettingsStorage::autoSwitchConfigKey)), storedConfig);

    // Text that is not JSON at all falls back the same way.
    writeRaw(fixture.file(SettingsStorage::autoSwitchConfigKey), "{\"isEnabled\": tru");
    EXPECT_EQ(fixture.storage.loadAutoSwitchConfig(), AutoSwitchConfig::applicationDefault());
}

TEST(SettingsStorage, WhatIsStoredComesBackAtTheNextLaunch)
{
    StorageFixture fixture;
    FanCurveTable table = FanCurveProfile::defaultPresets();
    table.insert_or_assign(ThermalProfile::custom, customCurve());
    AutoSwitchConfig config(true, ThermalProfile::dockedQuiet, ThermalProfile::buildAI, ThermalProfile::lapCool, false,
        AppRule::defaultRules());
    config.appRules.emplace_back(
        UUID::random(), "com.apple.dt.Xcode", "Xcode “beta” …", ThermalProfile::buildAI, true, false);

    ASSERT_TRUE(fixture.storage.persistCurveProfiles(table));
    ASSERT_TRUE(fixture.storage.persistAutoSwitchConfig(config));
    ASSERT_TRUE(fixture.storage.persistFanSpeedDisplayUnit(FanSpeedDisplayUnit::rpm));

    EXPECT_EQ(contents(fixture.file(SettingsStorage::fanSpeedDisplayUnitKey)), "rpm");
    const std::string curvesText = contents(fixture.file(SettingsStorage::curvePresetsKey));
    EXPECT_EQ(curvesText.find('\n'), std::string::npos); // compact
    EXPECT_EQ(curvesText.find(": "), std::string::npos);
    const auto stored = nlohmann::json::parse(curvesText);
    for (ThermalProfile profile : allThermalProfiles)
        EXPECT_TRUE(stored.contains(std::string(rawValue(profile)))) << rawValue(profile);

    const SettingsStorage nextLaunch{PreferencesStore(fixture.folder)};
    EXPECT_EQ(nextLaunch.loadCurveProfiles(), table);
    EXPECT_EQ(nextLaunch.loadAutoSwitchConfig(), config);
    EXPECT_EQ(nextLaunch.loadFanSpeedDisplayUnit(), FanSpeedDisplayUnit::rpm);

    ASSERT_TRUE(fixture.storage.persistFanSpeedDisplayUnit(FanSpeedDisplayUnit::percent));
    EXPECT_EQ(nextLaunch.loadFanSpeedDisplayUnit(), FanSpeedDisplayUnit::percent);
}

TEST(SettingsStorage, AValueJsonCannotCarryWritesNothing)
{
    StorageFixture fixture;
    FanCurveTable table = FanCurveProfile::defaultPresets();
    ASSERT_TRUE(fixture.storage.persistCurveProfiles(table));
    const std::string before = contents(fixture.file(SettingsStorage::curvePresetsKey));

    FanCurveProfile broken = customCurve();
    broken.points[0].fanSpeedPercent = std::nan("");
    table.insert_or_assign(ThermalProfile::custom, broken);
    auto result = fixture.storage.persistCurveProfiles(table);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description().rfind("Could not encode app.tavrix.curvePresets: ", 0), 0U)
        << result.error().description();
    EXPECT_EQ(contents(fixture.file(SettingsStorage::curvePresetsKey)), before);
}

TEST(FanSpeedDisplayUnit, TextValuesRoundTrip)
{
    for (auto unit : {FanSpeedDisplayUnit::percent, FanSpeedDisplayUnit::rpm})
        EXPECT_EQ(fanSpeedDisplayUnitFromRawValue(rawValue(unit)), unit);
    EXPECT_EQ(rawValue(FanSpeedDisplayUnit::rpm), "rpm");
    EXPECT_EQ(fanSpeedDisplayUnitFromRawValue("Percent"), std::nullopt);
}
