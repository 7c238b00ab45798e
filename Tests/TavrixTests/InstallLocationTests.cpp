// Where the application may run from: the AppImage's folder and the mount
// it lies on, as /proc/self/mountinfo describes it.
#include "Tavrix/Presentation/InstallLocation.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Verdict = InstallLocation::Verdict;

// A desktop's mounts: a writable root and home, a read-only /usr on its own,
// a USB stick, a read-only image under /mnt and a folder with a space.
constexpr std::string_view mountInfo = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                       "23 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
                                       "24 22 8:3 / /opt/ro ro,relatime shared:3 - ext4 /dev/sda3 ro\n"
                                       "25 22 8:17 / /media/ana/STICK rw,nosuid,nodev shared:4 - vfat /dev/sdb1 rw\n"
                                       "26 22 8:18 / /run/media/ana/Backup rw,nosuid shared:5 - ext4 /dev/sdb2 rw\n"
                                       "27 22 7:0 / /mnt/image ro,relatime shared:6 - squashfs /dev/loop0 ro\n"
                                       "28 23 8:19 / /home/ana/My\\040Disk ro,relatime shared:7 - ext4 /dev/sdc1 ro\n"
                                       "29 22 8:20 / /mnt rw,relatime shared:8 - ext4 /dev/sdd1 rw\n";

TEST(InstallLocation, Verdicts)
{
    const QString home = QStringLiteral("/home/ana");
    struct Case {
        std::optional<const char*> appImage;
        Verdict expected;
    };
    const Case cases[] = {
        {std::nullopt, Verdict::stay}, // a bare executable is never questioned
        {"", Verdict::stay},
        {"/opt/Tavrix/Tavrix.AppImage", Verdict::stay},
        {"/usr/local/bin/Tavrix.AppImage", Verdict::stay},
        {"/home/ana/Applications/Tavrix.AppImage", Verdict::stay},
        {"/home/ana/Applications/Tools/Tavrix.AppImage", Verdict::stay},
        {"/home/ana/Applications/../Downloads/Tavrix.AppImage", Verdict::outsideApplications},
        {"/home/ana/Downloads/Tavrix.AppImage", Verdict::outsideApplications},
        {"/home/ana/ApplicationsOld/Tavrix.AppImage", Verdict::outsideApplications},
        {"/home/bob/Applications/Tavrix.AppImage", Verdict::outsideApplications},
        {"/optional/Tavrix.AppImage", Verdict::outsideApplications},
        {"/tmp/Tavrix.AppImage", Verdict::outsideApplications},
        // Removable or read-only media wins over everything else.
        {"/media/ana/STICK/Tavrix.AppImage", Verdict::onRemovableOrReadOnlyMedia},
        {"/run/media/ana/Backup/Tavrix.AppImage", Verdict::onRemovableOrReadOnlyMedia},
        {"/mnt/image/Tavrix.AppImage", Verdict::onRemovableOrReadOnlyMedia},
        {"/opt/ro/Tavrix.AppImage", Verdict::onRemovableOrReadOnlyMedia},
        {"/home/ana/My Disk/Tavrix.AppImage", Verdict::onRemovableOrReadOnlyMedia},
        // /mnt itself is a plain writable disk here.
        {"/mnt/Tavrix.AppImage", Verdict::outsideApplications},
        // Names that merely begin like a mount point are not on it.
        {"/media/ana/STICKER/Tavrix.AppImage", Verdict::outsideApplications},
        {"/home/ana/My Disks/Tavrix.AppImage", Verdict::outsideApplications},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appImage.value_or("(none)"));
        const std::optional<QString> path =
            c.appImage ? std::optional<QString>(QString::fromUtf8(*c.appImage)) : std::nullopt;
        EXPECT_EQ(InstallLocation::judge(path, home, mountInfo), c.expected);
    }
}

TEST(InstallLocation, HomeWithATrailingSlashOrNoneAtAll)
{
    const auto judge = [](const char* home) {
        return InstallLocation::judge(
            QStringLiteral("/home/ana/Applications/Tavrix.AppImage"), QString::fromUtf8(home), mountInfo);
    };
    EXPECT_EQ(judge("/home/ana/"), Verdict::stay);
    EXPECT_EQ(judge(""), Verdict::outsideApplications);
}

TEST(InstallLocation, UnreadableMountInfoMeansNoMedia)
{
    EXPECT_FALSE(InstallLocation::isOnRemovableOrReadOnlyMedia(QStringLiteral("/media/ana/STICK/x"), ""));
    EXPECT_FALSE(
        InstallLocation::isOnRemovableOrReadOnlyMedia(QStringLiteral("/media/ana/STICK/x"), "garbage\n\n1 2 3\n"));
    EXPECT_EQ(
        InstallLocation::judge(QStringLiteral("/home/ana/Downloads/Tavrix.AppImage"), QStringLiteral("/home/ana"), ""),
        Verdict::outsideApplications);
}

TEST(InstallLocation, AlertTexts)
{
    EXPECT_STREQ(InstallLocation::alertMessage, "Move Tavrix to Applications");
    EXPECT_STREQ(InstallLocation::alertInformativeText,
        "Tavrix works best from your Applications folder. Running directly from Downloads or a disk image can "
        "prevent macOS from approving the fan-control helper.");
    EXPECT_STREQ(InstallLocation::openButton, "Open Applications Folder");
    EXPECT_STREQ(InstallLocation::continueButton, "Continue Anyway");
    EXPECT_EQ(
        InstallLocation::userApplicationsFolder(QStringLiteral("/home/ana")), QStringLiteral("/home/ana/Applications"));
}

} // namespace
} // namespace tavrix
