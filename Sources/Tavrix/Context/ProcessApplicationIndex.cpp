#include "Tavrix/Context/ProcessApplicationIndex.h"

#include "SMCBridge/Common/ReadAll.h"
#include "SMCBridge/Common/RetryOnInterrupt.h"
#include "Tavrix/Context/ApplicationIdentity.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrix {

namespace {

// Room for the whole /proc directory of 2,000 processes: an entry of a
// process takes 32 bytes.
constexpr std::size_t listingBytes = 64 * 1024;

// The process id a /proc entry names, or -1 for the other entries.
int pidFromName(const char* name)
{
    long value = 0;
    if (*name == '\0')
        return -1;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 100'000'000)
            return -1;
        value = value * 10 + (*c - '0');
    }
    return static_cast<int>(value);
}

// "<pid>/<file>", relative to the /proc root.
class ProcessFile {
public:
    ProcessFile(int pid, std::string_view file)
    {
        char* const end = m_text + sizeof m_text - 1;
        char* at = std::to_chars(m_text, end, pid).ptr;
        if (static_cast<std::size_t>(end - at) > file.size()) {
            *at++ = '/';
            at = std::copy(file.begin(), file.end(), at);
        }
        *at = '\0';
    }
    const char* c_str() const { return m_text; }

private:
    char m_text[48];
};

// The file's contents up to `limit` bytes, or absent. A FIFO in a fixture
// tree must not block, and reads as nothing.
std::optional<std::string> readFileAt(int directoryFd, const ProcessFile& file, std::size_t limit)
{
    const int fd = retryOnInterrupt(
        [&] { return ::openat(directoryFd, file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    auto contents = readAll(fd, limit);
    ::close(fd);
    if (!contents)
        return std::nullopt;
    return std::move(contents).value();
}

std::optional<std::string> readLinkAt(int directoryFd, const ProcessFile& file)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(directoryFd, file.c_str(), target, sizeof target);
    if (length < 0)
        return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

} // namespace

ProcessApplicationIndex::ProcessApplicationIndex(std::filesystem::path procRoot)
    : m_procRoot(std::move(procRoot))
{
    (void)openRoot(); // else the first pass tries again
}

ProcessApplicationIndex::~ProcessApplicationIndex()
{
    if (m_rootFd >= 0)
        ::close(m_rootFd);
    if (m_loadAverageFd >= 0)
        ::close(m_loadAverageFd);
}

std::optional<ProcessApplicationIndex::TaskCounters> ProcessApplicationIndex::parseTaskCounters(
    std::string_view loadAverage)
{
    // Three load averages, "running/tasks", the last process id.
    std::string_view fields[5];
    std::size_t count = 0;
    for (std::size_t at = 0; at < loadAverage.size();) {
        const std::size_t start = loadAverage.find_first_not_of(" \n", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(loadAverage.find_first_of(" \n", start), loadAverage.size());
        if (count == std::size(fields))
            return std::nullopt;
        fields[count++] = loadAverage.substr(start, end - start);
        at = end;
    }
    if (count != std::size(fields))
        return std::nullopt;
    const auto number = [](std::string_view text) -> std::optional<long> {
        long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 0)
            return std::nullopt;
        return value;
    };
    const std::size_t slash = fields[3].find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto tasks = number(fields[3].substr(slash + 1));
    const auto lastPid = number(fields[4]);
    if (!tasks || !lastPid)
        return std::nullopt;
    return TaskCounters{*tasks, *lastPid};
}

std::optional<ProcessApplicationIndex::TaskCounters> ProcessApplicationIndex::readTaskCounters()
{
    // Kept open: the kernel makes the text afresh for every read from 0.
    if (m_loadAverageFd < 0) {
        if (!openRoot())
            return std::nullopt;
        m_loadAverageFd = retryOnInterrupt(
            [&] { return ::openat(m_rootFd, "loadavg", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
        // Only the /proc file system's own counters tell of its processes: a
        // file mounted over it (LXCFS's, in a container) may count others,
        // or lag behind.
        struct stat info { };
        struct stat root { };
        if (m_loadAverageFd >= 0
            && (::fstat(m_loadAverageFd, &info) != 0 || !S_ISREG(info.st_mode) || ::fstat(m_rootFd, &root) != 0
                || info.st_dev != root.st_dev)) {
            ::close(m_loadAverageFd);
            m_loadAverageFd = -1;
        }
        if (m_loadAverageFd < 0)
            return std::nullopt;
    }
    char text[128];
    const ssize_t got = retryOnInterrupt([&] { return ::pread(m_loadAverageFd, text, sizeof text, 0); });
    if (got <= 0)
        return std::nullopt;
    return parseTaskCounters(std::string_view(text, static_cast<std::size_t>(got)));
}

bool ProcessApplicationIndex::openRoot()
{
    if (m_rootFd < 0)
        m_rootFd = retryOnInterrupt(
            [&] { return ::open(m_procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
    return m_rootFd >= 0;
}

bool ProcessApplicationIndex::listProcesses()
{
    // Rewinding the kept descriptor lists the directory afresh, without the
    // open, fstat and buffer of an opendir() on every pass.
    if (!openRoot() || ::lseek(m_rootFd, 0, SEEK_SET) != 0)
        return false;
    m_listing.resize(listingBytes);
    m_listedPids.clear();
    for (;;) {
        const ssize_t got =
            retryOnInterrupt([&] { return ::getdents64(m_rootFd, m_listing.data(), m_listing.size()); });
        if (got < 0)
            return false;
        if (got == 0)
            break;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            unsigned short length = 0;
            std::memcpy(&length, m_listing.data() + at + offsetof(struct dirent64, d_reclen), sizeof length);
            if (length == 0)
                break;
            const int pid = pidFromName(m_listing.data() + at + offsetof(struct dirent64, d_name));
            if (pid >= 0)
                m_listedPids.push_back(pid);
            at += length;
        }
    }
    // The kernel lists processes by ascending id; other trees need sorting.
    if (!std::is_sorted(m_listedPids.begin(), m_listedPids.end()))
        std::sort(m_listedPids.begin(), m_listedPids.end());
    return true;
}

ProcessApplicationIndex::Resolved ProcessApplicationIndex::resolve(int pid) const
{
    const auto cgroup = readFileAt(m_rootFd, ProcessFile(pid, "cgroup"), 4096);
    if (!cgroup)
        return {}; // gone
    if (auto id = ApplicationIdentity::fromCgroup(*cgroup))
        return {std::move(id), true};

    if (auto exe = readLinkAt(m_rootFd, ProcessFile(pid, "exe")))
        return {ApplicationIdentity::executableName(*exe)};
    // No program behind it: a kernel thread or a zombie, whose command line
    // is empty. Another user's process hides its executable but not its name.
    const auto commandLine = readFileAt(m_rootFd, ProcessFile(pid, "cmdline"), 1);
    if (!commandLine || commandLine->empty())
        return {};
    std::string name = readFileAt(m_rootFd, ProcessFile(pid, "comm"), 256).value_or(std::string());
    if (const auto end = name.find('\n'); end != std::string::npos)
        name.resize(end);
    if (name.empty())
        return {};
    return {std::move(name)};
}

ProcessApplicationIndex::Counted* ProcessApplicationIndex::countIn(std::optional<std::string> id)
{
    if (!id)
        return nullptr;
    // Elements of an unordered map keep their address until erased.
    auto [it, inserted] = m_processesPerID.try_emplace(std::move(*id), 0);
    ++it->second;
    return &*it;
}

void ProcessApplicationIndex::countOut(Counted* id)
{
    if (id == nullptr || --id->second > 0)
        return;
    if (const auto it = m_processesPerID.find(id->first); it != m_processesPerID.end())
        m_processesPerID.erase(it);
}

void ProcessApplicationIndex::recheck(Entry& process)
{
    if (process.passesToRecheck == 0)
        return;
    --process.passesToRecheck;
    Resolved resolved = resolve(process.pid);
    if (resolved.id != (process.id ? std::optional(process.id->first) : std::nullopt)) {
        countOut(process.id);
        process.id = countIn(std::move(resolved.id));
    }
}

void ProcessApplicationIndex::refresh()
{
    // Read before the listing, so that a task started while it runs shows
    // in the next pass's counters.
    const auto counters = readTaskCounters();
    if (m_listedOnce && counters && counters == m_countersAtListing) {
        for (Entry& process : m_entries)
            recheck(process);
        return;
    }
    if (!listProcesses())
        return;
    m_countersAtListing = counters;
    const bool firstPass = !m_listedOnce;
    m_listedOnce = true;

    // Both lists ascend, so one walk pairs each listed process with its entry
    // and finds those that are gone.
    m_nextEntries.clear();
    m_nextEntries.reserve(m_listedPids.size());
    auto known = m_entries.begin();
    int previous = -1;
    for (const int pid : m_listedPids) {
        if (pid == previous)
            continue;
        previous = pid;
        for (; known != m_entries.end() && known->pid < pid; ++known)
            countOut(known->id);
        if (known != m_entries.end() && known->pid == pid) {
            Entry process = *known++;
            recheck(process);
            m_nextEntries.push_back(process);
            continue;
        }
        Resolved resolved = resolve(pid);
        // Processes already running at the first pass are settled, and so is
        // one already in its application's unit.
        const unsigned passesToRecheck = firstPass || resolved.fromApplicationUnit ? 0 : youngPasses;
        m_nextEntries.push_back(Entry{pid, passesToRecheck, countIn(std::move(resolved.id))});
    }
    for (; known != m_entries.end(); ++known)
        countOut(known->id);
    std::swap(m_entries, m_nextEntries);
}

std::unordered_set<std::string> ProcessApplicationIndex::applicationIDs() const
{
    std::unordered_set<std::string> ids;
    ids.reserve(m_processesPerID.size());
    for (const auto& [id, processes] : m_processesPerID)
        ids.insert(id);
    return ids;
}

std::optional<std::string> ProcessApplicationIndex::applicationID(int pid) const
{
    const auto it =
        std::lower_bound(m_entries.begin(), m_entries.end(), pid, [](const Entry& e, int p) { return e.pid < p; });
    if (it != m_entries.end() && it->pid == pid)
        return it->id ? std::optional(it->id->first) : std::nullopt;
    return resolve(pid).id;
}

} // namespace tavrix
