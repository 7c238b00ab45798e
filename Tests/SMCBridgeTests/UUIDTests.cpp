#include "SMCBridge/Common/UUID.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace tavrix {
namespace {

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(UUIDTest, RandomIsVersion4WrittenInUpperCase)
{
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const UUID uuid = UUID::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);

        const std::string text = uuid.uuidString();
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t p = 0; p < text.size(); ++p) {
            if (p == 8 || p == 13 || p == 18 || p == 23)
                EXPECT_EQ(text[p], '-') << text;
            else
                EXPECT_TRUE(isUpperHex(text[p])) << text;
        }
        EXPECT_EQ(UUID::fromString(text), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UUIDTest, ReadsEitherCase)
{
    const auto upper = UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[6], 0x49);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
    EXPECT_EQ(UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
    EXPECT_EQ(UUID::fromString("e621E1f8-C36c-495A-93fC-0c247A3e6E5f"), upper);
    EXPECT_EQ(upper->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Any version and variant is an id; only the text form matters.
    EXPECT_EQ(UUID::fromString("00000000-0000-0000-0000-000000000000"), UUID());
}

TEST(UUIDTest, RefusesEverythingElse)
{
    const char* cases[] = {
        "",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",    // 35 characters
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",  // 37 characters
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", // braces
        "E621E1F8C36C495A93FC0C247A3E6E5F",       // no hyphens
        "E621E1F8-C36C495A-93FC-0C247A3E6E5F-",   // hyphen moved
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",   // hyphen moved
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",   // not hex
        " 621E1F8-C36C-495A-93FC-0C247A3E6E5F",   // blank
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5\n",  // newline
        "E621E1F8+C36C-495A-93FC-0C247A3E6E5F",   // wrong separator
        "0x21E1F8-C36C-495A-93FC-0C247A3E6E5F",   // prefix
    };
    for (const char* text : cases)
        EXPECT_EQ(UUID::fromString(text), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(UUID::fromString(std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5\0", 36)), std::nullopt);
}

} // namespace
} // namespace tavrix
