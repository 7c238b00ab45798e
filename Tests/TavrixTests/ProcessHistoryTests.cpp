// Process histories (fork, exec, a move into an application's scope, exit,
// ids that start again from the bottom) played on two /proc trees at once:
// one with the kernel's task counters, which the index reads pass by pass as
// new ids are handed out, and one without, which it lists on every pass. The
// automatic switching must decide the same on both after every step, and
// decide what the step calls for.
#include "SMCBridge/Policy/AutoSwitchEngine.h"
#include "Tavrix/Context/ProcDirectory.h"
#include "Tavrix/Context/ProcessApplicationIndex.h"
#include "Tavrix/Context/SystemContextMonitor.h"
#include "Tavrix/Platform/SmallFile.h"

#include "Support/EventLoopWait.h"
#include "Support/SystemFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

using tavrix::AppRule;
using tavrix::AutoSwitchConfig;
using tavrix::AutoSwitchEngine;
using tavrix::ProcessApplicationIndex;
using tavrix::SystemContextMonitor;
using tavrix::ThermalProfile;
using tavrix::UUID;
using tavrix::testing::SystemFixture;

namespace {

using namespace std::chrono_literals;
using IDs = std::unordered_set<std::string>;

// A child of this process that sleeps until it is told to run /bin/sleep or
// is killed; reaped when it goes out of scope.
class Child {
public:
    Child()
    {
        if (::pipe(m_go) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(m_go[1]);
            char go = 0;
            if (::read(m_go[0], &go, 1) == 1)
                ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(m_go[0]);
    }
    ~Child()
    {
        ::close(m_go[1]);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    /// Runs /bin/sleep and waits until the kernel shows it.
    bool exec()
    {
        if (::write(m_go[1], "x", 1) != 1)
            return false;
        return tavrix::testing::waitUntil([&] { return program() == "sleep"; }, 30s);
    }
    /// Ends it and waits until it is a zombie, not reaped.
    bool becomeZombie()
    {
        ::kill(m_pid, SIGKILL);
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) == 0;
    }
    std::string program() const
    {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", error).filename().string();
    }

private:
    int m_go[2] = {-1, -1};
    pid_t m_pid = -1;
};

const std::string session = "/user.slice/user-1000.slice/session-2.scope";
const std::string userApps = "/user.slice/user-1000.slice/user@1000.service/app.slice/";

AppRule rule(std::string id, std::string name, bool background = true)
{
    return AppRule(UUID::random(), std::move(id), std::move(name), ThermalProfile::buildAI, true, background);
}

// One machine's processes, written into both trees.
class TwoTrees {
public:
    TwoTrees()
    {
        for (SystemFixture* tree : {&m_listed, &m_counted})
            tree->addProcess(1, "/init.scope", "/usr/lib/systemd/systemd", std::string("init\0", 5), "systemd");
        writeCounters();
    }

    SystemContextMonitor::Sources sources(bool counted)
    {
        SystemContextMonitor::Sources sources;
        sources.sysRoot = (counted ? m_counted : m_listed).sysRoot();
        sources.procRoot = (counted ? m_counted : m_listed).procRoot();
        sources.activeWindowProcess = [this] { return frontmost; };
        sources.clock = [this] { return now; };
        return sources;
    }

    /// A fork of a shell in the session, its id handed out.
    void start(int pid, const std::string& executable, const std::string& cgroup = session)
    {
        show(pid, executable, cgroup);
        handOut(pid);
    }
    /// A process shows in /proc; its id may have been handed out earlier.
    void show(int pid, const std::string& executable, const std::string& cgroup = session)
    {
        for (SystemFixture* tree : {&m_listed, &m_counted})
            tree->addProcess(pid, cgroup, executable, std::string("x\0", 2), "x");
    }
    void exec(int pid, const std::string& executable)
    {
        for (SystemFixture* tree : {&m_listed, &m_counted})
            tree->setExecutable(pid, executable);
    }
    void move(int pid, const std::string& cgroup)
    {
        for (SystemFixture* tree : {&m_listed, &m_counted})
            SystemFixture::writeFile(tree->procRoot() / std::to_string(pid) / "cgroup", "0::" + cgroup + "\n");
    }
    void exit(int pid)
    {
        for (SystemFixture* tree : {&m_listed, &m_counted})
            tree->removeProcess(pid);
        --m_tasks;
        writeCounters();
    }
    /// The kernel hands out `pid`: the next above the last, or one near
    /// the bottom once the ids start again.
    void handOut(int pid)
    {
        m_lastPid = pid;
        ++m_tasks;
        writeCounters();
    }

    std::optional<int> frontmost;
    std::chrono::steady_clock::time_point now;

private:
    void writeCounters()
    {
        SystemFixture::writeFile(m_counted.procRoot() / "loadavg",
            "0.20 0.18 0.12 1/" + std::to_string(m_tasks) + " " + std::to_string(m_lastPid) + "\n");
    }

    SystemFixture m_listed;
    SystemFixture m_counted;
    long m_tasks = 1;
    int m_lastPid = 100;
};

struct Step {
    const char* what;
    std::function<void(TwoTrees&, std::vector<AppRule>&)> change;
    const char* reason;
};

struct History {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST(ProcessHistory, DecidesTheSameWithTheTaskCountersAsByListingEveryPass)
{
    const std::vector<AppRule> standardRules = {
        rule("make", "Make"),
        rule("org.gnome.gedit", "Editor"),
        rule("Firefox", "Firefox"), // ids compare ignoring case
        rule("ninja", "Ninja", /*background=*/false),
    };
    const char* idle = "On AC power";
    const History histories[] = {
        {"a fork runs its real program a moment later",
            {
                {"fork", [](TwoTrees& m, auto&) { m.start(200, "/usr/bin/bash"); }, idle},
                {"exec", [](TwoTrees& m, auto&) { m.exec(200, "/usr/bin/make"); }, "Running app: Make"},
                {"exit", [](TwoTrees& m, auto&) { m.exit(200); }, idle},
            }},
        {"the desktop moves a new process into its application's scope",
            {
                {"start", [](TwoTrees& m, auto&) { m.start(300, "/usr/bin/gedit"); }, idle},
                {"move", [](TwoTrees& m, auto&) { m.move(300, userApps + "app-gnome-org.gnome.gedit-300.scope"); },
                    "Running app: Editor"},
                {"exit", [](TwoTrees& m, auto&) { m.exit(300); }, idle},
            }},
        {"an application of two processes ends one at a time",
            {
                {"first", [](TwoTrees& m, auto&) { m.start(400, "/usr/lib/firefox/firefox"); }, "Running app: Firefox"},
                {"second", [](TwoTrees& m, auto&) { m.start(401, "/usr/lib/firefox/firefox"); },
                    "Running app: Firefox"},
                {"first ends", [](TwoTrees& m, auto&) { m.exit(400); }, "Running app: Firefox"},
                {"second ends", [](TwoTrees& m, auto&) { m.exit(401); }, idle},
            }},
        {"a process started in its application's unit is named at once",
            {
                {"start",
                    [](TwoTrees& m, auto&) {
                        m.start(450, "/usr/bin/gedit", userApps + "app-gnome-org.gnome.gedit-450.scope");
                    },
                    "Running app: Editor"},
                {"unrelated fork", [](TwoTrees& m, auto&) { m.start(451, "/usr/bin/bash"); }, "Running app: Editor"},
                {"exit", [](TwoTrees& m, auto&) { m.exit(450); }, idle},
            }},
        {"the frontmost application ends",
            {
                {"in front",
                    [](TwoTrees& m, auto&) {
                        m.start(500, "/usr/bin/ninja");
                        m.frontmost = 500;
                    },
                    "Active app: Ninja"},
                {"ends, its window still named", [](TwoTrees& m, auto&) { m.exit(500); }, idle},
            }},
        {"the ids start again from the bottom",
            {
                {"high id", [](TwoTrees& m, auto&) { m.start(32000, "/usr/bin/bash"); }, idle},
                {"a low id again", [](TwoTrees& m, auto&) { m.start(305, "/usr/bin/make"); }, "Running app: Make"},
                {"the next one", [](TwoTrees& m, auto&) { m.start(306, "/usr/bin/bash"); }, "Running app: Make"},
                {"exit", [](TwoTrees& m, auto&) { m.exit(305); }, idle},
                {"the old high one ends", [](TwoTrees& m, auto&) { m.exit(32000); }, idle},
            }},
        {"a process that shows only after its id was handed out",
            {
                {"id handed out", [](TwoTrees& m, auto&) { m.handOut(160); }, idle},
                {"shows", [](TwoTrees& m, auto&) { m.show(160, "/usr/bin/make"); }, "Running app: Make"},
            }},
        {"the same after more ids than are worth opening one by one",
            {
                {"id handed out", [](TwoTrees& m, auto&) { m.handOut(600); }, idle},
                {"shows", [](TwoTrees& m, auto&) { m.show(600, "/usr/bin/make"); }, "Running app: Make"},
            }},
        {"a rule comes for an application that ended unwatched",
            {
                {"start", [](TwoTrees& m, auto&) { m.start(700, "/usr/bin/htop"); }, idle},
                {"exit", [](TwoTrees& m, auto&) { m.exit(700); }, idle},
                {"rule", [](TwoTrees&, std::vector<AppRule>& rules) { rules.push_back(rule("htop", "Top")); }, idle},
                {"starts again",
                    [](TwoTrees& m, auto&) {
                        m.start(701, "/usr/bin/htop");
                        m.start(702, "/usr/bin/htop");
                    },
                    "Running app: Top"},
                {"the rule goes, then one of them ends",
                    [](TwoTrees& m, std::vector<AppRule>& rules) {
                        rules.pop_back();
                        m.exit(701);
                    },
                    idle},
                {"the rule is back", [](TwoTrees&, auto& rules) { rules.push_back(rule("htop", "Top")); },
                    "Running app: Top"},
                {"the other ends", [](TwoTrees& m, auto&) { m.exit(702); }, idle},
            }},
    };
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        TwoTrees machine;
        machine.start(150, "/usr/bin/bash"); // running before the first pass
        std::vector<AppRule> rules = standardRules;
        SystemContextMonitor listed(machine.sources(false));
        SystemContextMonitor counted(machine.sources(true));
        const auto decide = [&](SystemContextMonitor& monitor) {
            monitor.watchRules(rules);
            const AutoSwitchConfig config(
                true, ThermalProfile::dockedQuiet, ThermalProfile::lapCool, ThermalProfile::custom, false, rules);
            return AutoSwitchEngine::resolve(config, monitor.currentSnapshot(), std::nullopt);
        };
        EXPECT_EQ(decide(listed), decide(counted));
        for (const Step& step : history.steps) {
            SCOPED_TRACE(step.what);
            step.change(machine, rules);
            machine.now += 2s;
            const auto byListing = decide(listed);
            EXPECT_EQ(byListing, decide(counted));
            EXPECT_EQ(byListing.reason, step.reason);
        }
        // A minute later the full listing has put right every end that was
        // not looked for.
        machine.now += ProcessApplicationIndex::fullListingInterval;
        EXPECT_EQ(listed.currentSnapshot().runningBundleIDs, counted.currentSnapshot().runningBundleIDs);
    }
}

TEST(ProcessHistory, AnUnwatchedEndLastsUntilTheNextFullListing)
{
    TwoTrees machine;
    machine.start(200, "/usr/bin/bash");
    SystemContextMonitor counted(machine.sources(true));
    EXPECT_EQ(counted.currentSnapshot().runningBundleIDs, (IDs{"systemd", "bash"}));

    // Nothing names the shell, so its end is not looked for...
    machine.start(201, "/usr/bin/make");
    machine.exit(200);
    machine.now += 2s;
    EXPECT_EQ(counted.currentSnapshot().runningBundleIDs, (IDs{"systemd", "bash", "make"}));
    // ...until the minute is up.
    machine.now += ProcessApplicationIndex::fullListingInterval - 2s;
    EXPECT_EQ(counted.currentSnapshot().runningBundleIDs, (IDs{"systemd", "make"}));
}

TEST(ProcessHistory, ReadsOnlyTheNewIDsAndRereadsYoungProcessesEveryPass)
{
    SystemFixture fixture;
    const auto setCounters = [&](int tasks, int lastPid) {
        SystemFixture::writeFile(fixture.procRoot() / "loadavg",
            "0.20 0.18 0.12 1/" + std::to_string(tasks) + " " + std::to_string(lastPid) + "\n");
    };
    std::chrono::steady_clock::time_point now;
    setCounters(50, 100);
    fixture.addProcess(10, session, "/usr/bin/bash", std::string("bash\0", 5), "bash");
    ProcessApplicationIndex index(fixture.procRoot(), [&] { return now; });
    index.refresh();
    EXPECT_EQ(index.applicationIDs(), IDs{"bash"});

    // The counters stand for the kernel's: a process that shows in /proc
    // without its id handed out is not read...
    fixture.addProcess(20, session, "/usr/bin/early", std::string("e\0", 2), "early");
    index.refresh();
    EXPECT_EQ(index.processCount(), 1U);
    // ...nor one below the last id seen; one above it is.
    fixture.addProcess(110, session, "/usr/bin/bash", std::string("bash\0", 5), "bash");
    setCounters(52, 120);
    index.refresh();
    EXPECT_EQ(index.processCount(), 2U);

    // The young process runs its real program. No id was handed out, but
    // it is read once more all the same, and then no more.
    fixture.setExecutable(110, "/usr/bin/make");
    index.refresh();
    EXPECT_EQ(index.applicationIDs(), (IDs{"bash", "make"}));
    fixture.setExecutable(110, "/usr/bin/other");
    index.refresh();
    EXPECT_EQ(index.applicationIDs(), (IDs{"bash", "make"}));

    // The full listing of the minute finds what the counters hid.
    now += ProcessApplicationIndex::fullListingInterval;
    index.refresh();
    EXPECT_EQ(index.applicationIDs(), (IDs{"bash", "make", "early"}));
}

TEST(ProcDirectory, ReadsTheKernelsFilesWholeAndUpToTheLimit)
{
    // The kernel's tree is read with one read() a file; it must give what
    // reading to the end does.
    tavrix::ProcDirectory tree("/proc");
    const std::string self = "/proc/" + std::to_string(::getpid());
    for (const char* file : {"cgroup", "comm", "cmdline"}) {
        const auto whole = tavrix::SmallFile::read(self + "/" + file, 4096);
        ASSERT_TRUE(whole) << file;
        EXPECT_EQ(tree.read(::getpid(), file, 4096), whole) << file;
        EXPECT_EQ(tree.read(::getpid(), file, 3), whole->substr(0, 3)) << file;
    }
    // The command line's first byte, as kernel threads are told by.
    EXPECT_EQ(tree.read(::getpid(), "cmdline", 1)->size(), 1U);
    EXPECT_FALSE(tree.read(::getpid(), "no-such-file", 4096));
    EXPECT_FALSE(tree.read(0, "cgroup", 4096));
}

// A second thread of this process, waiting until it goes out of scope.
class SecondThread {
public:
    SecondThread()
        : m_thread([this] {
            m_id = ::gettid();
            while (!m_stop)
                std::this_thread::sleep_for(1ms);
        })
    {
        while (m_id == 0)
            std::this_thread::sleep_for(1ms);
    }
    ~SecondThread()
    {
        m_stop = true;
        m_thread.join();
    }
    SecondThread(const SecondThread&) = delete;
    SecondThread& operator=(const SecondThread&) = delete;

    pid_t id() const { return m_id; }

private:
    std::atomic<pid_t> m_id = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread; // last: it uses the two above
};

TEST(ProcDirectory, TellsThreadsFromProcessesInTheRealProcTree)
{
    // /proc opens every thread by its id, but only processes count.
    tavrix::ProcDirectory tree("/proc");
    EXPECT_FALSE(tree.isSecondaryThread(::getpid()));
    EXPECT_TRUE(tree.exists(::getpid()));
    const SecondThread thread;
    EXPECT_TRUE(tree.exists(thread.id()));
    EXPECT_TRUE(tree.isSecondaryThread(thread.id()));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_FALSE(tree.isSecondaryThread(child));
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(tree.exists(child));
}

TEST(ProcDirectory, TrustsTheKernelsCountersOnlyInTheProcessIdNamespaceOfItsProcTree)
{
    // The last id in /proc/loadavg is one of the reader's namespace. A
    // process in a namespace of its own that reads the machine's /proc
    // (not remounted for it) would look for the wrong ids.
    EXPECT_TRUE(tavrix::ProcDirectory("/proc").taskCounters());
    // In a child, so that this process's later children stay in its own.
    constexpr int skipped = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWPID) != 0)
            ::_exit(skipped);
        const pid_t first = ::fork(); // the first process of the new namespace
        if (first == 0) {
            tavrix::ProcDirectory tree("/proc");
            ::_exit(::getpid() == 1 && !tree.taskCounters() ? 42 : 1);
        }
        int status = 0;
        ::_exit(first > 0 && ::waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == skipped)
        GTEST_SKIP() << "no process id namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(ProcDirectory, ListsTheProcessesFromAnIdWithoutTheirThreads)
{
    SystemFixture fixture;
    fixture.addProcess(10, session, "/usr/bin/bash", std::string("bash\0", 5), "bash");
    tavrix::ProcDirectory fixtureTree(fixture.procRoot());
    std::vector<int> pids;
    ASSERT_TRUE(fixtureTree.listProcesses(pids));
    EXPECT_FALSE(fixtureTree.listProcesses(1, 100, pids)) << "only the kernel's tree lists from an id";

    // The kernel's tree, once a full listing showed where its entries lie.
    tavrix::ProcDirectory tree("/proc");
    EXPECT_FALSE(tree.listProcesses(1, 100, pids));
    ASSERT_TRUE(tree.listProcesses(pids));
    const Child first;
    const SecondThread thread;
    const Child second;
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    const int low = std::min({first.pid(), second.pid(), thread.id()});
    const int high = std::max({first.pid(), second.pid(), thread.id()});

    // Other processes of the machine may have ids among them; threads never
    // show, and nothing outside the range does.
    ASSERT_TRUE(tree.listProcesses(low, high, pids));
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    for (const int pid : {first.pid(), second.pid()})
        EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end()) << pid;
    EXPECT_EQ(std::find(pids.begin(), pids.end(), thread.id()), pids.end());
    EXPECT_TRUE(std::all_of(pids.begin(), pids.end(), [&](int pid) { return pid >= low && pid <= high; }));
    // From one id to the same.
    ASSERT_TRUE(tree.listProcesses(second.pid(), second.pid(), pids));
    EXPECT_EQ(pids, std::vector<int>{second.pid()});
}

TEST(ProcDirectory, TellsAProgramFromNoneFromAHiddenOne)
{
    using Kind = tavrix::ProcDirectory::Executable::Kind;
    tavrix::ProcDirectory tree("/proc");
    const auto own = tree.executable(::getpid());
    EXPECT_EQ(own.kind, Kind::path);
    EXPECT_EQ(std::filesystem::path(own.path), std::filesystem::read_symlink("/proc/self/exe"));

    Child zombie;
    ASSERT_GT(zombie.pid(), 0);
    ASSERT_TRUE(zombie.becomeZombie());
    EXPECT_EQ(tree.executable(zombie.pid()).kind, Kind::none);
    EXPECT_EQ(tree.executable(0).kind, Kind::none); // no such process

    // A fixture shows a hidden executable as a missing link.
    SystemFixture fixture;
    fixture.addProcess(10, session, std::nullopt, std::string("cupsd\0", 6), "cupsd");
    EXPECT_EQ(tavrix::ProcDirectory(fixture.procRoot()).executable(10).kind, Kind::hidden);

    // Another user's process, seen by a reader that is not root.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to read as another user";
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        tavrix::ProcDirectory asNobody("/proc");
        ::_exit(asNobody.executable(::getppid()).kind == Kind::hidden ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessApplicationIndex, NamesARealChildByTheProgramItRunsAfterItWasFirstRead)
{
    ProcessApplicationIndex index("/proc");
    index.refresh();
    Child child;
    Child zombie;
    ASSERT_GT(child.pid(), 0);
    ASSERT_GT(zombie.pid(), 0);
    ASSERT_TRUE(zombie.becomeZombie());
    index.refresh();
    const auto forked = index.applicationID(child.pid());
    ASSERT_TRUE(forked);
    EXPECT_NE(*forked, "sleep");
    EXPECT_EQ(index.applicationID(zombie.pid()), std::nullopt); // no program

    // Read once more in the next pass, it has run its program since.
    ASSERT_TRUE(child.exec());
    index.refresh();
    EXPECT_EQ(index.applicationID(child.pid()), "sleep");
    EXPECT_TRUE(index.applicationIDs().contains("sleep"));
    index.refresh();
    EXPECT_EQ(index.applicationID(child.pid()), "sleep");
}
