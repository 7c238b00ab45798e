// Desktop entries as the Rules tab's picker reads them, from fixture files.
#include "Tavrix/Platform/DesktopEntry.h"

#include "SMCBridge/Policy/AutoSwitchEngine.h"
#include "Tavrix/Context/SystemContextMonitor.h"

#include "Support/QStringPrinter.h"
#include "Support/SystemFixture.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavrix {
namespace {

using tavrix::testing::SystemFixture;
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

// The rule an entry gives must match the application once a desktop has
// launched it: in an app-<id> scope of the user's manager (GNOME, KDE), as a
// Flatpak, in front or not.
TEST(DesktopEntry, ARuleFromAnEntryMatchesTheApplicationAsTheDesktopLaunchesIt)
{
    TemporaryDirectory folder;
    const auto entry = DesktopEntry::read(write(folder, "org.example.Render.desktop",
        "[Desktop Entry]\nType=Application\nName=Render Farm\nExec=sh -c true\n"));
    ASSERT_TRUE(entry);
    const AppRule rule(UUID::random(), entry->identifier.toStdString(), entry->displayName.toStdString(),
        ThermalProfile::buildAI, true, false);
    const AutoSwitchConfig config(
        true, ThermalProfile::auto_, ThermalProfile::dockedQuiet, ThermalProfile::auto_, false, {rule});

    const std::string apps = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    for (const std::string scope : {"app-gnome-org.example.Render-4242.scope", "app-org.example.Render@3f2a.service",
             "app-flatpak-org.example.Render-77.scope"}) {
        SystemFixture system;
        system.addPowerSupply("AC", "Mains", "1");
        system.addProcess(4242, apps + scope, "/usr/bin/render", "render", "render");
        system.addProcess(900, apps + "app-gnome-org.gnome.Terminal-900.scope", "/usr/libexec/gnome-terminal-server",
            "gnome-terminal-server", "gnome-terminal-");
        SystemContextMonitor::Sources sources;
        sources.sysRoot = system.sysRoot();
        sources.procRoot = system.procRoot();
        int front = 4242;
        sources.activeWindowProcess = [&front] { return std::optional<int>(front); };
        SystemContextMonitor monitor(std::move(sources));

        const auto decision = AutoSwitchEngine::resolve(config, monitor.currentSnapshot(), std::nullopt);
        EXPECT_EQ(decision.resolvedProfile, ThermalProfile::buildAI) << scope;
        EXPECT_EQ(decision.matchedRuleName, "Render Farm") << scope;
        // Behind another window, a rule added from an entry (not in the
        // background) no longer applies.
        front = 900;
        EXPECT_EQ(AutoSwitchEngine::resolve(config, monitor.currentSnapshot(), std::nullopt).resolvedProfile,
            ThermalProfile::dockedQuiet)
            << scope;
    }
}

// The built-in rules name what the monitor reports for those applications on
// Debian: Blender from its desktop entry, Ollama's server by its executable.
TEST(DesktopEntry, TheBuiltInRulesMatchTheirApplicationsAsInstalledOnDebian)
{
    const AutoSwitchConfig config(true, ThermalProfile::auto_, ThermalProfile::dockedQuiet, ThermalProfile::auto_,
        false, AppRule::defaultRules());
    const std::string apps = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    struct Case {
        std::string cgroup;
        std::string executable;
        bool frontmost;
        const char* rule;
    };
    for (const Case& c : {Case{apps + "app-gnome-blender-5120.scope", "/usr/bin/blender", true, "Blender"},
             Case{apps + "app-gnome-steam-5120.scope", "/usr/lib/steam/steam", true, "Steam"},
             Case{"/system.slice/ollama.service", "/usr/local/bin/ollama", false, "Ollama"}}) {
        SystemFixture system;
        system.addPowerSupply("AC", "Mains", "1");
        system.addProcess(5120, c.cgroup, c.executable, c.executable, "x");
        SystemContextMonitor::Sources sources;
        sources.sysRoot = system.sysRoot();
        sources.procRoot = system.procRoot();
        const bool front = c.frontmost;
        sources.activeWindowProcess = [front] { return front ? std::optional<int>(5120) : std::nullopt; };
        SystemContextMonitor monitor(std::move(sources));
        EXPECT_EQ(AutoSwitchEngine::resolve(config, monitor.currentSnapshot(), std::nullopt).matchedRuleName,
            std::optional<std::string>(c.rule))
            << c.cgroup;
    }
}

TEST(DesktopEntry, FoldersAreTheSystemsTheUsersAndFlatpaks)
{
    EXPECT_EQ(DesktopEntry::applicationFolders(QStringLiteral("/home/a")),
        (QStringList{"/usr/share/applications", "/home/a/.local/share/applications",
            "/var/lib/flatpak/exports/share/applications", "/home/a/.local/share/flatpak/exports/share/applications"}));
}

} // namespace
} // namespace tavrix
