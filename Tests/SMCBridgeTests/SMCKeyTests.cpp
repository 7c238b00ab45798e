#include "SMCBridge/Keys/SMCKey.h"

#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

namespace tavrix {
namespace {

TEST(SMCKeyTest, TextRulePadsTruncatesAndPacksMostSignificantFirst)
{
    struct Case {
        const char* text;
        const char* description;
        std::uint32_t rawValue;
    };
    const Case cases[] = {
        {"FNum", "FNum", 0x464E756D},
        {"FS!", "FS! ", 0x46532120},
        {"Tp", "Tp  ", 0x54702020},
        {"", "    ", 0x20202020},
        {"F10Mn", "F10M", 0x4631304D},
        {"#KEY", "#KEY", 0x234B4559},
    };
    for (const auto& c : cases) {
        const SMCKey key(c.text);
        EXPECT_EQ(key.description(), c.description) << c.text;
        EXPECT_EQ(key.rawValue(), c.rawValue) << c.text;
    }
}

TEST(SMCKeyTest, MultiByteCharactersCountAsOneCharacterForTheText)
{
    // Four characters are kept as text; the raw value takes the first four
    // bytes of the padded UTF-8.
    const SMCKey key("\u00e9a");
    EXPECT_EQ(key.description(), "\u00e9a  ");
    EXPECT_EQ(key.rawValue(), 0xC3A96120u);
}

TEST(SMCKeyTest, RawValueRuleReadsAsciiOrGivesQuestionMarks)
{
    EXPECT_EQ(SMCKey::fromRawValue(SMCKey("Tp09").rawValue()).description(), "Tp09");
    EXPECT_EQ(SMCKey::fromRawValue(SMCKey("Tp09").rawValue()), SMCKey("Tp09"));

    const SMCKey foreign = SMCKey::fromRawValue(0x80414243);
    EXPECT_EQ(foreign.description(), "????");
    EXPECT_EQ(foreign.rawValue(), 0x80414243u);
    // Same text as a key made from "????", different raw value: not equal.
    EXPECT_NE(foreign, SMCKey("????"));
    for (const SMCKey& named : {SMCKey::fanCount, SMCKey::keyCount, SMCKey::palmRestPrimary})
        EXPECT_NE(foreign, named);
}

TEST(SMCKeyTest, FixedKeysHaveTheirExactText)
{
    const std::pair<SMCKey, const char*> cases[] = {
        {SMCKey::keyCount, "#KEY"},
        {SMCKey::fanCount, "FNum"},
        {SMCKey::fanModeBitmask, "FS! "},
        {SMCKey::fanDiagnosticLock, "Ftst"},
        {SMCKey::palmRestPrimary, "Ts0P"},
        {SMCKey::palmRestSecondary, "Ts0S"},
        {SMCKey::enclosureBattery, "TB0T"},
        {SMCKey::socEfficiencyCore, "Tp09"},
        {SMCKey::socPerformanceCore, "Tp0T"},
        {SMCKey::cpuProximity, "TC0P"},
        {SMCKey::gpuProximity, "TG0P"},
    };
    for (const auto& [key, text] : cases) {
        EXPECT_EQ(key.description(), text);
        EXPECT_EQ(key, SMCKey(text));
    }
}

TEST(SMCKeyTest, PerFanBuilders)
{
    const std::pair<SMCKey, const char*> cases[] = {
        {SMCKey::fanActualRPM(0), "F0Ac"},
        {SMCKey::fanMinRPM(0), "F0Mn"},
        {SMCKey::fanMaxRPM(3), "F3Mx"},
        {SMCKey::fanTargetRPM(1), "F1Tg"},
        {SMCKey::fanMode(0), "F0Md"},
        {SMCKey::fanMode(10), "F10M"},
        {SMCKey::fanMinRPM(12), "F12M"},
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ(key.description(), text);
}

TEST(SMCKeyTest, UsableInUnorderedContainers)
{
    std::unordered_set<SMCKey> keys{SMCKey("FS!"), SMCKey::fanModeBitmask, SMCKey("Tp09")};
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys.contains(SMCKey("FS! ")));

    std::unordered_map<SMCKey, int> sizes;
    sizes[SMCKey::fanActualRPM(0)] = 4;
    sizes[SMCKey("F0Ac")] += 1;
    EXPECT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes.at(SMCKey("F0Ac")), 5);
}

} // namespace
} // namespace tavrix
