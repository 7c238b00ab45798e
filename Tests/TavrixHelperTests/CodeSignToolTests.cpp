#include "TestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using testing::TestProcess;

int run(const std::vector<std::string>& arguments)
{
    TestProcess::Options options;
    options.arguments = arguments;
    TestProcess process(options);
    return process.wait().value_or(-1);
}

std::string contents(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class CodeSignToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = fs::path(TAVRIX_TEST_SCRATCH_DIR) / ("codesign-" + std::to_string(getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    fs::path directory;
};

// Whatever already lies where the tool stages its files (a file someone
// left readable, or a link to somewhere else) never gets the secret key:
// the key ends up readable by its owner only, and nothing else is written.
TEST_F(CodeSignToolTest, SecretKeyNeverLandsInAFileSomeoneElseCanRead)
{
    const fs::path secret = directory / "team.key";
    const fs::path publicKey = directory / "team.pub";

    std::ofstream(secret.string() + ".tmp") << "left over\n";
    fs::permissions(secret.string() + ".tmp", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
            | fs::perms::others_read | fs::perms::others_write);
    ASSERT_EQ(run({TAVRIX_CODESIGN, "keygen", publicKey.string(), secret.string()}), 0);
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const fs::path elsewhere = directory / "elsewhere";
    std::ofstream(elsewhere) << "untouched\n";
    fs::remove(secret.string() + ".tmp");
    fs::create_symlink(elsewhere, secret.string() + ".tmp");
    ASSERT_EQ(run({TAVRIX_CODESIGN, "keygen", publicKey.string(), secret.string()}), 0);
    EXPECT_EQ(contents(elsewhere), "untouched\n");
    EXPECT_FALSE(fs::is_symlink(secret));
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
} // namespace tavrix
