// The simulated driver's fault presets: their texts and the faults each
// configures.
#include "Tavrix/Core/MockFaultPreset.h"

#include <gtest/gtest.h>

#include <iterator>

using namespace tavrix;

TEST(MockFaultPreset, TextValuesAndConfigurations)
{
    struct Case {
        MockFaultPreset preset;
        const char* text;
        MockFaultConfiguration faults;
    };
    const Case cases[] = {
        {MockFaultPreset::normal, "Normal", MockFaultConfiguration(false, false, false, false, false, 600, 0)},
        {MockFaultPreset::macOSOverride, "macOS Override",
            MockFaultConfiguration(false, true, false, false, false, 650, 0)},
        {MockFaultPreset::siriHijack, "Siri Hijack", MockFaultConfiguration(false, false, false, false, true, 600, 0)},
        {MockFaultPreset::postSleepStale, "Stale Post-Sleep",
            MockFaultConfiguration(false, false, false, true, false, 600, 0)},
        {MockFaultPreset::ftstRejected, "Ftst Rejected",
            MockFaultConfiguration(false, false, true, false, false, 600, 0)},
        {MockFaultPreset::fanlessAir, "Fanless Air (FNum=0)",
            MockFaultConfiguration(true, false, false, false, false, 600, 0)},
    };
    ASSERT_EQ(std::size(cases), allMockFaultPresets.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allMockFaultPresets[i], cases[i].preset);
        EXPECT_EQ(rawValue(cases[i].preset), cases[i].text);
        EXPECT_EQ(mockFaultPresetFromRawValue(cases[i].text), cases[i].preset);
        EXPECT_EQ(faultConfiguration(cases[i].preset), cases[i].faults) << cases[i].text;
    }
    EXPECT_EQ(mockFaultPresetFromRawValue("normal"), std::nullopt);
}
