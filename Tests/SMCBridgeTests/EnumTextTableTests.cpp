#include "SMCBridge/Common/EnumTextTable.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

enum class Colour : std::uint8_t {
    red,
    green,
    blue
};

constexpr auto colours = enumTextTable<Colour>({
    {Colour::red, "red", "Red"},
    {Colour::green, "green", "Green"},
    {Colour::blue, "blue"},
});
static_assert(colours.listsCasesInOrder());
static_assert(!enumTextTable<Colour>({{Colour::red, "red"}, {Colour::blue, "blue"}}).listsCasesInOrder());
static_assert(!enumTextTable<Colour>({{Colour::green, "green"}, {Colour::red, "red"}}).listsCasesInOrder());

TEST(EnumTextTableTest, WalksBothWays)
{
    for (Colour colour : colours.values())
        EXPECT_EQ(colours.fromRawValue(colours.rawValue(colour)), colour);
    EXPECT_EQ(colours.displayName(Colour::green), "Green");
    EXPECT_EQ(colours.displayName(Colour::blue), "");
    EXPECT_EQ(colours.values(), (std::array{Colour::red, Colour::green, Colour::blue}));
}

TEST(EnumTextTableTest, UnknownTextAndValuesGiveNothing)
{
    for (std::string_view text : {"", "Red", "red ", "gree", "Green"})
        EXPECT_EQ(colours.fromRawValue(text), std::nullopt) << text;
    const auto notACase = static_cast<Colour>(7);
    EXPECT_EQ(colours.rawValue(notACase), "");
    EXPECT_EQ(colours.displayName(notACase), "");
}

} // namespace
} // namespace tavrix
