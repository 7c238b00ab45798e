#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrix {

/// The application id of every process under a /proc tree, kept up to date
/// by one cheap pass per tick.
///
/// Reading a file of every process on every tick costs about 14 ms at 1,000
/// processes; listing /proc alone costs a thirtieth of that. So a pass lists
/// /proc and reads only the processes it has not seen before, and once more
/// in the next pass those not yet named by an application unit: a young
/// process may still exec() its real program or be moved into its
/// application's scope by the desktop just after it started. A process in
/// its application's unit is named for good. Processes that are gone are
/// forgotten.
///
/// The listing is most of a pass, so it is as lean as the kernel allows: one
/// descriptor of the /proc root kept open and rewound, one getdents64 call
/// for up to 2,000 processes, and the processes' files opened relative to it
/// (see docs/PERFORMANCE.md). And it is left out while no task has started
/// or ended since the last one: /proc/loadavg ends with the kernel's count of
/// tasks and the last process id it handed out, and every fork or clone
/// takes a new id, every reaped task lowers the count. The young processes
/// are read again all the same.
///
/// A process is named by its application unit (see `ApplicationIdentity`),
/// else by its executable's name (/proc/PID/exe; for processes of other
/// users, which hide it, by /proc/PID/comm). Kernel threads and zombies, which
/// have no program, are left out.
class ProcessApplicationIndex {
public:
    /// How many passes after its first a process outside an application
    /// unit is read again.
    static constexpr unsigned youngPasses = 1;

    explicit ProcessApplicationIndex(std::filesystem::path procRoot);
    ~ProcessApplicationIndex();
    ProcessApplicationIndex(const ProcessApplicationIndex&) = delete;
    ProcessApplicationIndex& operator=(const ProcessApplicationIndex&) = delete;

    /// One pass over the /proc tree; a tree that cannot be listed leaves the
    /// last pass's processes as they were.
    void refresh();

    /// The distinct application ids of the processes of the last pass.
    std::unordered_set<std::string> applicationIDs() const;

    /// The application id of one process: from the last pass, else read now
    /// (absent when there is no such process or it is a kernel thread).
    std::optional<std::string> applicationID(int pid) const;

    std::size_t processCount() const { return m_entries.size(); }

    /// The last two fields of /proc/loadavg ("0.20 0.18 0.12 1/80 11206"):
    /// while both stay the same, no task started or ended.
    struct TaskCounters {
        long tasks = 0;
        long lastPid = 0;
        bool operator==(const TaskCounters&) const = default;
    };
    static std::optional<TaskCounters> parseTaskCounters(std::string_view loadAverage);

private:
    /// An application id and how many processes of the last pass have it.
    using Counted = std::pair<const std::string, int>;

    /// Small and trivially copied: a pass copies every entry into the next
    /// list, and the ids stay in `m_processesPerID`.
    struct Entry {
        int pid = 0;
        unsigned passesToRecheck = 0;
        Counted* id = nullptr; // absent for kernel threads and zombies
    };

    struct Resolved {
        std::optional<std::string> id;
        bool fromApplicationUnit = false;
    };

    bool openRoot();
    std::optional<TaskCounters> readTaskCounters();
    bool listProcesses();
    /// Reads a young process again.
    void recheck(Entry& process);
    Resolved resolve(int pid) const;
    Counted* countIn(std::optional<std::string> id);
    void countOut(Counted* id);

    std::filesystem::path m_procRoot;
    int m_rootFd = -1;
    std::vector<char> m_listing;
    std::vector<int> m_listedPids;
    /// By ascending process id, as the kernel lists them.
    std::vector<Entry> m_entries;
    std::vector<Entry> m_nextEntries;
    std::unordered_map<std::string, int> m_processesPerID;
    bool m_listedOnce = false;
    int m_loadAverageFd = -1;
    /// Read right before the last listing.
    std::optional<TaskCounters> m_countersAtListing;
};

} // namespace tavrix
