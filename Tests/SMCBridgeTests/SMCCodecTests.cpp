#include "SMCBridge/Keys/SMCCodec.h"
#include "SMCBridge/Keys/SMCKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SMCDataTypeTest, ThreeConstructors)
{
    EXPECT_EQ(smcDataTypeFromRawValue("flt "), SMCDataType::flt);
    EXPECT_EQ(smcDataTypeFromRawValue("ui8 "), SMCDataType::ui8);
    EXPECT_EQ(smcDataTypeFromRawValue("unknown"), SMCDataType::unknown);
    EXPECT_EQ(smcDataTypeFromRawValue("flt"), std::nullopt);
    EXPECT_EQ(smcDataTypeFromRawValue("sp78"), std::nullopt);

    EXPECT_EQ(smcDataTypeFromRawFourCC("flt"), SMCDataType::unknown);
    EXPECT_EQ(smcDataTypeFromRawFourCC("sp78"), SMCDataType::unknown);
    EXPECT_EQ(smcDataTypeFromRawFourCC("ui16"), SMCDataType::ui16);

    EXPECT_EQ(smcDataTypeFromRawValueFourCC(SMCKey("fpe2").rawValue()), SMCDataType::fpe2);
    EXPECT_EQ(smcDataTypeFromRawValueFourCC(SMCKey("ui32").rawValue()), SMCDataType::ui32);
    EXPECT_EQ(smcDataTypeFromRawValueFourCC(SMCKey("flt ").rawValue()), SMCDataType::flt);
    EXPECT_EQ(smcDataTypeFromRawValueFourCC(0xFFFFFFFF), SMCDataType::unknown);

    for (auto type : {SMCDataType::flt, SMCDataType::fpe2, SMCDataType::ui8, SMCDataType::ui16, SMCDataType::ui32,
             SMCDataType::unknown})
        EXPECT_EQ(smcDataTypeFromRawValue(rawValue(type)), type);
}

TEST(SMCCodecTest, DecodeVectors)
{
    struct Case {
        Bytes bytes;
        SMCDataType type;
        float expected;
    };
    const Case cases[] = {
        {{0x17, 0x70}, SMCDataType::fpe2, 1500.0f}, {{0xFF, 0xFF}, SMCDataType::fpe2, 16383.75f},
        {{0x17, 0x70, 0xAA, 0xBB}, SMCDataType::fpe2, 1500.0f}, // extra bytes ignored
        {{0x00, 0x00, 0x80, 0x3F}, SMCDataType::flt, 1.0f}, {{0x00, 0x80, 0xBB, 0x44, 0x99}, SMCDataType::flt, 1500.0f},
        {{0x0B, 0xB8}, SMCDataType::ui16, 3000.0f}, {{0x07}, SMCDataType::ui8, 7.0f},
        {{0x00, 0x00, 0x01, 0x00}, SMCDataType::ui32, 256.0f},
        {{0xFF, 0xFF, 0xFF, 0xFF}, SMCDataType::ui32, 4294967296.0f}, // nearest float
    };
    for (const auto& c : cases) {
        auto decoded = SMCCodec::decodeFloat(c.bytes, c.type);
        ASSERT_TRUE(decoded) << rawValue(c.type);
        EXPECT_EQ(*decoded, c.expected) << rawValue(c.type);
    }
}

TEST(SMCCodecTest, DecodeFailures)
{
    struct Case {
        Bytes bytes;
        SMCDataType type;
        const char* message;
    };
    const Case cases[] = {
        {{0x17}, SMCDataType::fpe2, "Invalid SMC payload size (expected 2 bytes, got 1)."},
        {{0x00, 0x00, 0x80}, SMCDataType::flt, "Invalid SMC payload size (expected 4 bytes, got 3)."},
        {{}, SMCDataType::ui8, "Invalid SMC payload size (expected 1 bytes, got 0)."},
        {{0x01}, SMCDataType::ui16, "Invalid SMC payload size (expected 2 bytes, got 1)."},
        {{0x01, 0x02}, SMCDataType::ui32, "Invalid SMC payload size (expected 4 bytes, got 2)."},
        {{0x01, 0x02, 0x03, 0x04}, SMCDataType::unknown, "Unsupported SMC dataType: unknown."},
    };
    for (const auto& c : cases) {
        auto decoded = SMCCodec::decodeFloat(c.bytes, c.type);
        ASSERT_FALSE(decoded) << rawValue(c.type);
        EXPECT_EQ(decoded.error().description(), c.message);
    }
}

TEST(SMCCodecTest, DecodeUInt32)
{
    EXPECT_EQ(SMCCodec::decodeUInt32(Bytes{0x00, 0x00, 0x08, 0x00, 0x55}).value(), 2048u);
    EXPECT_EQ(SMCCodec::decodeUInt32(Bytes{0xFF, 0xFF, 0xFF, 0xFF}).value(), 4294967295u);
    EXPECT_EQ(SMCCodec::decodeUInt32(Bytes{0x01, 0x02, 0x03}).error(), SMCError::invalidPayload(4, 3));
}

TEST(SMCCodecTest, EncodeVectorsClampAndRoundHalfAwayFromZero)
{
    struct Case {
        float value;
        SMCDataType type;
        Bytes expected;
    };
    const Case cases[] = {
        {1500.0f, SMCDataType::fpe2, {0x17, 0x70}},
        {20000.0f, SMCDataType::fpe2, {0xFF, 0xFF}},
        {-5.0f, SMCDataType::fpe2, {0x00, 0x00}},
        {0.125f, SMCDataType::fpe2, {0x00, 0x01}}, // 0.5 quarter rounds up
        {-3.0f, SMCDataType::ui16, {0x00, 0x00}},
        {3000.0f, SMCDataType::ui16, {0x0B, 0xB8}},
        {70000.0f, SMCDataType::ui16, {0xFF, 0xFF}},
        {2.5f, SMCDataType::ui8, {0x03}},
        {1.5f, SMCDataType::ui8, {0x02}},
        {1.49f, SMCDataType::ui8, {0x01}},
        {300.0f, SMCDataType::ui8, {0xFF}},
        {1.0f, SMCDataType::flt, {0x00, 0x00, 0x80, 0x3F}},
        {-2.0f, SMCDataType::flt, {0x00, 0x00, 0x00, 0xC0}}, // no clamping
        {1.0e10f, SMCDataType::ui32, {0xFF, 0xFF, 0xFF, 0xFF}},
        {65536.5f, SMCDataType::ui32, {0x00, 0x01, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        auto encoded = SMCCodec::encodeFloat(c.value, c.type);
        ASSERT_TRUE(encoded) << c.value << " " << rawValue(c.type);
        EXPECT_EQ(*encoded, c.expected) << c.value << " " << rawValue(c.type);
    }
}

TEST(SMCCodecTest, EncodeRefusesNonFiniteBeforeLookingAtTheType)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        SMCDataType type;
        const char* message;
    };
    const Case cases[] = {
        {inf, SMCDataType::ui8, "Invalid arguments: Non-finite value cannot be encoded for SMC dataType ui8 ."},
        {nan, SMCDataType::fpe2, "Invalid arguments: Non-finite value cannot be encoded for SMC dataType fpe2."},
        {-inf, SMCDataType::flt, "Invalid arguments: Non-finite value cannot be encoded for SMC dataType flt ."},
        {nan, SMCDataType::unknown, "Invalid arguments: Non-finite value cannot be encoded for SMC dataType unknown."},
        {1.0f, SMCDataType::unknown, "Unsupported SMC dataType: unknown."},
    };
    for (const auto& c : cases) {
        auto encoded = SMCCodec::encodeFloat(c.value, c.type);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error().description(), c.message);
    }
}

TEST(SMCCodecTest, EncodeThenDecodeRoundTrips)
{
    for (auto type : {SMCDataType::flt, SMCDataType::fpe2, SMCDataType::ui8, SMCDataType::ui16, SMCDataType::ui32}) {
        for (float value : {0.0f, 1.0f, 42.0f, 200.0f}) {
            auto bytes = SMCCodec::encodeFloat(value, type);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(SMCCodec::decodeFloat(*bytes, type).value(), value) << rawValue(type);
        }
    }
}

} // namespace
} // namespace tavrix
