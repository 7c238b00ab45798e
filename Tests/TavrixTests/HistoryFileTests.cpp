// The history file on real files: what goes in comes back, a torn tail or
// a full disk never costs more than the record being written, anything
// else that does not read is set aside.
#include "SMCBridge/Common/ReadAll.h"
#include "Tavrix/Core/HistoryFile.h"
#include "Tavrix/Core/HistoryStore.h"

#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrix;
using namespace tavrix::history;
using tavrix::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t minute0 = 1'798'000'000'000 / 60'000 * 60'000;
const WallTime soon{std::chrono::milliseconds(minute0 + 60LL * 60'000)};

Minute minuteAt(std::int64_t index, HistoryTexts& texts)
{
    Minute minute;
    minute.wallMilliseconds = minute0 + index * 60'000;
    minute.samples = 30;
    minute.fanCount = 2;
    minute.flags = helperHeldFans;
    minute.profile = ThermalProfile::dockedQuiet;
    for (std::size_t s = 0; s < seriesCount; ++s)
        minute.values[s] = {static_cast<float>(index) + 0.25f, static_cast<float>(s), 1000.5f};
    minute.values[seriesCount - 1] = {};
    minute.reasonText = texts.intern("App rule: Make, build");
    minute.statusText =
        index % 2 == 0 ? noText : texts.intern("Fan 2 stopped responding \u2014 the firmware has the fans again.");
    return minute;
}

std::string contents(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    auto bytes = readAll(fd, 1 << 24);
    ::close(fd);
    return bytes ? std::move(bytes).value() : std::string();
}

struct FileFixture {
    TemporaryDirectory home;
    fs::path folder = home.path() / "state" / "tavrix";
    HistoryTexts texts;

    HistoryFile appended(int count)
    {
        HistoryFile file(folder);
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(file.append(minuteAt(i, texts), texts));
        return file;
    }
    fs::path path() const { return folder / std::string(HistoryFile::fileName); }
};

void expectSameMinute(
    const Minute& read, const HistoryTexts& readTexts, const Minute& written, const HistoryTexts& writtenTexts)
{
    EXPECT_EQ(read.wallMilliseconds, written.wallMilliseconds);
    EXPECT_EQ(read.samples, written.samples);
    EXPECT_EQ(read.fanCount, written.fanCount);
    EXPECT_EQ(read.flags, written.flags);
    EXPECT_EQ(read.profile, written.profile);
    EXPECT_EQ(readTexts.text(read.reasonText), writtenTexts.text(written.reasonText));
    EXPECT_EQ(readTexts.text(read.statusText), writtenTexts.text(written.statusText));
    for (std::size_t s = 0; s < seriesCount; ++s) {
        EXPECT_EQ(std::memcmp(&read.values[s], &written.values[s], sizeof(Range)), 0) << "series " << s;
    }
}

TEST(HistoryFile, MinutesComeBackAsTheyWereWrittenIntoAPrivateFile)
{
    FileFixture f;
    HistoryFile file = f.appended(5);
    struct stat info { };
    ASSERT_EQ(::stat(f.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(f.folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(contents(f.path()).substr(0, 8), "TVXHIST1");

    HistoryStore store;
    const auto report = HistoryFile(f.folder).load(store, soon);
    EXPECT_EQ(report.minutes, 5u);
    EXPECT_FALSE(report.tornTailDropped);
    EXPECT_FALSE(report.setAside);
    ASSERT_EQ(store.minutes().size(), 5u);
    for (int i = 0; i < 5; ++i)
        expectSameMinute(store.minutes()[static_cast<std::size_t>(i)], store.texts(), minuteAt(i, f.texts), f.texts);
}

TEST(HistoryFile, ATornTailIsDroppedAndCutOffSoTheNextAppendFollowsTheLastWholeRecord)
{
    FileFixture f;
    HistoryFile sizing = f.appended(2);
    const std::size_t twoRecords = fs::file_size(f.path());
    ASSERT_TRUE(sizing.append(minuteAt(2, f.texts), f.texts));
    const std::size_t whole = fs::file_size(f.path());
    const std::size_t recordBytes = whole - twoRecords;
    // Cut the last record anywhere, or leave zeros after it as a crash may.
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, recordBytes / 2, recordBytes - 1}) {
        SCOPED_TRACE(cut);
        FileFixture g;
        (void)g.appended(3);
        fs::resize_file(g.path(), whole - cut);
        HistoryStore store;
        HistoryFile file(g.folder);
        const auto report = file.load(store, soon);
        EXPECT_TRUE(report.tornTailDropped);
        EXPECT_FALSE(report.setAside);
        EXPECT_EQ(store.minutes().size(), 2u);
        EXPECT_EQ(fs::file_size(g.path()), twoRecords);

        EXPECT_TRUE(file.append(minuteAt(7, g.texts), g.texts));
        HistoryStore again;
        EXPECT_EQ(HistoryFile(g.folder).load(again, soon).minutes, 3u);
        EXPECT_EQ(again.minutes().back().wallMilliseconds, minuteAt(7, g.texts).wallMilliseconds);
    }
    {
        FileFixture g;
        (void)g.appended(3);
        fs::resize_file(g.path(), whole + 200); // zeros after the end
        HistoryStore store;
        const auto report = HistoryFile(g.folder).load(store, soon);
        EXPECT_TRUE(report.tornTailDropped);
        EXPECT_EQ(store.minutes().size(), 3u);
    }
    {
        FileFixture g;
        (void)g.appended(1);
        fs::resize_file(g.path(), 5); // the header itself torn
        HistoryStore store;
        HistoryFile file(g.folder);
        EXPECT_TRUE(file.load(store, soon).tornTailDropped);
        EXPECT_TRUE(file.append(minuteAt(1, g.texts), g.texts));
        EXPECT_EQ(HistoryFile(g.folder).load(store, soon).minutes, 1u);
    }
}

TEST(HistoryFile, OnlyTheLastRecordIsEverATornTailDamageBeforeItSetsTheFileAside)
{
    // Six records of 185 and 250 bytes: the last four lie within 1,024
    // bytes of the end.
    constexpr int records = 6;
    std::vector<std::size_t> starts; // of each record, then the end
    {
        FileFixture sizing;
        HistoryFile file(sizing.folder);
        for (int i = 0; i < records; ++i) {
            starts.push_back(fs::exists(sizing.path()) ? fs::file_size(sizing.path()) : HistoryFile::headerBytes);
            ASSERT_TRUE(file.append(minuteAt(i, sizing.texts), sizing.texts));
        }
        starts.push_back(fs::file_size(sizing.path()));
    }
    ASSERT_LT(starts[records] - starts[2], HistoryFile::maximumRecordBytes) << starts[records] - starts[1];

    enum class Where {
        payload,
        checksum,
        length
    };
    struct Case {
        int record;
        Where where;
        std::size_t zerosAfter;
        bool torn;
    };
    const Case cases[] = {
        {5, Where::payload, 0, true},
        {5, Where::checksum, 0, true},
        {5, Where::payload, 300, true}, // and the zeros a crash leaves
        {5, Where::length, 0, true},
        {4, Where::payload, 0, false},
        {4, Where::checksum, 0, false},
        {4, Where::length, 0, false},
        {3, Where::payload, 0, false},
        {2, Where::checksum, 300, false},
        {1, Where::payload, 0, false},
        {0, Where::payload, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("record " + std::to_string(c.record) + ", part " + std::to_string(static_cast<int>(c.where))
            + ", zeros " + std::to_string(c.zerosAfter));
        FileFixture f;
        (void)f.appended(records);
        std::string bytes = contents(f.path());
        ASSERT_EQ(bytes.size(), starts[records]);
        const std::size_t start = starts[static_cast<std::size_t>(c.record)];
        const std::size_t end = starts[static_cast<std::size_t>(c.record) + 1];
        const std::size_t at = c.where == Where::payload ? start + 30
            : c.where == Where::checksum                 ? end - 2
                                                         : start + 2;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x41);
        bytes.append(c.zerosAfter, '\0');
        std::ofstream(f.path(), std::ios::binary | std::ios::trunc) << bytes;

        HistoryStore store;
        HistoryFile file(f.folder);
        const auto report = file.load(store, soon);
        EXPECT_EQ(report.tornTailDropped, c.torn);
        EXPECT_EQ(report.setAside, !c.torn);
        if (c.torn) {
            EXPECT_EQ(store.minutes().size(), static_cast<std::size_t>(records - 1));
            EXPECT_EQ(fs::file_size(f.path()), start);
            EXPECT_FALSE(fs::exists(f.path().string() + ".corrupt"));
        } else {
            // Nothing is cut off: the whole file, damage and all, is kept aside.
            EXPECT_TRUE(store.minutes().empty());
            EXPECT_FALSE(fs::exists(f.path()));
            EXPECT_TRUE(contents(f.path().string() + ".corrupt") == bytes);
        }
    }
}

TEST(HistoryFile, AFullDiskLosesTheMinuteBeingWrittenAndNothingBefore)
{
    FileFixture f;
    HistoryFile file = f.appended(4);
    const auto size = fs::file_size(f.path());

    // The file may grow by 10 bytes only: the next record is cut short by
    // the kernel, as on a full disk.
    struct rlimit saved { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(size + 10);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const auto failed = file.append(minuteAt(4, f.texts), f.texts);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    (void)std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().description.find(f.path().string()), std::string::npos) << failed.error().description;
    EXPECT_EQ(fs::file_size(f.path()), size) << "the partial record is cut off again";
    EXPECT_TRUE(file.append(minuteAt(5, f.texts), f.texts)) << "room again: appending goes on";

    HistoryStore store;
    const auto report = HistoryFile(f.folder).load(store, soon);
    EXPECT_FALSE(report.tornTailDropped);
    ASSERT_EQ(store.minutes().size(), 5u);
    EXPECT_EQ(store.minutes().back().wallMilliseconds, minuteAt(5, f.texts).wallMilliseconds);
}

TEST(HistoryFile, WhatDoesNotReadIsSetAsideAndANewFileStarted)
{
    struct Case {
        const char* name;
        std::function<void(FileFixture&)> damage;
    };
    const Case cases[] = {
        {"another program's file",
            [](FileFixture& f) {
                fs::create_directories(f.folder);
                std::ofstream(f.path()) << "timestamp,temperature\n1,2\n" << std::string(2000, 'x');
            }},
        {"a later format",
            [](FileFixture& f) {
                (void)f.appended(3);
                std::fstream io(f.path(), std::ios::in | std::ios::out | std::ios::binary);
                io.seekp(8);
                io.put('\x02');
            }},
        {"a damaged record before the end",
            [](FileFixture& f) {
                (void)f.appended(6);
                std::fstream io(f.path(), std::ios::in | std::ios::out | std::ios::binary);
                io.seekp(static_cast<std::streamoff>(HistoryFile::headerBytes + 20));
                io.put('\x7f');
            }},
        {"a FIFO",
            [](FileFixture& f) {
                fs::create_directories(f.folder);
                ASSERT_EQ(::mkfifo(f.path().c_str(), 0600), 0);
            }},
        {"a folder", [](FileFixture& f) { fs::create_directories(f.path()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileFixture f;
        c.damage(f);
        HistoryStore store;
        HistoryFile file(f.folder);
        const auto report = file.load(store, soon);
        EXPECT_TRUE(report.setAside);
        EXPECT_TRUE(store.minutes().empty());
        EXPECT_TRUE(fs::exists(f.path().string() + ".corrupt"));
        EXPECT_FALSE(fs::exists(f.path()));

        EXPECT_TRUE(file.append(minuteAt(1, f.texts), f.texts));
        HistoryStore fresh;
        EXPECT_EQ(HistoryFile(f.folder).load(fresh, soon).minutes, 1u);
    }
}

TEST(HistoryFile, OnlySevenDaysAreKept)
{
    FileFixture f;
    HistoryFile file(f.folder);
    // Minutes 0..9; "now" is seven days after minute 5.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(file.append(minuteAt(i, f.texts), f.texts));
    const WallTime now(
        std::chrono::milliseconds(minuteAt(5, f.texts).wallMilliseconds + HistoryFile::keptMilliseconds));
    HistoryStore store;
    HistoryFile reopened(f.folder);
    const auto report = reopened.load(store, now);
    EXPECT_EQ(report.tooOld, 5u);
    EXPECT_EQ(report.minutes, 5u);
    EXPECT_EQ(store.minutes()[0].wallMilliseconds, minuteAt(5, f.texts).wallMilliseconds);
    EXPECT_EQ(reopened.recordCount(), 5u) << "the file is rewritten without them";
    HistoryStore again;
    EXPECT_EQ(HistoryFile(f.folder).load(again, now).tooOld, 0u);
    EXPECT_EQ(again.minutes().size(), 5u);
}

} // namespace
