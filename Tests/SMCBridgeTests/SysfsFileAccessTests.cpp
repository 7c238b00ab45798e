// The listing of a real folder and the numbered files found in it.
#include "SMCBridge/Driver/SysfsFileAccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavrix {
namespace {

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-sysfs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return m_path; }
    void touch(const std::string& name) const { std::ofstream(m_path + "/" + name) << "1\n"; }

private:
    std::string m_path;
};

TEST(SysfsFileAccessTest, NumberedFilesAreTheKernelsNamesThatExist)
{
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    for (const char* name : {"temp1_input", "temp1_label", "temp3_label", "temp12_label", "temp0_label",
             "temp1023_label", "temp1024_label", "temp01_label", "temp_label", "temp-1_label", "temp+2_label",
             "temp 4_label", "temp5_label~", "temp6_labels", "xtemp7_label", "temp99999999999999999999_label",
             "fan1_input", "fan2_input", "fan10_input", "fan11_input", "in0_input"})
        folder.touch(name);
    std::filesystem::create_directory(folder.path() + "/temp8_label"); // an entry, as sysfs lists links

    DirectorySysfsFileAccess files(folder.path());
    struct Case {
        const char* prefix;
        const char* suffix;
        int maximum;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"temp", "_label", SysfsFileAccess::maximumFileNumber, {0, 1, 3, 8, 12, 1023}},
        {"temp", "_input", SysfsFileAccess::maximumFileNumber, {1}},
        {"fan", "_input", 10, {1, 2, 10}},
        {"in", "_input", 10, {0}},
        {"pwm", "", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + "N" + c.suffix);
        auto numbers = files.listNumberedFiles(c.prefix, c.suffix, c.maximum);
        ASSERT_TRUE(numbers) << numbers.error().code;
        EXPECT_EQ(*numbers, c.numbers);
    }
}

TEST(SysfsFileAccessTest, AListingEndsWithAnErrorItCannotFinish)
{
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    DirectorySysfsFileAccess files(folder.path());
    DirectorySysfsFileAccess missing(folder.path() + "/gone");
    EXPECT_EQ(missing.listNumberedFiles("temp", "_label").error(), SysfsFileError{ENOENT});
    folder.touch("plain");
    EXPECT_EQ(files.listFolder("plain").error(), SysfsFileError{ENOTDIR});

    // A folder far larger than a driver makes is refused, not read on.
    for (std::size_t i = 1; i < SysfsFileAccess::maximumFolderEntries; ++i)
        folder.touch("temp" + std::to_string(i) + "_input");
    auto full = files.listFolder("");
    ASSERT_TRUE(full) << full.error().code;
    EXPECT_EQ(full->size(), SysfsFileAccess::maximumFolderEntries);
    folder.touch("one_more");
    EXPECT_EQ(files.listFolder("").error(), SysfsFileError{E2BIG});
    EXPECT_EQ(files.listNumberedFiles("temp", "_input").error(), SysfsFileError{E2BIG});
}

} // namespace
} // namespace tavrix
