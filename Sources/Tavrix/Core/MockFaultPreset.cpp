#include "Tavrix/Core/MockFaultPreset.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto mockFaultPresets = enumTextTable<MockFaultPreset>({
    {MockFaultPreset::normal, "Normal"},
    {MockFaultPreset::macOSOverride, "macOS Override"},
    {MockFaultPreset::siriHijack, "Siri Hijack"},
    {MockFaultPreset::postSleepStale, "Stale Post-Sleep"},
    {MockFaultPreset::ftstRejected, "Ftst Rejected"},
    {MockFaultPreset::fanlessAir, "Fanless Air (FNum=0)"},
});
static_assert(mockFaultPresets.listsCasesInOrder() && mockFaultPresets.values() == allMockFaultPresets);

} // namespace

std::string_view rawValue(MockFaultPreset preset) noexcept { return mockFaultPresets.rawValue(preset); }
std::optional<MockFaultPreset> mockFaultPresetFromRawValue(std::string_view text) noexcept
{
    return mockFaultPresets.fromRawValue(text);
}

MockFaultConfiguration faultConfiguration(MockFaultPreset preset) noexcept
{
    const bool fanless = preset == MockFaultPreset::fanlessAir;
    const bool override = preset == MockFaultPreset::macOSOverride;
    const bool ftst = preset == MockFaultPreset::ftstRejected;
    const bool stale = preset == MockFaultPreset::postSleepStale;
    const bool siri = preset == MockFaultPreset::siriHijack;
    return MockFaultConfiguration(fanless, override, ftst, stale, siri, override ? 650.0 : 600.0, 0);
}

} // namespace tavrix
