#pragma once

#include "SMCBridge/Driver/MockFaultConfiguration.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// The canned fault scenarios of the simulated SMC. A preset's identity is
/// its text value, which is also its label.
enum class MockFaultPreset : std::uint8_t {
    normal,         ///< "Normal"
    macOSOverride,  ///< "macOS Override"
    siriHijack,     ///< "Siri Hijack"
    postSleepStale, ///< "Stale Post-Sleep"
    ftstRejected,   ///< "Ftst Rejected"
    fanlessAir,     ///< "Fanless Air (FNum=0)"
};

/// Every preset, in order.
inline constexpr std::array<MockFaultPreset, 6> allMockFaultPresets{MockFaultPreset::normal,
    MockFaultPreset::macOSOverride, MockFaultPreset::siriHijack, MockFaultPreset::postSleepStale,
    MockFaultPreset::ftstRejected, MockFaultPreset::fanlessAir};

std::string_view rawValue(MockFaultPreset preset) noexcept;
/// Exact match against the six text values.
std::optional<MockFaultPreset> mockFaultPresetFromRawValue(std::string_view text) noexcept;

/// The simulated driver's switches for a preset: at most one fault on, no
/// pending unlock cycles, an override boost of 650 RPM for `macOSOverride`
/// and 600 RPM otherwise.
MockFaultConfiguration faultConfiguration(MockFaultPreset preset) noexcept;

} // namespace tavrix
