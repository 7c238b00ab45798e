#pragma once

#include "Tavrix/Context/ProcDirectory.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrix {

/// The application id of every process under a /proc tree, kept up to date
/// by one pass per tick whose cost follows what changed, not how many
/// processes run.
///
/// A process is read when it is first seen, and once more in the next pass
/// unless an application unit named it: a young process may still exec()
/// its real program or be moved into its application's scope by the desktop
/// just after it started. A process in its application's unit is named for
/// good, and so is every process already running at the first pass.
///
/// New processes are found without listing all of /proc: /proc/loadavg ends
/// with the last process id the kernel handed out, and the kernel hands them
/// out in ascending order, so a pass lists /proc from the first id above the
/// last one it saw, which gives the new processes and nothing else (no
/// threads, no ids without a process; a tree that cannot be listed so has
/// /proc/PID opened for every new id, threads left out). Ends are
/// looked for only where they can change a decision: among the processes of
/// the watched applications (those the rules name), one process each, until
/// one that still runs; and the frontmost process, when asked for its id.
/// Any other process that ended keeps its id in `applicationIDs` until the
/// next full listing, which comes once a minute, when the ids start again
/// from the bottom, when more ids were handed out than a listing costs to
/// read, and on every pass of a tree without the kernel's counters (a
/// fixture without loadavg, or one mounted over /proc by another file
/// system). A process whose id was handed out while the counters were read
/// but that did not show yet is looked for once more in the next pass.
///
/// The listing is as lean as the kernel allows: one descriptor of the /proc
/// root kept open and rewound, one getdents64 call for up to 2,000
/// processes (see docs/PERFORMANCE.md).
///
/// A process is named by its application unit (see `ApplicationIdentity`),
/// else by its executable's name (/proc/PID/exe; for processes of other
/// users, which hide it, by /proc/PID/comm). Kernel threads and zombies, which
/// have no program, are left out.
class ProcessApplicationIndex {
public:
    using TaskCounters = ProcDirectory::TaskCounters;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// How many passes after its first a process outside an application
    /// unit is read again.
    static constexpr unsigned youngPasses = 1;
    /// How often every process is listed to put right the ends not looked
    /// for.
    static constexpr std::chrono::seconds fullListingInterval{60};
    /// How many ids near the last one handed out are looked for once more.
    static constexpr int lateIDs = 16;

    explicit ProcessApplicationIndex(
        std::filesystem::path procRoot, Clock clock = [] { return std::chrono::steady_clock::now(); });
    ProcessApplicationIndex(const ProcessApplicationIndex&) = delete;
    ProcessApplicationIndex& operator=(const ProcessApplicationIndex&) = delete;

    /// The applications whose processes are checked for their end on every
    /// pass, compared ignoring ASCII case (as the rules compare them).
    void watchApplications(const std::vector<std::string>& ids);

    /// One pass over the /proc tree; a tree that cannot be listed leaves the
    /// last pass's processes as they were.
    void refresh();

    /// The distinct application ids of the processes of the last pass.
    std::unordered_set<std::string> applicationIDs() const;

    /// The application id of one process, absent when there is no such
    /// process or it is a kernel thread: from the last pass while the
    /// process is still there, else read now.
    std::optional<std::string> applicationID(int pid);

    std::size_t processCount() const { return m_entries.size(); }

    static std::optional<TaskCounters> parseTaskCounters(std::string_view loadAverage)
    {
        return ProcDirectory::parseTaskCounters(loadAverage);
    }

private:
    /// How many processes of the last pass have an id, and, for a watched
    /// id, which (in the order they were found).
    struct Processes {
        int count = 0;
        bool watched = false;
        std::vector<int> pids;
    };
    using Counted = std::pair<const std::string, Processes>;

    /// Small and trivially copied: a full listing copies every entry into
    /// the next list, and the ids stay in `m_processesPerID`.
    struct Entry {
        int pid = 0;
        unsigned passesToRecheck = 0;
        Counted* id = nullptr; // absent for kernel threads and zombies
    };

    struct Resolved {
        bool exists = false;
        std::optional<std::string> id;
        bool fromApplicationUnit = false;
    };

    bool needsFullListing(const std::optional<TaskCounters>& counters, std::chrono::steady_clock::time_point now) const;
    void listEveryProcess(const std::optional<TaskCounters>& counters, std::chrono::steady_clock::time_point now);
    void readNewProcesses(const TaskCounters& counters);
    /// Reads a young process again; false when it is gone.
    bool recheck(Entry& process);
    void recheckYoungProcesses();
    void forgetEndedWatchedProcesses();
    /// Reads a process not seen before and adds it; false when there is none.
    /// `aProcess`: the id is known to be a process's, not a thread's.
    bool addNew(int pid, bool aProcess = false);
    void forget(int pid);
    /// The entry of `pid`, or where it would go.
    std::vector<Entry>::iterator lowerBound(int pid);
    Resolved resolve(int pid);
    Counted* countIn(std::optional<std::string> id, int pid);
    void countOut(Counted* id, int pid);
    bool isWatched(const std::string& id) const;
    void rebuildWatchedProcesses();

    ProcDirectory m_tree;
    Clock m_clock;
    std::vector<int> m_listedPids;
    /// By ascending process id.
    std::vector<Entry> m_entries;
    std::vector<Entry> m_nextEntries;
    /// Those of `m_entries` still to be read again.
    std::vector<int> m_youngPids;
    std::unordered_map<std::string, Processes> m_processesPerID;
    /// Lower case, sorted.
    std::vector<std::string> m_watchedIDs;
    std::vector<Counted*> m_watchedPresent;
    bool m_listedOnce = false;
    std::chrono::steady_clock::time_point m_listedAt;
    /// The last id the kernel had handed out at the last pass.
    long m_lastSeenPid = 0;
    /// Ids near it that showed no process then.
    std::vector<int> m_latePids;
};

} // namespace tavrix
