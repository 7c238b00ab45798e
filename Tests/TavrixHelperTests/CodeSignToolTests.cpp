/*
 * Runs the code-signing tool as a child process and checks what its caller can observe: the exit
 * status, the printed text, and the files left behind with their permissions. The fixture gives
 * both tests an empty scratch directory, and two helpers start the tool, one returning just the
 * status and the other also the output. One test puts obstacles in the way of key generation,
 * while the other walks a table of command lines that share one set of files.
 */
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

// The first element is the program to start. When the wait yields no status the result is -1,
// which matches none of the statuses expected here (0, 1 or 2), so such a run fails its check.
int run(const std::vector<std::string>& arguments)
{
    TestProcess::Options options;
    options.arguments = arguments;
    TestProcess process(options);
    return process.wait().value_or(-1);
}

// A file that cannot be opened reads as an empty string, so compare against non-empty text to
// notice a missing file.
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
        // The process id keeps test programs running at the same time apart. Ids get reused, so
        // remnants of an aborted run are cleared first.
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

    // The temporary stream closes at the end of the statement, so the text is on file before the
    // tool starts. The ".tmp" suffix must match the tool's staging name, or the test no longer
    // exercises the leftover.
    std::ofstream(secret.string() + ".tmp") << "left over\n";
    // Replaces the mode outright, giving 0646 whatever the umask.
    fs::permissions(secret.string() + ".tmp",
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read
            | fs::perms::others_write);
    ASSERT_EQ(run({TAVRIX_CODESIGN, "keygen", publicKey.string(), secret.string()}), 0);
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const fs::path elsewhere = directory / "elsewhere";
    std::ofstream(elsewhere) << "untouched\n";
    // Creating the link throws if the name is taken, whereas removing an absent file does not.
    fs::remove(secret.string() + ".tmp");
    fs::create_symlink(elsewhere, secret.string() + ".tmp");
    ASSERT_EQ(run({TAVRIX_CODESIGN, "keygen", publicKey.string(), secret.string()}), 0);
    EXPECT_EQ(contents(elsewhere), "untouched\n");
    // Needed beside the mode check, because status() follows links and would report the target's
    // mode.
    EXPECT_FALSE(fs::is_symlink(secret));
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

struct Outcome {
    int status;
    std::string output; ///< standard output and error
};

Outcome runCapturing(const std::vector<std::string>& arguments)
{
    TestProcess::Options options;
    options.arguments = arguments;
    options.captureStderr = true;
    TestProcess process(options);
    // Output is drained before waiting, since a child blocked on a full pipe would never exit.
    std::string output = process.readAll();
    return {process.wait().value_or(-1), std::move(output)};
}

TEST_F(CodeSignToolTest, EachCommandLineHasItsStatusAndMessage)
{
    const std::string tool = TAVRIX_CODESIGN;
    const std::string secret = (directory / "team.key").string();
    const std::string publicKey = (directory / "team.pub").string();
    const std::string executable = (directory / "program").string();
    const std::string unsigned_ = (directory / "unsigned").string();
    std::ofstream(executable) << "#!/bin/sh\n";
    std::ofstream(unsigned_) << "#!/bin/sh\n";
    const std::string usage = "usage: TavrixCodeSign keygen <public-key-file> <secret-key-file>\n"
                              "       TavrixCodeSign sign <secret-key-file> <team-id> <executable>\n"
                              "       TavrixCodeSign verify <public-key-file> <team-id> <executable>\n";
    // The arguments leave out the tool's path, which the loop prepends. The row expecting a
    // missing secret key must stay above the successful keygen.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    // In order: the later cases use the keys and the signature the first ones make.
    const Case cases[] = {
        {{}, 2, usage},
        {{"help"}, 2, usage},
        {{"--help"}, 0, usage},
        {{"--help", "sign"}, 2, usage},
        {{"keygen", publicKey}, 2, usage},
        {{"sign", secret, "TEAM"}, 2, usage},
        {{"verify", publicKey, "TEAM", executable, "extra"}, 2, usage},
        {{"sign", secret, "TEAM", executable}, 1, "TavrixCodeSign: no secret key in " + secret + "\n"},
        {{"keygen", publicKey, secret}, 0, ""},
        {{"sign", secret, "", executable}, 1, "TavrixCodeSign: the team identifier must not be empty\n"},
        {{"sign", publicKey, "TEAM", executable}, 1, "TavrixCodeSign: no secret key in " + publicKey + "\n"},
        {{"sign", secret, "TEAM", executable}, 0, ""},
        {{"verify", publicKey, "TEAM", executable}, 0, ""},
        {{"verify", publicKey, "OTHER", executable}, 1,
            "TavrixCodeSign: the signature of " + executable + " does not verify\n"},
        {{"verify", secret, "TEAM", executable}, 1, "TavrixCodeSign: no public key in " + secret + "\n"},
        {{"verify", publicKey, "TEAM", unsigned_}, 1, "TavrixCodeSign: no signature for " + unsigned_ + "\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{tool};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = runCapturing(arguments);
        std::string line;
        for (const std::string& argument : c.arguments)
            line += argument + " ";
        // A failed expectation does not stop the loop, so one broken keygen row also fails later
        // rows; start with the first failure. An empty argument shows in the label as two spaces
        // in a row.
        EXPECT_EQ(outcome.status, c.status) << line;
        EXPECT_EQ(outcome.output, c.output) << line;
    }
}

} // namespace
} // namespace tavrix
