// Desktop entries as the Rules tab's picker reads them, from fixture files.
#include "Tavrix/Platform/DesktopEntry.h"

#include "Support/QStringPrinter.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavrix {
namespace {

using tavrix::testing::TemporaryDirectory;

QString write(const TemporaryDirectory& folder, const std::string& name, const std::string& contents)
{
    const auto path = folder.path() / name;
    std::ofstream(path) << contents;
    return QString::fromStdString(path.string());
}

TEST(DesktopEntry, TheIdIsTheFileNameAndTheNameTheEntrysLocalisedName)
{
    TemporaryDirectory folder;
    const QString path = write(folder, "org.example.Render.desktop",
                               "[Desktop Entry]\nType=Application\nName=Render Farm\nName[de]=Renderfarm\nExec=sh -c true\n");
    qputenv("LANGUAGE", "de");
    const auto german = DesktopEntry::read(path);
    qunsetenv("LANGUAGE");
    ASSERT_TRUE(german);
    EXPECT_EQ(german->identifier, "org.example.Render");
    EXPECT_EQ(german->displayName, "Renderfarm");
}

TEST(DesktopEntry, AnEntryThatCannotBeReadAddsNothing)
{
    TemporaryDirectory folder;
    EXPECT_EQ(DesktopEntry::read(write(folder, "link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://x\n")),
              std::nullopt);
    EXPECT_EQ(DesktopEntry::read(write(folder, "broken.desktop", "not a key file\n")), std::nullopt);
    EXPECT_EQ(DesktopEntry::read(write(folder, ".desktop", "[Desktop Entry]\nType=Application\nName=X\nExec=x\n")),
              std::nullopt);
    EXPECT_EQ(DesktopEntry::read(write(folder, "app.txt", "[Desktop Entry]\nType=Application\nName=X\nExec=x\n")),
              std::nullopt);
    EXPECT_EQ(DesktopEntry::read(QString::fromStdString((folder.path() / "missing.desktop").string())), std::nullopt);
}

TEST(DesktopEntry, FoldersAreTheSystemsTheUsersAndFlatpaks)
{
    EXPECT_EQ(DesktopEntry::applicationFolders(QStringLiteral("/home/a")),
              (QStringList{"/usr/share/applications", "/home/a/.local/share/applications",
                           "/var/lib/flatpak/exports/share/applications",
                           "/home/a/.local/share/flatpak/exports/share/applications"}));
}

} // namespace
} // namespace tavrix
