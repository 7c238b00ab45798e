#include "Tavrix/Core/MockFaultPreset.h"

namespace tavrix {

std::string_view rawValue(MockFaultPreset preset) noexcept
{
    switch (preset) {
    case MockFaultPreset::normal:
        return "Normal";
    case MockFaultPreset::macOSOverride:
        return "macOS Override";
    case MockFaultPreset::siriHijack:
        return "Siri Hijack";
    case MockFaultPreset::postSleepStale:
        return "Stale Post-Sleep";
    case MockFaultPreset::ftstRejected:
        return "Ftst Rejected";
    case MockFaultPreset::fanlessAir:
        return "Fanless Air (FNum=0)";
    }
    return {};
}

std::optional<MockFaultPreset> mockFaultPresetFromRawValue(std::string_view text) noexcept
{
    for (MockFaultPreset preset : allMockFaultPresets) {
        if (rawValue(preset) == text)
            return preset;
    }
    return std::nullopt;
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
