#include "SMCBridge/Common/SMCError.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavrix {
namespace {

SMCResult<int> half(int value)
{
    if (value % 2 != 0)
        return SMCError::invalidArguments("odd");
    return value / 2;
}

TEST(ResultTest, CarriesEitherAValueOrAnError)
{
    auto ok = half(8);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 4);
    EXPECT_EQ(ok.valueOr(-1), 4);

    auto failed = half(3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), SMCError::invalidArguments("odd"));
    EXPECT_EQ(failed.valueOr(-1), -1);
}

TEST(ResultTest, VoidResultAndMoveOnlyValues)
{
    SMCResult<void> success;
    EXPECT_TRUE(success);
    SMCResult<void> failure = SMCError::staleConnection();
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error(), SMCError::staleConnection());

    Result<std::unique_ptr<int>, SMCError> owned = std::make_unique<int>(7);
    std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 7);
}

TEST(ResultDeathTest, ReadingTheWrongSideAborts)
{
    EXPECT_DEATH((void)half(3).value(), "value\\(\\) called on an error");
    EXPECT_DEATH((void)half(2).error(), "error\\(\\) called on a value");
}

} // namespace
} // namespace tavrix
