#include "SMCBridge/Common/ReadAll.h"
#include "SMCBridge/Common/RetryOnInterrupt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

TEST(RetryOnInterruptTest, RepeatsOnlyInterruptedCalls)
{
    int calls = 0;
    const int result = retryOnInterrupt([&] {
        ++calls;
        if (calls < 3) {
            errno = EINTR;
            return -1;
        }
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(calls, 3);

    calls = 0;
    const ssize_t failed = retryOnInterrupt([&]() -> ssize_t {
        ++calls;
        errno = EAGAIN;
        return -1;
    });
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(calls, 1);
}

class ReadAllTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "readall-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory = pattern;
    }
    void TearDown() override { fs::remove_all(directory); }

    int openFile(const std::string& content)
    {
        const fs::path path = directory / "file";
        std::ofstream(path, std::ios::binary) << content;
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }

    fs::path directory;
};

TEST_F(ReadAllTest, ReadsUpToTheEndOrTheLimit)
{
    // Longer than one internal buffer, and not a multiple of it.
    std::string content(40'000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    struct Case {
        std::size_t limit;
        std::string expected;
    };
    for (const Case& c : {Case{100'000, content}, Case{content.size(), content},
             Case{content.size() - 1, content.substr(0, content.size() - 1)}, Case{16384, content.substr(0, 16384)},
             Case{1, "a"}, Case{0, ""}}) {
        const int fd = openFile(content);
        ASSERT_GE(fd, 0);
        const auto got = readAll(fd, c.limit);
        ::close(fd);
        ASSERT_TRUE(got) << c.limit;
        EXPECT_EQ(*got, c.expected) << c.limit;
    }
    const int empty = openFile("");
    EXPECT_EQ(readAll(empty, 10).value(), "");
    ::close(empty);
}

TEST_F(ReadAllTest, StopsAtTheLimitOfAnEndlessFileAndReportsFailures)
{
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    EXPECT_EQ(readAll(zero, 100'001).value(), std::string(100'001, '\0'));
    ::close(zero);

    const int folder = ::open(directory.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(readAll(folder, 10), (Result<std::string, int>(EISDIR)));
    ::close(folder);
    EXPECT_EQ(readAll(-1, 10), (Result<std::string, int>(EBADF)));
}

} // namespace
} // namespace tavrix
