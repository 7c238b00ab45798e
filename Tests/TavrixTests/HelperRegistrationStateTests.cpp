#include "Tavrix/Helper/HelperRegistrationState.h"

#include <gtest/gtest.h>

using tavrix::HelperRegistrationState;

TEST(HelperRegistrationState, TextValuesRoundTripAndStatusNumbersMapInOrder)
{
    const struct {
        HelperRegistrationState state;
        const char* text;
    } cases[] = {
        {HelperRegistrationState::notRegistered, "notRegistered"},
        {HelperRegistrationState::enabled, "enabled"},
        {HelperRegistrationState::requiresApproval, "requiresApproval"},
        {HelperRegistrationState::notFound, "notFound"},
        {HelperRegistrationState::unknown, "unknown"},
    };
    long long status = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(tavrix::rawValue(c.state), c.text);
        EXPECT_EQ(tavrix::helperRegistrationStateFromRawValue(c.text), c.state);
        EXPECT_EQ(tavrix::helperRegistrationStateFromStatus(status++), c.state);
    }
    EXPECT_EQ(tavrix::helperRegistrationStateFromRawValue("Enabled"), std::nullopt);
    EXPECT_EQ(tavrix::helperRegistrationStateFromRawValue(""), std::nullopt);
    EXPECT_EQ(tavrix::helperRegistrationStateFromStatus(7), HelperRegistrationState::unknown);
    EXPECT_EQ(tavrix::helperRegistrationStateFromStatus(-1), HelperRegistrationState::unknown);
}
