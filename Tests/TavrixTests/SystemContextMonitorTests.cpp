#include "Tavrix/Context/ApplicationIdentity.h"
#include "Tavrix/Context/PowerSupplies.h"
#include "Tavrix/Context/ProcessApplicationIndex.h"
#include "Tavrix/Context/SystemContextMonitor.h"

#include "Support/SystemFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>

using tavrix::ApplicationIdentity;
using tavrix::LidState;
using tavrix::PowerSourceState;
using tavrix::ProcessApplicationIndex;
using tavrix::SystemContextMonitor;
using tavrix::testing::SystemFixture;

namespace {

using IDs = std::unordered_set<std::string>;

const std::string userApps = "/user.slice/user-1000.slice/user@1000.service/app.slice/";

SystemContextMonitor::Sources fixtureSources(const SystemFixture& fixture)
{
    SystemContextMonitor::Sources sources;
    sources.sysRoot = fixture.sysRoot();
    sources.procRoot = fixture.procRoot();
    return sources;
}

} // namespace

TEST(ApplicationIdentity, ReadsTheApplicationIdFromDesktopUnitNames)
{
    const struct {
        const char* unit;
        std::optional<std::string> id;
    } cases[] = {
        {"app-gnome-org.gnome.Terminal-4242.scope", "org.gnome.Terminal"},
        {"app-org.kde.konsole-3f2a9c.scope", "org.kde.konsole"},
        {"app-org.kde.dolphin@3f2a9c.service", "org.kde.dolphin"},
        {"app-gnome-org.gnome.Nautilus.service", "org.gnome.Nautilus"},
        {"app-flatpak-org.mozilla.firefox-77.scope", "org.mozilla.firefox"},
        {"app-gnome-firefox\\x2desr-5150.scope", "firefox-esr"},
        {"app-glib-xdg\\x2duser\\x2ddirs-1107.scope", "xdg-user-dirs"},
        {"flatpak-com.valvesoftware.Steam-2231.scope", "com.valvesoftware.Steam"},
        {"app.slice", std::nullopt},
        {"app-gnome\\x2dsession\\x2dmanager.slice", std::nullopt},
        {"app-nothing.scope", std::nullopt}, // a scope without its random part
        {"session-2.scope", std::nullopt},
        {"dbus.service", std::nullopt},
        {"app--42.scope", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationIdentity::fromUnitName(c.unit), c.id) << c.unit;
}

TEST(ApplicationIdentity, FindsTheInnermostApplicationUnitOfAProcess)
{
    const struct {
        std::string cgroupFile;
        std::optional<std::string> id;
    } cases[] = {
        {"0::" + userApps + "app-gnome-org.gnome.Terminal-4242.scope\n", "org.gnome.Terminal"},
        // Chromium-style sub-cgroups below the application's own unit.
        {"0::" + userApps + "app-flatpak-org.chromium.Chromium-88.scope/renderer/7\n", "org.chromium.Chromium"},
        // A hybrid v1 machine: systemd's own hierarchy, with no unified path.
        {"12:pids:" + userApps + "x\n1:name=systemd:" + userApps + "app-org.kde.kate-1.scope\n0::/\n", "org.kde.kate"},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {"0::/system.slice/cron.service\n", std::nullopt},
        {"0::/\n", std::nullopt},
        {"", std::nullopt},
        {"garbage without colons", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationIdentity::fromCgroup(c.cgroupFile), c.id) << c.cgroupFile;
    EXPECT_EQ(ApplicationIdentity::executableName("/usr/lib/firefox-esr/firefox-esr"), "firefox-esr");
    EXPECT_EQ(ApplicationIdentity::executableName("/opt/build/ninja (deleted)"), "ninja");
}

TEST(SystemContextMonitor, PowerSourceFollowsTheSupplies)
{
    const struct {
        const char* name;
        void (*setUp)(SystemFixture&);
        PowerSourceState expected;
    } cases[] = {
        {"nothing at all", [](SystemFixture&) {}, PowerSourceState::acPower},
        {"mains online, battery charging",
            [](SystemFixture& f) {
                f.addPowerSupply("AC", "Mains", "1");
                f.addPowerSupply("BAT0", "Battery", "", "Charging");
            },
            PowerSourceState::acPower},
        {"only a discharging battery",
            [](SystemFixture& f) {
                f.addPowerSupply("AC", "Mains", "0");
                f.addPowerSupply("BAT0", "Battery", "", "Discharging");
            },
            PowerSourceState::battery},
        {"a discharging battery without any charger",
            [](SystemFixture& f) { f.addPowerSupply("BAT1", "Battery", "", "Discharging"); },
            PowerSourceState::battery},
        {"a full battery without mains", [](SystemFixture& f) { f.addPowerSupply("BAT0", "Battery", "", "Full"); },
            PowerSourceState::acPower},
        {"USB-C charger online",
            [](SystemFixture& f) {
                f.addPowerSupply("ucsi-source-psy-USBC000:001", "USB", "1");
                f.addPowerSupply("BAT0", "Battery", "", "Discharging");
            },
            PowerSourceState::acPower},
        {"USB-C PD charger online as a programmable supply",
            [](SystemFixture& f) {
                f.addPowerSupply("tcpm-source-psy-4-0022", "USB", "2");
                f.addPowerSupply("BAT0", "Battery", "", "Discharging");
            },
            PowerSourceState::acPower},
        {"only a wireless mouse discharging",
            [](SystemFixture& f) {
                f.addPowerSupply("AC", "Mains", "0");
                f.addPowerSupply("hidpp_battery_0", "Battery", "", "Discharging", "Device");
            },
            PowerSourceState::acPower},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFixture fixture;
        c.setUp(fixture);
        EXPECT_EQ(SystemContextMonitor(fixtureSources(fixture)).readPowerSource(), c.expected);
    }
}

TEST(SystemContextMonitor, PowerSourceFollowsSuppliesThatComeAndGoAfterItWasMade)
{
    // The folder is kept open from the first read on, and listed afresh.
    SystemFixture fixture;
    const SystemContextMonitor monitor(fixtureSources(fixture));
    EXPECT_EQ(monitor.readPowerSource(), PowerSourceState::acPower); // no folder yet
    fixture.addPowerSupply("BAT0", "Battery", "", "Discharging");
    EXPECT_EQ(monitor.readPowerSource(), PowerSourceState::battery);
    fixture.addPowerSupply("AC", "Mains", "1");
    EXPECT_EQ(monitor.readPowerSource(), PowerSourceState::acPower);
    SystemFixture::writeFile(fixture.sysRoot() / "class" / "power_supply" / "AC" / "online", "0\n");
    EXPECT_EQ(monitor.readPowerSource(), PowerSourceState::battery);
    std::filesystem::remove_all(fixture.sysRoot() / "class" / "power_supply" / "BAT0");
    EXPECT_EQ(monitor.readPowerSource(), PowerSourceState::acPower);
}

TEST(SystemContextMonitor, AFifoInTheTreesReadsAsNothingWithoutBlocking)
{
    SystemFixture fixture;
    fixture.addPowerSupply("AC", "Mains", "1");
    fixture.addPowerSupply("BAT0", "Battery", "", "Discharging");
    const auto online = fixture.sysRoot() / "class" / "power_supply" / "AC" / "online";
    std::filesystem::remove(online);
    ASSERT_EQ(::mkfifo(online.c_str(), 0600), 0);
    fixture.setLid("closed");
    const auto lid = fixture.procRoot() / "acpi" / "button" / "lid" / "LID0" / "state";
    std::filesystem::remove(lid);
    ASSERT_EQ(::mkfifo(lid.c_str(), 0600), 0);

    // In a child with an alarm, so that a read blocking on a FIFO fails the
    // test instead of hanging it.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        auto sources = fixtureSources(fixture);
        SystemContextMonitor monitor(sources);
        const bool ok =
            monitor.readPowerSource() == PowerSourceState::battery && monitor.readLidState() == LidState::open;
        ::_exit(ok ? 42 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "a read blocked: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(SystemContextMonitor, LidComesFromLogindElseTheAcpiButton)
{
    SystemFixture fixture;
    auto sources = fixtureSources(fixture);
    EXPECT_EQ(SystemContextMonitor(sources).readLidState(), LidState::open); // nothing to read

    fixture.setLid("closed");
    EXPECT_EQ(SystemContextMonitor(sources).readLidState(), LidState::clamshellClosed);
    fixture.setLid("open");
    EXPECT_EQ(SystemContextMonitor(sources).readLidState(), LidState::open);

    // logind's answer wins; without one the button is read.
    fixture.setLid("closed");
    std::optional<LidState> logind = LidState::open;
    sources.logindLid = [&] { return logind; };
    SystemContextMonitor monitor(sources);
    EXPECT_EQ(monitor.readLidState(), LidState::open);
    logind = LidState::clamshellClosed;
    fixture.setLid("open");
    EXPECT_EQ(monitor.readLidState(), LidState::clamshellClosed);
    logind.reset();
    EXPECT_EQ(monitor.readLidState(), LidState::open);
}

TEST(SystemContextMonitor, NamesRunningProcessesAndTheFrontmostOne)
{
    SystemFixture fixture;
    fixture.addPowerSupply("BAT0", "Battery", "", "Discharging");
    fixture.addProcess(1, "/init.scope", "/usr/lib/systemd/systemd", std::string("/sbin/init\0", 11), "systemd");
    fixture.addProcess(2, "/", std::nullopt, "", "kthreadd"); // kernel thread
    fixture.addProcess(1200, userApps + "app-gnome-org.gnome.Terminal-1200.scope", "/usr/libexec/gnome-terminal-server",
        std::string("/usr/libexec/gnome-terminal-server\0", 35), "gnome-terminal-");
    fixture.addProcess(
        1300, userApps + "app-gnome-org.gnome.Terminal-1200.scope", "/usr/bin/bash", std::string("bash\0", 5), "bash");
    fixture.addProcess(1400, userApps + "app-gnome-org.gnome.Terminal-1401.scope", "/usr/libexec/gnome-terminal-server",
        std::string("x\0", 2), "gnome-terminal-"); // a second window's instance
    fixture.addProcess(
        1500, "/user.slice/user-1000.slice/session-2.scope", "/usr/bin/ninja", std::string("ninja\0", 6), "ninja");
    fixture.addProcess(1600, "/system.slice/cups.service", std::nullopt, std::string("/usr/sbin/cupsd\0-l\0", 19),
        "cupsd"); // another user's
    fixture.addProcess(1700, userApps + "app-flatpak-org.mozilla.firefox-1700.scope", "/app/lib/firefox/firefox",
        std::string("firefox\0", 8), "firefox", /*cgroupV1=*/true);
    SystemFixture::writeFile(fixture.procRoot() / "self" / "cgroup", "0::/ignored\n"); // not a process entry

    auto sources = fixtureSources(fixture);
    std::optional<int> activeWindow = 1300;
    sources.activeWindowProcess = [&] { return activeWindow; };
    SystemContextMonitor monitor(sources);

    auto snapshot = monitor.currentSnapshot();
    EXPECT_EQ(snapshot.powerSource, PowerSourceState::battery);
    EXPECT_EQ(snapshot.lidState, LidState::open);
    EXPECT_EQ(snapshot.frontmostBundleID, "org.gnome.Terminal");
    EXPECT_EQ(
        snapshot.runningBundleIDs, (IDs{"systemd", "org.gnome.Terminal", "ninja", "cupsd", "org.mozilla.firefox"}));

    activeWindow = 1500;
    EXPECT_EQ(monitor.currentSnapshot().frontmostBundleID, "ninja");
    activeWindow = 99999; // a window whose process is not ours to see
    EXPECT_EQ(monitor.currentSnapshot().frontmostBundleID, std::nullopt);
    activeWindow.reset();
    snapshot = monitor.currentSnapshot();
    EXPECT_EQ(snapshot.frontmostBundleID, std::nullopt);
    EXPECT_EQ(snapshot.runningBundleIDs.size(), 5U);
}

TEST(SystemContextMonitor, FollowsProcessesAsTheyComeExecAndGo)
{
    SystemFixture fixture;
    fixture.addProcess(
        10, "/user.slice/user-1000.slice/session-2.scope", "/usr/bin/bash", std::string("bash\0", 5), "bash");
    SystemContextMonitor monitor(fixtureSources(fixture));
    EXPECT_EQ(monitor.currentSnapshot().runningBundleIDs, IDs{"bash"});

    // A new process is first seen between fork and exec, and a moment later
    // the desktop moves another one into its application's scope.
    fixture.addProcess(
        20, "/user.slice/user-1000.slice/session-2.scope", "/usr/bin/bash", std::string("bash\0", 5), "bash");
    fixture.addProcess(
        30, "/user.slice/user-1000.slice/session-2.scope", "/usr/bin/gedit", std::string("gedit\0", 6), "gedit");
    EXPECT_EQ(monitor.currentSnapshot().runningBundleIDs, (IDs{"bash", "gedit"}));
    fixture.setExecutable(20, "/usr/bin/make");
    SystemFixture::writeFile(
        fixture.procRoot() / "30" / "cgroup", "0::" + userApps + "app-gnome-org.gnome.gedit-30.scope\n");
    EXPECT_EQ(monitor.currentSnapshot().runningBundleIDs, (IDs{"bash", "make", "org.gnome.gedit"}));

    // The shell and the editor end: their ids go with them.
    fixture.removeProcess(10);
    fixture.removeProcess(30);
    EXPECT_EQ(monitor.currentSnapshot().runningBundleIDs, IDs{"make"});
    fixture.removeProcess(20);
    EXPECT_TRUE(monitor.currentSnapshot().runningBundleIDs.empty());
}

TEST(ProcessApplicationIndex, FollowsMoreProcessesThanOneListingCallHoldsInAnyOrder)
{
    // 2,500 processes, more than one getdents64 call returns, created out of
    // order so that the fixture's file system lists them unsorted.
    SystemFixture fixture;
    constexpr int count = 2500;
    const std::string session = "/user.slice/user-1000.slice/session-2.scope";
    for (int i = 0; i < count; ++i) {
        // Only the two files the index reads of a process with a program.
        const int pid = 1000 + (i * 7919) % count;
        const auto folder = fixture.procRoot() / std::to_string(pid);
        if (pid % 10 == 0) {
            SystemFixture::writeFile(folder / "cgroup",
                "0::" + userApps + "app-gnome-org.example.Editor-" + std::to_string(pid) + ".scope\n");
        } else {
            SystemFixture::writeFile(folder / "cgroup", "0::" + session + "\n");
            fixture.setExecutable(pid, "/usr/bin/worker" + std::to_string(pid % 3));
        }
    }
    ProcessApplicationIndex index(fixture.procRoot());
    index.refresh();
    EXPECT_EQ(index.processCount(), static_cast<std::size_t>(count));
    EXPECT_EQ(index.applicationIDs(), (IDs{"org.example.Editor", "worker0", "worker1", "worker2"}));
    EXPECT_EQ(index.applicationID(1010), "org.example.Editor");
    EXPECT_EQ(index.applicationID(1001), "worker2");
    EXPECT_EQ(index.applicationID(3499), "worker1");

    // Processes seen before are not read again, which is what keeps a pass
    // cheap: one that runs another program by now keeps its name.
    fixture.setExecutable(1001, "/usr/bin/other");
    // Every "worker1" ends, and so do the lowest and the highest process; ids
    // are reused below and above the others.
    int removed = 0;
    for (int pid = 1000; pid < 1000 + count; ++pid) {
        if (pid == 1000 || (pid % 3 == 1 && pid % 10 != 0)) {
            fixture.removeProcess(pid);
            ++removed;
        }
    }
    fixture.addProcess(5, session, "/usr/bin/early", std::string("e\0", 2), "early");
    fixture.addProcess(9000, session, "/usr/bin/late", std::string("l\0", 2), "late");
    index.refresh();
    EXPECT_EQ(index.processCount(), static_cast<std::size_t>(count - removed + 2));
    EXPECT_EQ(index.applicationIDs(), (IDs{"org.example.Editor", "worker0", "worker2", "early", "late"}));
    EXPECT_EQ(index.applicationID(1000), std::nullopt);
    EXPECT_EQ(index.applicationID(5), "early");
    EXPECT_EQ(index.applicationID(9000), "late");
    EXPECT_EQ(index.applicationID(1020), "org.example.Editor");
    EXPECT_EQ(index.applicationID(1001), "worker2");
}

TEST(ProcessApplicationIndex, ListsARootThatAppearsOnlyAfterTheIndexWasMade)
{
    SystemFixture fixture;
    ProcessApplicationIndex index(fixture.procRoot());
    index.refresh();
    EXPECT_EQ(index.processCount(), 0U);
    EXPECT_EQ(index.applicationID(10), std::nullopt);

    fixture.addProcess(
        10, "/user.slice/user-1000.slice/session-2.scope", "/usr/bin/bash", std::string("bash\0", 5), "bash");
    index.refresh();
    EXPECT_EQ(index.applicationIDs(), IDs{"bash"});
    EXPECT_EQ(index.applicationID(10), "bash");
}

TEST(ProcessApplicationIndex, ReadsTheTaskCountersOfTheLoadAverage)
{
    using Counters = ProcessApplicationIndex::TaskCounters;
    const struct {
        const char* text;
        std::optional<Counters> counters;
    } cases[] = {
        {"0.20 0.18 0.12 1/80 11206\n", Counters{80, 11206}},
        {"12.01 9.50 7.33 15/4096 4194303", Counters{4096, 4194303}},
        {"", std::nullopt},
        {"0.20 0.18 0.12 1/80\n", std::nullopt},
        {"0.20 0.18 0.12 80 11206\n", std::nullopt},
        {"0.20 0.18 0.12 1/80 11206 7\n", std::nullopt},
        {"0.20 0.18 0.12 1/x 11206\n", std::nullopt},
        {"0.20 0.18 0.12 1/80 -3\n", std::nullopt},
        {"0.20 0.18 0.12 1/80 99999999999999999999\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessApplicationIndex::parseTaskCounters(c.text), c.counters) << c.text;
}

TEST(ProcessApplicationIndex, TrustsNoCountersFromAnotherFileSystemThanTheProcessTree)
{
    // As LXCFS mounts its own loadavg over a container's /proc.
    SystemFixture fixture;
    std::error_code error;
    const auto foreignFolder = std::filesystem::path("/dev/shm");
    struct stat foreign { };
    struct stat tree { };
    std::filesystem::create_directories(fixture.procRoot());
    if (::stat(foreignFolder.c_str(), &foreign) != 0 || ::stat(fixture.procRoot().c_str(), &tree) != 0
        || foreign.st_dev == tree.st_dev)
        GTEST_SKIP() << "no second file system at " << foreignFolder;
    const auto counters = foreignFolder / ("tavrix-loadavg-" + std::to_string(::getpid()));
    SystemFixture::writeFile(counters, "0.20 0.18 0.12 1/50 100\n");
    std::filesystem::create_symlink(counters, fixture.procRoot() / "loadavg");

    const std::string session = "/user.slice/user-1000.slice/session-2.scope";
    fixture.addProcess(10, session, "/usr/bin/bash", std::string("bash\0", 5), "bash");
    ProcessApplicationIndex index(fixture.procRoot());
    index.refresh();
    fixture.addProcess(20, session, "/usr/bin/make", std::string("make\0", 5), "make");
    index.refresh();
    EXPECT_EQ(index.applicationIDs(), (IDs{"bash", "make"}));
    std::filesystem::remove(counters, error);
}

TEST(ProcessApplicationIndex, FollowsAChildOfThisProcessInTheRealProcTree)
{
    ProcessApplicationIndex index("/proc");
    index.refresh();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Once it runs its program, the fork shows in the kernel's counters.
    const auto program = "/proc/" + std::to_string(child) + "/exe";
    for (int wait = 0; wait < 500; ++wait) {
        std::error_code error;
        if (std::filesystem::read_symlink(program, error).filename() == "sleep")
            break;
        ::usleep(10'000);
    }
    index.refresh();
    EXPECT_EQ(index.applicationID(child), "sleep");
    EXPECT_TRUE(index.applicationIDs().contains("sleep"));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    index.refresh();
    EXPECT_EQ(index.applicationID(child), std::nullopt);
}
