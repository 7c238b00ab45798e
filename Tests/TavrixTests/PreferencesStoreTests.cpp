#include "Tavrix/Core/PreferencesStore.h"

#include "Support/TemporaryDirectory.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tavrix::PreferencesStore;
using tavrix::testing::TemporaryDirectory;

namespace {

const std::string curvesKey = "app.tavrix.curvePresets";

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> entries(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process and returns how it ended.
template <class Body>
int inChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace

TEST(PreferencesStore, StoresExactlyTheBytesInOneFilePerKey)
{
    TemporaryDirectory temp;
    // The folder and its parents do not exist yet on a fresh install.
    PreferencesStore store(temp.path() / "config" / "tavrix");
    EXPECT_EQ(store.read(curvesKey), std::nullopt);

    const std::string json = "{\"custom\":{\"points\":[]},\"x\":\"\xE2\x80\xA6\"}";
    ASSERT_TRUE(store.write(curvesKey, json));
    ASSERT_TRUE(store.write("app.tavrix.fanSpeedDisplayUnit", "rpm"));
    EXPECT_EQ(contents(store.directory() / curvesKey), json);
    EXPECT_EQ(contents(store.directory() / "app.tavrix.fanSpeedDisplayUnit"), "rpm");
    EXPECT_EQ(entries(store.directory()),
        (std::vector<std::string>{"app.tavrix.curvePresets", "app.tavrix.fanSpeedDisplayUnit"}));

    // Another store on the same folder (the next launch) reads them back.
    PreferencesStore nextLaunch(store.directory());
    EXPECT_EQ(nextLaunch.read(curvesKey), json);
    EXPECT_EQ(nextLaunch.read("app.tavrix.fanSpeedDisplayUnit"), "rpm");

    ASSERT_TRUE(store.write(curvesKey, ""));
    EXPECT_EQ(nextLaunch.read(curvesKey), std::string());

    struct stat info { };
    ASSERT_EQ(::stat(store.directory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat((store.directory() / curvesKey).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0U);
}

TEST(PreferencesStore, RefusesKeysThatAreNotPlainFileNames)
{
    TemporaryDirectory temp;
    PreferencesStore store(temp.path() / "tavrix");
    ASSERT_TRUE(store.write("app.tavrix.autoSwitchConfig", "{}"));
    for (const std::string& key :
        std::vector<std::string>{"", ".", "..", "../escape", "a/b", ".hidden", std::string("a\0b", 3)}) {
        EXPECT_FALSE(store.write(key, "x")) << key;
        EXPECT_EQ(store.read(key), std::nullopt) << key;
    }
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "escape"));
    EXPECT_EQ(entries(store.directory()), std::vector<std::string>{"app.tavrix.autoSwitchConfig"});
}

TEST(PreferencesStore, UnreadableValuesReadAsAbsentAndStayOnDisk)
{
    TemporaryDirectory temp;
    PreferencesStore store(temp.path());
    std::filesystem::create_directory(temp.path() / curvesKey); // not a file
    EXPECT_EQ(store.read(curvesKey), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / curvesKey));

    {
        std::ofstream huge(temp.path() / "app.tavrix.autoSwitchConfig", std::ios::binary);
        huge << std::string(PreferencesStore::maximumValueBytes + 1, ' ');
    }
    EXPECT_EQ(store.read("app.tavrix.autoSwitchConfig"), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(temp.path() / "app.tavrix.autoSwitchConfig"),
        PreferencesStore::maximumValueBytes + 1);
    // The next write replaces it.
    ASSERT_TRUE(store.write("app.tavrix.autoSwitchConfig", "{}"));
    EXPECT_EQ(store.read("app.tavrix.autoSwitchConfig"), "{}");
}

namespace {
std::string loggedMessages;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    loggedMessages += message.toStdString() + "\n";
}
} // namespace

TEST(PreferencesStore, AFifoOrADeviceReadsAsNoValueAtOnceWithAMessage)
{
    TemporaryDirectory temp;
    PreferencesStore store(temp.path());
    ASSERT_EQ(::mkfifo((temp.path() / curvesKey).c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (temp.path() / "app.tavrix.autoSwitchConfig").c_str()), 0);

    // In a child with an alarm: a read that blocks on the FIFO (no writer
    // ever comes) ends there by SIGALRM instead of hanging the tests.
    const int status = inChild([&] {
        ::alarm(10);
        qInstallMessageHandler(keepMessage);
        const bool absent = !store.read(curvesKey) && !store.read("app.tavrix.autoSwitchConfig");
        const bool logged = loggedMessages.find(curvesKey + " is not a regular file") != std::string::npos
            && loggedMessages.find("app.tavrix.autoSwitchConfig is not a regular file") != std::string::npos;
        ::_exit(absent && logged ? 42 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "the read blocked: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 42);
    // Left alone, and replaced by the next write.
    EXPECT_TRUE(std::filesystem::is_fifo(temp.path() / curvesKey));
    ASSERT_TRUE(store.write(curvesKey, "{}"));
    EXPECT_EQ(store.read(curvesKey), "{}");
}

TEST(PreferencesStore, ACrashBetweenWriteAndRenameKeepsTheOldValue)
{
    TemporaryDirectory temp;
    PreferencesStore store(temp.path());
    ASSERT_TRUE(store.write(curvesKey, "old"));

    // The writer dies (SIGKILL: no destructors, no clean-up) with the new
    // value complete in its temporary file but not yet renamed.
    const int status = inChild([&] {
        auto staged = store.stage(curvesKey, "new value that never lands");
        if (staged)
            ::kill(::getpid(), SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(store.read(curvesKey), "old");
    const auto left = entries(temp.path());
    ASSERT_EQ(left.size(), 2U);
    EXPECT_EQ(left[0].rfind("." + curvesKey + ".tmp-", 0), 0U) << left[0];

    // The next write lands and, once the orphan is old enough to be sure its
    // writer is gone, removes it.
    ASSERT_TRUE(store.write(curvesKey, "newer"));
    EXPECT_EQ(store.read(curvesKey), "newer");
    EXPECT_EQ(entries(temp.path()).size(), 2U);
    const auto orphan = temp.path() / left[0];
    std::filesystem::last_write_time(orphan, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    ASSERT_TRUE(store.write(curvesKey, "newest"));
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{curvesKey});
}

TEST(PreferencesStore, AFullDiskKeepsTheOldValueAndLeavesNoTemporaryFile)
{
    TemporaryDirectory temp;
    PreferencesStore store(temp.path());
    ASSERT_TRUE(store.write(curvesKey, "old"));

    // A file-size limit makes write() fail part-way, as a full disk does.
    const int status = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = store.write(curvesKey, std::string(100000, 'x'));
        const bool reported = !result && result.error().description().find("File too large") != std::string::npos;
        ::_exit(reported ? 42 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(store.read(curvesKey), "old");
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{curvesKey});
}

TEST(PreferencesStore, DefaultDirectoryFollowsXdgConfigHome)
{
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string config = savedConfig != nullptr ? savedConfig : "";
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome != nullptr ? savedHome : "";

    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
    EXPECT_EQ(PreferencesStore::defaultDirectory(), std::filesystem::path("/elsewhere/config/tavrix"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1); // not absolute: ignored
    EXPECT_EQ(PreferencesStore::defaultDirectory(), std::filesystem::path("/home/someone/.config/tavrix"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(PreferencesStore::defaultDirectory(), std::filesystem::path("/home/someone/.config/tavrix"));
    ::unsetenv("HOME");
    EXPECT_EQ(PreferencesStore::defaultDirectory(), std::nullopt);

    if (savedConfig != nullptr)
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (savedHome != nullptr)
        ::setenv("HOME", home.c_str(), 1);
}
