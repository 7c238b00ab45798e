#include "TavrixHelper/ExecutableHashCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using tavrix::CodeSignature;
using tavrix::ExecutableHashCache;

namespace {

// A file of its own, open for reading and writing, gone with the fixture.
class ExecutableHashCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "tavrix-hash-cache-XXXXXX";
        m_fd = mkstemp(pattern.data());
        ASSERT_GE(m_fd, 0);
        m_path = pattern;
        write("first contents");
    }
    void TearDown() override
    {
        close(m_fd);
        unlink(m_path.c_str());
    }

    // Overwrites the file in place (same inode) with `text`.
    void write(const std::string& text)
    {
        ASSERT_EQ(ftruncate(m_fd, 0), 0);
        ASSERT_EQ(pwrite(m_fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }

    int m_fd = -1;
    std::string m_path;
};

} // namespace

TEST_F(ExecutableHashCacheTest, AnUnchangedFileIsHashedOnceAndAChangedOneAgain)
{
    ExecutableHashCache cache(std::chrono::nanoseconds(0));
    const auto first = cache.hash(m_fd);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, *CodeSignature::hashFile(m_fd));
    EXPECT_EQ(cache.hash(m_fd), first);
    EXPECT_EQ(cache.hash(m_fd), first);
    EXPECT_EQ(cache.hashesComputed(), 1U);

    // Another length: a change however close in time to the last.
    write("first contents, and more");
    const auto second = cache.hash(m_fd);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(*second, *CodeSignature::hashFile(m_fd));
    EXPECT_EQ(cache.hashesComputed(), 2U);
}

TEST_F(ExecutableHashCacheTest, AFileChangedJustNowIsNeverTakenFromTheCache)
{
    // Same length, written within the kernel's timestamp granularity: only
    // the settling time keeps the old hash from being answered.
    ExecutableHashCache cache;
    const auto first = cache.hash(m_fd);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.hash(m_fd), first);
    EXPECT_EQ(cache.hashesComputed(), 2U) << "a file written just now is read again on every call";
    write("other contents");
    const auto second = cache.hash(m_fd);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(*second, *CodeSignature::hashFile(m_fd));
    EXPECT_EQ(cache.hashesComputed(), 3U);
}

TEST_F(ExecutableHashCacheTest, AnUnreadableFileHasNoHash)
{
    ExecutableHashCache cache(std::chrono::nanoseconds(0));
    EXPECT_FALSE(cache.hash(-1));
    const int writeOnly = open(m_path.c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    EXPECT_FALSE(cache.hash(writeOnly));
    close(writeOnly);
}
