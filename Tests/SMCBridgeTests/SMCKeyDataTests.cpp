#include "SMCBridge/Driver/SMCWireFormat.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

SMCKeyData_t sampleRecord()
{
    SMCKeyData_t record;
    record.key = 0x46304163; // "F0Ac"
    record.dataSize = 0x11223344;
    record.dataType = 0x666C7420; // "flt "
    record.dataAttributes = 0xA5;
    record.result = 132;
    record.status = 7;
    record.command = 9;
    record.index = 0x01020304;
    for (std::size_t i = 0; i < record.payload.size(); ++i)
        record.payload[i] = static_cast<std::uint8_t>(0xC0 + i);
    return record;
}

TEST(SMCKeyDataTest, LayoutIsByteForByteLittleEndian)
{
    const SMCKeyData_t::Bytes bytes = sampleRecord().bytes();
    SMCKeyData_t::Bytes expected{};
    const std::uint8_t key[] = {0x63, 0x41, 0x30, 0x46};
    const std::uint8_t size[] = {0x44, 0x33, 0x22, 0x11};
    const std::uint8_t type[] = {0x20, 0x74, 0x6C, 0x66};
    const std::uint8_t index[] = {0x04, 0x03, 0x02, 0x01};
    std::copy(std::begin(key), std::end(key), expected.begin() + 0);
    std::copy(std::begin(size), std::end(size), expected.begin() + 28);
    std::copy(std::begin(type), std::end(type), expected.begin() + 32);
    expected[36] = 0xA5;
    expected[40] = 132;
    expected[41] = 7;
    expected[42] = 9;
    std::copy(std::begin(index), std::end(index), expected.begin() + 44);
    for (std::size_t i = 0; i < 32; ++i)
        expected[48 + i] = static_cast<std::uint8_t>(0xC0 + i);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(SMCKeyData_t().bytes(), SMCKeyData_t::Bytes{}) << "a fresh request is 80 zero bytes";
}

TEST(SMCKeyDataTest, ReadingIgnoresReservedAreasAndPadding)
{
    SMCKeyData_t::Bytes bytes = sampleRecord().bytes();
    for (std::size_t i = 4; i < 28; ++i)
        bytes[i] = 0xFF;
    bytes[37] = bytes[38] = bytes[39] = bytes[43] = 0xEE;
    EXPECT_EQ(SMCKeyData_t::fromBytes(bytes), sampleRecord());
}

TEST(SMCWireFormatTest, FramesAreSelectorOrStatusThenTheRecord)
{
    const SMCKeyData_t::Bytes record = sampleRecord().bytes();
    const SMCWireFormat::Request request = SMCWireFormat::encodeRequest(2, record);
    EXPECT_EQ(request.size(), 84u);
    EXPECT_EQ(
        (std::vector<std::uint8_t>(request.begin(), request.begin() + 4)), (std::vector<std::uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(SMCWireFormat::requestSelector(request), 2u);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), SMCWireFormat::requestRecord(request).begin()));

    const SMCWireFormat::Reply reply = SMCWireFormat::encodeReply(SMCIOReturn::notOpen, record);
    EXPECT_EQ((std::vector<std::uint8_t>(reply.begin(), reply.begin() + 4)),
        (std::vector<std::uint8_t>{0xCD, 0x02, 0x00, 0xE0}));
    EXPECT_EQ(SMCWireFormat::replyStatus(reply), SMCIOReturn::notOpen);
    EXPECT_LT(SMCWireFormat::replyStatus(reply).value, 0) << "statuses are signed";
}

} // namespace
} // namespace tavrix
