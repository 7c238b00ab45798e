#include "Tavrix/Helper/HelperUnitDropIn.h"

#include "HwmonFixture.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using tavrix::HelperUnitDropIn;
using tavrix::HwmonDeviceLocation;
using tavrix::SMCUserClientSettings;
using tavrix::testing::HwmonFixture;

namespace fs = std::filesystem;

namespace {

constexpr const char* boardFolder = "/sys/devices/platform/nct6775.656/hwmon";

std::optional<std::string> grantIn(const std::string& fixture, const std::string& deviceName = {})
{
    HwmonFixture tree(fixture);
    EXPECT_TRUE(tree.isValid());
    auto grant = HelperUnitDropIn::grantFor(SMCUserClientSettings::hwmon(tree.sysfsRoot(), deviceName));
    EXPECT_TRUE(grant) << (grant ? "" : grant.error().description.toStdString());
    return grant ? *grant : std::nullopt;
}

// The drop-in's settings, without its comments.
QStringList settingLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(u'#'))
            lines << line;
    return lines;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(HelperUnitDropIn, GrantsTheBoundDevicesHwmonFolderOnlyWhereTheUnitDoesNot)
{
    const struct {
        const char* fixture;
        const char* deviceName;
        std::optional<std::string> folder;
    } cases[] = {
        {"nct6798-three-fans", "", boardFolder},
        {"it8603-board", "", "/sys/devices/platform/it87.656/hwmon"},
        // Named: the device named, a card's as well as a board's.
        {"nct6798-three-fans", "amdgpu", "/sys/devices/pci0000:00/0000:00:03.1/0000:0a:00.0/hwmon"},
        {"nct6798-three-fans", "nosuchchip", std::nullopt},
        // The unit opens thinkpad_acpi's folder itself.
        {"thinkpad-one-fan", "", std::nullopt},
        {"thinkpad-no-fan-control", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.deviceName);
        EXPECT_EQ(grantIn(c.fixture, c.deviceName), c.folder);
    }

    // Backends that are no hwmon device need nothing (and look at no files).
    for (const SMCUserClientSettings& settings :
        {SMCUserClientSettings::appleSMC("/nonexistent"), SMCUserClientSettings::unixSocket("/nonexistent/smc.sock"),
            SMCUserClientSettings::fromEnvironmentValues("bogus", nullptr, false)}) {
        SCOPED_TRACE(settings.description());
        auto grant = HelperUnitDropIn::grantFor(settings);
        ASSERT_TRUE(grant);
        EXPECT_EQ(*grant, std::nullopt);
    }
}

TEST(HelperUnitDropIn, TheGrantSurvivesTheDeviceBeingNumberedAnew)
{
    HwmonFixture tree("nct6798-three-fans");
    ASSERT_TRUE(tree.isValid());
    const auto settings = SMCUserClientSettings::hwmon(tree.sysfsRoot());
    const auto before = HelperUnitDropIn::grantFor(settings);
    tree.renumber("devices/platform/nct6775.656", 2, 7);
    const auto after = HelperUnitDropIn::grantFor(settings);
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    EXPECT_EQ(*before, std::optional<std::string>(boardFolder));
    EXPECT_EQ(*after, *before);
}

TEST(HelperUnitDropIn, TheTextOpensTheFolderAndNothingElse)
{
    EXPECT_EQ(settingLines(HelperUnitDropIn::text(boardFolder)),
        (QStringList{QStringLiteral("[Service]"), QStringLiteral("ReadWritePaths=-") + QLatin1String(boardFolder)}));
}

TEST(HelperUnitDropIn, RefusesAFolderThatCouldChangeWhatTheUnitFileSays)
{
    // The board's device folder renamed, its class link following it: what
    // a driver could name a device, as the kernel would show it.
    for (const char* name : {"nct6775.656\nReadWritePaths=/", "nct6775 656", "nct6775.%n", "nct\"6775", "nct'6775",
             "nct6775\\x2f", "nct6775;656"}) {
        SCOPED_TRACE(name);
        HwmonFixture tree("nct6798-three-fans");
        ASSERT_TRUE(tree.isValid());
        const fs::path root = tree.sysfsRoot();
        fs::rename(root / "devices/platform/nct6775.656", root / "devices/platform" / name);
        fs::remove(root / "class/hwmon/hwmon2");
        fs::create_directory_symlink(
            fs::path("../../devices/platform") / name / "hwmon/hwmon2", root / "class/hwmon/hwmon2");

        const auto grant = HelperUnitDropIn::grantFor(SMCUserClientSettings::hwmon(root.string(), "nct6798"));
        ASSERT_FALSE(grant);
        // One line, whole, whatever the name holds.
        EXPECT_TRUE(grant.error().description.endsWith(QStringLiteral(
            "cannot be opened to the helper: its path has characters a unit file cannot take as they are.")))
            << grant.error().description.toStdString();
        EXPECT_FALSE(grant.error().description.contains(u'\n'));
    }

    // Locations that are no device's own folder under devices/.
    HwmonFixture tree("nct6798-three-fans");
    ASSERT_TRUE(tree.isValid());
    const fs::path root = tree.sysfsRoot();
    fs::create_directory_symlink("nct6775.656", root / "devices/platform/board");
    const HwmonDeviceLocation locations[] = {
        {"devices/platform/board/hwmon/hwmon2", "nct6798", "devices/platform/board", {1}},             // through a link
        {"devices/platform/nct6775.656/hwmon/hwmon9", "nct6798", "devices/platform/nct6775.656", {1}}, // gone
        {"devices/virtual/hwmon/hwmon3", "virtual", "", {1}}, // no parent: all virtual devices
        {"devices/../class/hwmon/hwmon2", "nct6798", "devices/../class", {1}},
        {"module/hwmon/hwmon2", "nct6798", "module", {1}},
    };
    for (const HwmonDeviceLocation& location : locations) {
        SCOPED_TRACE(location.folder);
        EXPECT_FALSE(HelperUnitDropIn::grantFor(root.string(), location));
    }
}

TEST(HelperUnitDropIn, TheUnitOpensTheFoldersItIsSaidToOpen)
{
    std::ifstream unit(TAVRIX_HELPER_UNIT_TEMPLATE);
    ASSERT_TRUE(unit);
    std::stringstream text;
    text << unit.rdbuf();
    for (std::string_view folder : HelperUnitDropIn::unitGrants)
        EXPECT_NE(text.str().find("\nReadWritePaths=-" + std::string(folder) + "\n"), std::string::npos) << folder;
}

TEST(HelperUnitDropIn, InstallingWritesOneReadableFileAndRemovingLeavesNothing)
{
    HwmonFixture board("nct6798-three-fans");
    HwmonFixture thinkpad("thinkpad-one-fan");
    ASSERT_TRUE(board.isValid() && thinkpad.isValid());
    const QString directory = QString::fromStdString(board.folder() + "/etc/app.tavrix.helper.service.d");
    fs::create_directory(board.folder() + "/etc");

    const HelperUnitDropIn forBoard(directory, SMCUserClientSettings::hwmon(board.sysfsRoot()));
    for (int round = 0; round < 2; ++round) { // the second replaces the first
        SCOPED_TRACE(round);
        auto installed = forBoard.install();
        ASSERT_TRUE(installed) << installed.error().description.toStdString();
        EXPECT_TRUE(*installed);
        EXPECT_EQ(readText(forBoard.path()), HelperUnitDropIn::text(boardFolder));
        struct stat status { };
        ASSERT_EQ(::stat(QFile::encodeName(forBoard.path()).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_EQ(std::distance(fs::directory_iterator(directory.toStdString()), fs::directory_iterator()), 1)
            << "only the drop-in";
    }
    // The machine's device needs none now: the old one goes.
    auto none = HelperUnitDropIn(directory, SMCUserClientSettings::hwmon(thinkpad.sysfsRoot())).install();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(directory.toStdString()));

    // Removing keeps an administrator's own drop-in and its folder.
    ASSERT_TRUE(forBoard.install());
    std::ofstream(directory.toStdString() + "/override.conf") << "[Service]\nNice=5\n";
    ASSERT_TRUE(forBoard.remove());
    EXPECT_FALSE(fs::exists(forBoard.path().toStdString()));
    EXPECT_TRUE(fs::exists(directory.toStdString() + "/override.conf"));
    fs::remove(directory.toStdString() + "/override.conf");
    ASSERT_TRUE(forBoard.remove());
    EXPECT_FALSE(fs::exists(directory.toStdString()));

    // A folder that cannot be made is an error, not a silent success.
    const HelperUnitDropIn nowhere(
        QStringLiteral("/nonexistent/app.tavrix.helper.service.d"), SMCUserClientSettings::hwmon(board.sysfsRoot()));
    EXPECT_FALSE(nowhere.install());
}

TEST(HelperUnitDropIn, SystemdReadsTheUnitWithTheDropInAndStillRatesItTwoOrBetter)
{
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    HwmonFixture board("nct6798-three-fans");
    ASSERT_TRUE(board.isValid());
    const fs::path units = board.folder() + "/units";
    fs::create_directory(units);
    fs::copy_file(TAVRIX_HELPER_UNIT_FILE, units / "app.tavrix.helper.service");
    const HelperUnitDropIn dropIn(QString::fromStdString((units / "app.tavrix.helper.service.d").string()),
        SMCUserClientSettings::hwmon(board.sysfsRoot()));
    ASSERT_TRUE(dropIn.install());

    // The threshold is in tenths: 20 is 2.0. The offline analysis loads the
    // unit's drop-ins and names any line of theirs it cannot take.
    QProcess security;
    security.setProcessChannelMode(QProcess::MergedChannels);
    security.start(QStringLiteral("/usr/bin/systemd-analyze"),
        {QStringLiteral("security"), QStringLiteral("--offline=yes"), QStringLiteral("--threshold=20"),
            QStringLiteral("--no-pager"), QString::fromStdString((units / "app.tavrix.helper.service").string())});
    ASSERT_TRUE(security.waitForFinished(120'000));
    const QString output = QString::fromUtf8(security.readAll());
    EXPECT_EQ(security.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Overall exposure level for app.tavrix.helper.service")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QLatin1String(HelperUnitDropIn::fileName))) << output.toStdString();
}
