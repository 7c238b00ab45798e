#include "SMCBridge/Common/TavrixConstants.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(TavrixConstantsTest, Identities)
{
    EXPECT_EQ(TavrixConstants::appBundleID, "app.tavrix.mac");
    EXPECT_EQ(TavrixConstants::helperBundleID, "app.tavrix.helper");
    EXPECT_EQ(TavrixConstants::machServiceName, TavrixConstants::helperBundleID);
    EXPECT_EQ(TavrixConstants::helperPlistName, "app.tavrix.helper.plist");
    EXPECT_EQ(TavrixConstants::helperBuildVersion, "1.0.1");
    // A build setting: empty or ten letters or digits.
    EXPECT_TRUE(TavrixConstants::teamID.empty() || TavrixConstants::teamID.size() == 10);
}

TEST(TavrixConstantsTest, HeartbeatReplyRoundTrips)
{
    EXPECT_EQ(TavrixConstants::heartbeatReply("1.0.1"), "alive:1.0.1");
    EXPECT_EQ(TavrixConstants::parseHelperVersion(TavrixConstants::heartbeatReply(TavrixConstants::helperBuildVersion)),
        "1.0.1");
}

TEST(TavrixConstantsTest, ParseHelperVersion)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"alive:1.0.1", "1.0.1"},
        {"alive: 1.0.1\n", "1.0.1"},
        {"alive:\t2.0 beta\r\n", "2.0 beta"},
        {"alive:", std::nullopt},
        {"alive:   ", std::nullopt},
        {"Alive:1.0.1", std::nullopt},
        {"1.0.1", std::nullopt},
        {" alive:1.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, version] : cases)
        EXPECT_EQ(TavrixConstants::parseHelperVersion(reply), version) << reply;
}

TEST(TavrixConstantsTest, ClientCodeSigningRequirement)
{
    EXPECT_EQ(TavrixConstants::clientCodeSigningRequirement(""), std::nullopt);
    EXPECT_EQ(TavrixConstants::clientCodeSigningRequirement("ABCDE12345"),
        "anchor apple generic and identifier \"app.tavrix.mac\" and certificate leaf[subject.OU] = \"ABCDE12345\"");
}

} // namespace
} // namespace tavrix
