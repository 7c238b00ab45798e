#include "Tavrix/Context/ProcDirectory.h"

#include "SMCBridge/Common/RetryOnInterrupt.h"
#include "Tavrix/Platform/SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
        if (!file.empty() && static_cast<std::size_t>(end - at) > file.size()) {
            *at++ = '/';
            at = std::copy(file.begin(), file.end(), at);
        }
        *at = '\0';
    }
    const char* c_str() const { return m_text; }

private:
    char m_text[48];
};

// Calls `visit` with the id each entry of a getdents64 buffer names (-1 for
// entries other than processes) and its d_off, the position of the entry
// after it.
template <class Visit>
void forEachEntry(const char* entries, std::size_t bytes, Visit&& visit)
{
    for (std::size_t at = 0; at < bytes;) {
        unsigned short length = 0;
        std::memcpy(&length, entries + at + offsetof(struct dirent64, d_reclen), sizeof length);
        if (length == 0)
            break;
        long long next = 0;
        std::memcpy(&next, entries + at + offsetof(struct dirent64, d_off), sizeof next);
        if (!visit(pidFromName(entries + at + offsetof(struct dirent64, d_name)), next))
            break;
        at += length;
    }
}

// A dirent64 of a process: its 19-byte head and a name of up to 12
// characters, aligned to 8 bytes.
constexpr std::size_t processEntryBytes = 32;

} // namespace

ProcDirectory::ProcDirectory(std::filesystem::path root)
    : m_root(std::move(root))
{
    (void)openRoot(); // else the first read tries again
}

ProcDirectory::~ProcDirectory()
{
    if (m_rootFd >= 0)
        ::close(m_rootFd);
    if (m_loadAverageFd >= 0)
        ::close(m_loadAverageFd);
}

bool ProcDirectory::openRoot()
{
    if (m_rootFd >= 0)
        return true;
    m_rootFd =
        retryOnInterrupt([&] { return ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
    struct statfs fileSystem { };
    m_kernelTree = m_rootFd >= 0 && ::fstatfs(m_rootFd, &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
    return m_rootFd >= 0;
}

std::optional<ProcDirectory::TaskCounters> ProcDirectory::parseTaskCounters(std::string_view loadAverage)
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

bool ProcDirectory::openTaskCounters()
{
    if (m_loadAverageFd >= 0)
        return true;
    if (!openRoot())
        return false;
    m_loadAverageFd =
        retryOnInterrupt([&] { return ::openat(m_rootFd, "loadavg", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (m_loadAverageFd < 0)
        return false;
    // Only the tree's own counters tell of its processes: a file mounted
    // over it (LXCFS's, in a container) may count others, or lag behind.
    struct stat info { };
    struct stat root { };
    bool own = ::fstat(m_loadAverageFd, &info) == 0 && S_ISREG(info.st_mode) && ::fstat(m_rootFd, &root) == 0
        && info.st_dev == root.st_dev;
    // And the kernel's last id is one of the reader's process id namespace:
    // a /proc of another namespace (mounted for a container) numbers its
    // processes differently. There /proc/self does not name this process.
    struct statfs fileSystem { };
    if (own && ::fstatfs(m_rootFd, &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC) {
        char self[32] = {};
        const ssize_t length = ::readlinkat(m_rootFd, "self", self, sizeof self - 1);
        own = length > 0 && std::string_view(self, static_cast<std::size_t>(length)) == std::to_string(::getpid());
    }
    if (!own) {
        ::close(m_loadAverageFd);
        m_loadAverageFd = -1;
    }
    return own;
}

std::optional<ProcDirectory::TaskCounters> ProcDirectory::taskCounters()
{
    // Kept open: the kernel makes the text afresh for every read from 0.
    if (!openTaskCounters())
        return std::nullopt;
    char text[128];
    const ssize_t got = retryOnInterrupt([&] { return ::pread(m_loadAverageFd, text, sizeof text, 0); });
    if (got <= 0)
        return std::nullopt;
    return parseTaskCounters(std::string_view(text, static_cast<std::size_t>(got)));
}

bool ProcDirectory::listProcesses(std::vector<int>& pids)
{
    // Rewinding the kept descriptor lists the directory afresh, without the
    // open, fstat and buffer of an opendir() on every pass.
    pids.clear();
    if (!openRoot() || ::lseek(m_rootFd, 0, SEEK_SET) != 0)
        return false;
    m_listing.resize(listingBytes);
    // Each entry's d_off is the position of the next one. On the kernel's
    // tree the position of a process's entry is its id plus a constant (the
    // entries ahead of the processes), and a listing from a position goes on
    // with the first process whose id is at least the position's: learnt
    // here, and trusted only while every pair of entries agrees.
    long long offset = -1;
    bool consistent = m_kernelTree;
    long long previousNext = -1;
    for (;;) {
        const ssize_t got =
            retryOnInterrupt([&] { return ::getdents64(m_rootFd, m_listing.data(), m_listing.size()); });
        if (got < 0)
            return false;
        if (got == 0)
            break;
        forEachEntry(m_listing.data(), static_cast<std::size_t>(got), [&](int pid, long long next) {
            if (pid >= 0) {
                pids.push_back(pid);
                if (consistent && previousNext >= 0) {
                    const long long at = previousNext - pid;
                    consistent = at > 0 && (offset < 0 || at == offset);
                    offset = at;
                }
                previousNext = next;
            }
            return true;
        });
    }
    m_listingPositionOffset = consistent && offset > 0 ? offset : -1;
    // The kernel lists processes by ascending id; other trees need sorting.
    if (!std::is_sorted(pids.begin(), pids.end()))
        std::sort(pids.begin(), pids.end());
    return true;
}

bool ProcDirectory::listProcesses(int first, int last, std::vector<int>& pids)
{
    pids.clear();
    if (m_listingPositionOffset < 0 || first < 1 || last < first || !openRoot())
        return false;
    if (::lseek(m_rootFd, static_cast<off_t>(m_listingPositionOffset + first), SEEK_SET) < 0)
        return false;
    // Room for every id of the range and one more, so that the kernel makes
    // hardly any entry of the processes above it (each one is a dentry
    // looked up or made).
    const std::size_t ids = static_cast<std::size_t>(last - first) + 2;
    m_listing.resize(std::min(listingBytes, ids * processEntryBytes));
    bool more = true;
    bool sound = true;
    while (more) {
        const ssize_t got =
            retryOnInterrupt([&] { return ::getdents64(m_rootFd, m_listing.data(), m_listing.size()); });
        if (got < 0)
            return false;
        if (got == 0)
            break;
        forEachEntry(m_listing.data(), static_cast<std::size_t>(got), [&](int pid, long long) {
            if (pid < first || (!pids.empty() && pid <= pids.back())) {
                sound = false; // not the kernel's layout after all
            } else if (pid > last) {
                more = false;
            } else {
                pids.push_back(pid);
                return true;
            }
            return false;
        });
        if (!sound) {
            m_listingPositionOffset = -1;
            pids.clear();
            return false;
        }
    }
    return true;
}

bool ProcDirectory::exists(int pid)
{
    return openRoot() && ::faccessat(m_rootFd, ProcessFile(pid, {}).c_str(), F_OK, 0) == 0;
}

bool ProcDirectory::isSecondaryThread(int pid)
{
    // /proc/TID/task lists the threads of TID's process, its first thread
    // (whose id is the process's) ahead of the others, and counts them in
    // its link count (two plus one a thread): a process of one thread, as
    // most are when they start, is told by that alone. A tree without task
    // folders (a fixture) has only processes.
    struct stat tasks { };
    const ProcessFile folder(pid, "task");
    if (!openRoot() || ::fstatat(m_rootFd, folder.c_str(), &tasks, 0) != 0 || tasks.st_nlink <= 3)
        return false;
    const int fd = retryOnInterrupt(
        [&] { return ::openat(m_rootFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0)
        return false;
    // ".", ".." and the first thread.
    alignas(struct dirent64) char entries[256];
    const ssize_t got = retryOnInterrupt([&] { return ::getdents64(fd, entries, sizeof entries); });
    ::close(fd);
    int first = -1;
    if (got > 0) {
        forEachEntry(entries, static_cast<std::size_t>(got), [&](int id, long long) {
            first = id;
            return id < 0;
        });
    }
    return first >= 0 && first != pid;
}

std::optional<std::string> ProcDirectory::read(int pid, std::string_view file, std::size_t limit)
{
    if (!openRoot())
        return std::nullopt;
    if (!m_kernelTree)
        return SmallFile::readAt(m_rootFd, ProcessFile(pid, file).c_str(), limit);
    // The kernel's files of a process are regular and made whole by the
    // first read, which gives all of one up to the size asked for: no fstat
    // and no second read to find the end.
    const int fd = retryOnInterrupt(
        [&] { return ::openat(m_rootFd, ProcessFile(pid, file).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0)
        return std::nullopt;
    auto contents = readFrom(fd, limit);
    ::close(fd);
    return contents;
}

std::optional<std::string> ProcDirectory::readFrom(int fd, std::size_t limit)
{
    m_contents.resize(std::max<std::size_t>(limit, 1));
    const ssize_t got = retryOnInterrupt([&] { return ::pread(fd, m_contents.data(), limit, 0); });
    if (got < 0)
        return std::nullopt;
    return std::string(m_contents.data(), static_cast<std::size_t>(got));
}

std::optional<std::string> ProcDirectory::readLink(int pid, std::string_view file)
{
    if (!openRoot())
        return std::nullopt;
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(m_rootFd, ProcessFile(pid, file).c_str(), target, sizeof target);
    if (length < 0)
        return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

ProcDirectory::Executable ProcDirectory::executable(int pid)
{
    if (!openRoot())
        return {};
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(m_rootFd, ProcessFile(pid, "exe").c_str(), target, sizeof target);
    if (length >= 0)
        return {Executable::Kind::path, std::string(target, static_cast<std::size_t>(length))};
    // The kernel (fs/proc/base.c, proc_pid_readlink) first asks whether the
    // reader may look into the process (ptrace_may_access in the READ_FSCREDS
    // mode: the same user and group ids throughout, or CAP_SYS_PTRACE, and a
    // dumpable process) and refuses with EACCES; only then does it look for
    // the program, and ENOENT means there is none: a kernel thread, a
    // process whose memory is gone (a zombie, or one ending), or no process
    // at all. A fixture tree shows a hidden executable as a missing link.
    if (errno == ENOENT && m_kernelTree)
        return {Executable::Kind::none, {}};
    return {};
}

} // namespace tavrix
