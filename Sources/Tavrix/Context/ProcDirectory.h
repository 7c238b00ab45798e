#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// One /proc tree (the kernel's, or a fixture's), read through one kept
/// descriptor of its root: a process's files are opened relative to it, no
/// path is built and walked from /, and a listing rewinds it instead of
/// opening the directory again. The root is opened when first needed, so a
/// tree that appears later is read from then on.
class ProcDirectory {
public:
    /// The last two fields of /proc/loadavg ("0.20 0.18 0.12 1/80 11206"):
    /// the kernel's count of tasks and the last process id it handed out.
    struct TaskCounters {
        long tasks = 0;
        long lastPid = 0;
        bool operator==(const TaskCounters&) const = default;
    };
    static std::optional<TaskCounters> parseTaskCounters(std::string_view loadAverage);

    explicit ProcDirectory(std::filesystem::path root);
    ~ProcDirectory();
    ProcDirectory(const ProcDirectory&) = delete;
    ProcDirectory& operator=(const ProcDirectory&) = delete;

    /// The tree's task counters, absent when it has none that speak for its
    /// processes (see the source).
    std::optional<TaskCounters> taskCounters();

    /// The ids of the processes the tree lists, ascending; false when it
    /// cannot be listed.
    bool listProcesses(std::vector<int>& pids);
    /// The ids of the processes from `first` to `last` (threads left out),
    /// ascending, listed from `first` on without the processes below it;
    /// false where the tree cannot be listed so (a fixture, or the kernel's
    /// tree before a full listing showed where its entries lie).
    bool listProcesses(int first, int last, std::vector<int>& pids);

    /// Whether /proc/PID is there (a zombie's is, until it is reaped).
    bool exists(int pid);
    /// Whether the id is a thread's other than its process's first: the
    /// kernel opens /proc/TID for every thread but lists only processes.
    bool isSecondaryThread(int pid);

    /// /proc/PID/FILE up to `limit` bytes, or absent; a FIFO in a fixture
    /// tree reads as nothing, without blocking. On the kernel's tree one
    /// read() gives it, which holds for the files the kernel makes in one
    /// piece (cgroup, comm, cmdline), not for those of many records
    /// (maps).
    std::optional<std::string> read(int pid, std::string_view file, std::size_t limit);
    /// Where /proc/PID/FILE points, or absent.
    std::optional<std::string> readLink(int pid, std::string_view file);

    /// What /proc/PID/exe tells of a process's program.
    struct Executable {
        enum class Kind {
            path,   ///< `path` is its executable
            none,   ///< it has no program: a kernel thread, a zombie, or gone
            hidden, ///< not shown to this reader
        };
        Kind kind = Kind::hidden;
        std::string path;
    };
    Executable executable(int pid);

private:
    bool openRoot();
    bool openTaskCounters();
    std::optional<std::string> readFrom(int fd, std::size_t limit);

    std::filesystem::path m_root;
    int m_rootFd = -1;
    int m_loadAverageFd = -1;
    /// Whether the root is the kernel's proc file system, not a fixture.
    bool m_kernelTree = false;
    /// What a position of the root's listing is above the process id
    /// listed from it, learnt from a full listing; -1 while unknown.
    long long m_listingPositionOffset = -1;
    std::vector<char> m_listing;
    std::vector<char> m_contents;
};

} // namespace tavrix
