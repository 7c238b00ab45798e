#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

    /// One pass over the /proc tree.
    void refresh();

    /// The distinct application ids of the processes of the last pass.
    std::unordered_set<std::string> applicationIDs() const;

    /// The application id of one process: from the last pass, else read now
    /// (absent when there is no such process or it is a kernel thread).
    std::optional<std::string> applicationID(int pid) const;

    std::size_t processCount() const { return m_entries.size(); }

private:
    struct Entry {
        std::optional<std::string> id;
        unsigned lastSeenPass = 0;
        unsigned passesToRecheck = 0;
    };

    struct Resolved {
        std::optional<std::string> id;
        bool fromApplicationUnit = false;
    };

    Resolved resolve(int pid) const;
    void count(const std::optional<std::string>& id, int delta);

    std::filesystem::path m_procRoot;
    std::unordered_map<int, Entry> m_entries;
    std::unordered_map<std::string, int> m_processesPerID;
    unsigned m_pass = 0;
};

} // namespace tavrix
