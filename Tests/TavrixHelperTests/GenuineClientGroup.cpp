// Before the first test: the genuine test client runs with the group the
// test helpers trust of their clients, as the installed application does.
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class GenuineClientGroup final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The tests that start the client run as root; the others skip.
        if (geteuid() == 0) {
            ASSERT_TRUE(tavrix::testing::giveApplicationGroup(TAVRIX_TEST_CLIENT, TAVRIX_TEST_APPLICATION_GID))
                << TAVRIX_TEST_CLIENT;
        }
    }
};

[[maybe_unused]] const ::testing::Environment* const genuineClientGroup =
    ::testing::AddGlobalTestEnvironment(new GenuineClientGroup);

} // namespace
