// The duty translation of a measured table, and the store's files: a round
// trip, and every kind of file that must be refused whole.
#include "SMCBridge/Driver/FanCalibration.h"
#include "SMCBridge/Driver/FanCalibrationStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// A fan that stops below 48 on the way down and starts at 80 on the way
// up, with a noisy dip at 192.
FanCalibration typicalFan()
{
    FanCalibration table;
    table.pwm = 2;
    table.stopDuty = 48;
    table.startDuty = 80;
    table.minRPM = 700;
    table.maxRPM = 2400;
    table.points = {
        {32, 0}, {48, 0}, {64, 520}, {80, 700}, {128, 1300}, {176, 1900}, {192, 1850}, {224, 2200}, {255, 2400}};
    return table;
}

TEST(FanCalibrationTests, DutyForRPMInterpolatesAndClampsToTheRunningRange)
{
    const auto table = typicalFan();
    const struct {
        double rpm;
        int duty;
    } cases[] = {
        {0, 80}, // a target of zero still keeps the fan turning
        {-5, 80},
        {520, 80}, // below the start duty the fan would not start: never chosen
        {700, 80},
        {1000, 104}, // half-way between 80/700 and 128/1300
        {1300, 128},
        {1301, 129}, // rounded up, so the fan reaches at least the target
        {1900, 176},
        {1880, 175}, // the dip at 192 does not fold the curve back
        {2050, 208}, // 176/1900 → 224/2200, the dip flattened to 1900
        {2400, 255},
        {9000, 255},
        {std::numeric_limits<double>::quiet_NaN(), 80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.dutyForRPM(c.rpm), c.duty) << c.rpm << " RPM";
}

TEST(FanCalibrationTests, RPMForDutyFollowsTheMeasurements)
{
    const auto table = typicalFan();
    const struct {
        int duty;
        int rpm;
    } cases[] = {{0, 0}, {48, 0}, {56, 260}, {80, 700}, {104, 1000}, {255, 2400}, {300, 2400}};
    for (const auto& c : cases)
        EXPECT_EQ(table.rpmForDuty(c.duty), c.rpm) << "duty " << c.duty;
}

TEST(FanCalibrationTests, AFanThatNeverStopsIsDrivenDownToDutyZero)
{
    FanCalibration table;
    table.pwm = 1;
    table.minRPM = 900;
    table.maxRPM = 3000;
    table.points = {{0, 900}, {255, 3000}};
    EXPECT_EQ(table.dutyForRPM(0), 0);
    EXPECT_EQ(table.dutyForRPM(1950), 128);
    EXPECT_EQ(table.rpmForDuty(0), 900);
    EXPECT_FALSE(table.validationError());
}

TEST(FanCalibrationTests, TablesThatCannotDriveAFanAreNamed)
{
    const std::function<void(FanCalibration&)> faults[] = {
        [](FanCalibration& t) { t.pwm = 0; },
        [](FanCalibration& t) { t.startDuty = 300; },
        [](FanCalibration& t) { t.startDuty = 40; }, // below the stop duty
        [](FanCalibration& t) { t.maxRPM = 0; },
        [](FanCalibration& t) { t.minRPM = 3000; },
        [](FanCalibration& t) { std::swap(t.points[1], t.points[2]); },
        [](FanCalibration& t) { t.points[0].rpm = -1; },
    };
    EXPECT_FALSE(typicalFan().validationError());
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        auto table = typicalFan();
        faults[i](table);
        EXPECT_TRUE(table.validationError()) << "fault " << i;
    }
}

class FanCalibrationStoreTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path()
            / ("tavrix-calibration-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string readText(const fs::path& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    fs::path folder;
    const std::string identity = "nct6798/platform/nct6775.656";
};

TEST_F(FanCalibrationStoreTests, SavedTablesComeBackAsTheyWereWithTheFolderCreated)
{
    FanCalibrationStore store(folder.string());
    EXPECT_EQ(store.load(identity).value().size(), 0u) << "no file: no tables";

    auto second = typicalFan();
    second.pwm = 3;
    second.points.pop_back();
    ASSERT_TRUE(store.save(identity, {typicalFan(), second}));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    const auto tables = store.load(identity);
    ASSERT_TRUE(tables) << tables.error().message;
    EXPECT_EQ(tables.value(), (std::vector{typicalFan(), second}));

    // Saving again replaces the tables and leaves no temporary file behind.
    ASSERT_TRUE(store.save(identity, {second}));
    EXPECT_EQ(store.load(identity).value(), std::vector{second});
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(store.load("it8792/platform/it87.2608").value().size(), 0u) << "another device has its own file";
}

TEST_F(FanCalibrationStoreTests, IdentitiesMapToDistinctSafeFileNames)
{
    FanCalibrationStore store("/var/lib/tavrix");
    const auto a = store.pathFor("thinkpad/platform/thinkpad_hwmon");
    const auto b = store.pathFor("thinkpad_platform_thinkpad_hwmon");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("/var/lib/tavrix/thinkpad_platform_thinkpad_hwmon-", 0), 0u) << a;
    const auto hostile = store.pathFor("../../etc/passwd");
    EXPECT_EQ(fs::path(hostile).parent_path(), "/var/lib/tavrix") << hostile;
    EXPECT_EQ(fs::path(hostile).filename().string().find(".."), std::string::npos) << hostile;
}

TEST_F(FanCalibrationStoreTests, DamagedFilesAreRefusedWholeAndKeptAside)
{
    using Kind = FanCalibrationStoreError::Kind;
    const auto good = FanCalibrationStore::encode(identity, {typicalFan()});
    auto badTable = typicalFan();
    badTable.startDuty = 10;
    std::string flipped = good;
    flipped[flipped.find("2400")] = '3';
    std::string otherFormat = good;
    const struct {
        const char* name;
        std::string text;
        Kind kind;
    } cases[] = {
        {"empty", "", Kind::damaged},
        {"cut short", good.substr(0, good.size() / 2), Kind::damaged},
        {"a digit changed", flipped, Kind::damaged},
        {"no checksum", R"({"format":1,"identity":"nct6798/platform/nct6775.656","fans":[]})", Kind::damaged},
        {"another device", FanCalibrationStore::encode("it8792/platform/it87.2608", {typicalFan()}),
            Kind::wrongIdentity},
        {"a table that cannot drive the fan", FanCalibrationStore::encode(identity, {badTable}), Kind::damaged},
        {"one fan twice", FanCalibrationStore::encode(identity, {typicalFan(), typicalFan()}), Kind::damaged},
        {"too long", std::string(FanCalibrationStore::maximumFileBytes + 1, ' '), Kind::damaged},
    };
    FanCalibrationStore store(folder.string());
    for (const auto& c : cases) {
        ASSERT_TRUE(store.save(identity, {typicalFan()}));
        const fs::path path = store.pathFor(identity);
        writeText(path, c.text);
        const auto loaded = store.load(identity);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().kind, c.kind) << c.name;
        EXPECT_NE(loaded.error().message.find(path.string()), std::string::npos) << loaded.error().message;
        EXPECT_FALSE(fs::exists(path)) << c.name;
        EXPECT_EQ(readText(path.string() + ".damaged"), c.text) << c.name;
        // Afterwards the fan has no table until it is calibrated again.
        EXPECT_EQ(store.load(identity).value().size(), 0u) << c.name;
    }
}

TEST_F(FanCalibrationStoreTests, TheFormatIsTheDocumentedOne)
{
    // Written by hand as docs/HARDWARE.md describes it: the checksum is the
    // CRC-32 of the object without it, dumped compactly with sorted members.
    const auto fileWith = [](int format) {
        nlohmann::json body{{"format", format}, {"identity", "thinkpad/platform/thinkpad_hwmon"},
            {"fans",
                nlohmann::json::array({{{"pwm", 1}, {"stopDuty", 0}, {"startDuty", 32}, {"minRPM", 1800},
                    {"maxRPM", 4500}, {"points", {{0, 0}, {32, 1800}, {255, 4500}}}}})}};
        const auto compact = body.dump();
        char checksum[16];
        std::snprintf(checksum, sizeof checksum, "crc32:%08lx",
            ::crc32(0L, reinterpret_cast<const Bytef*>(compact.data()), static_cast<uInt>(compact.size())));
        body["checksum"] = checksum;
        return body.dump(4);
    };
    const auto tables = FanCalibrationStore::decode(fileWith(1), "thinkpad/platform/thinkpad_hwmon", "f");
    ASSERT_TRUE(tables) << tables.error().message;
    ASSERT_EQ(tables->size(), 1u);
    EXPECT_EQ(tables.value()[0].startDuty, 32);
    EXPECT_EQ(tables.value()[0].dutyForRPM(4500), 255);

    const auto later = FanCalibrationStore::decode(fileWith(2), "thinkpad/platform/thinkpad_hwmon", "f");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, FanCalibrationStoreError::Kind::unsupportedFormat);
}

TEST_F(FanCalibrationStoreTests, FilesOthersCouldHaveWrittenAreNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    FanCalibrationStore store(folder.string());
    ASSERT_TRUE(store.save(identity, {typicalFan()}));
    const auto path = store.pathFor(identity);
    const std::function<void()> faults[] = {
        [&] { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); },
        [&] { ASSERT_EQ(::chmod(path.c_str(), 0666), 0); },
        [&] { ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); },
    };
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        ASSERT_TRUE(store.save(identity, {typicalFan()}));
        faults[i]();
        const auto loaded = store.load(identity);
        ASSERT_FALSE(loaded) << "fault " << i;
        EXPECT_EQ(loaded.error().kind, FanCalibrationStoreError::Kind::unsafeOwnership) << loaded.error().message;
        EXPECT_TRUE(fs::exists(path)) << "not ours to move aside";
    }
    EXPECT_FALSE(store.save(identity, {typicalFan()})) << "nothing is saved into a folder anyone may write";
}

} // namespace
} // namespace tavrix
