#include "Tavrix/Context/ProcessApplicationIndex.h"

#include "Tavrix/Context/ApplicationIdentity.h"

#include <algorithm>
#include <utility>

namespace tavrix {

namespace {

std::string lowerASCII(std::string text)
{
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

} // namespace

ProcessApplicationIndex::ProcessApplicationIndex(std::filesystem::path procRoot, Clock clock)
    : m_tree(std::move(procRoot))
    , m_clock(std::move(clock))
{ }

ProcessApplicationIndex::Resolved ProcessApplicationIndex::resolve(int pid)
{
    const auto cgroup = m_tree.read(pid, "cgroup", 4096);
    if (!cgroup)
        return {}; // gone
    if (auto id = ApplicationIdentity::fromCgroup(*cgroup))
        return {true, std::move(id), true};

    auto exe = m_tree.executable(pid);
    if (exe.kind == ProcDirectory::Executable::Kind::path)
        return {true, ApplicationIdentity::executableName(exe.path), false};
    // No program behind it: a kernel thread or a zombie, whose command line
    // is empty. Another user's process hides its executable but not its name.
    if (exe.kind == ProcDirectory::Executable::Kind::none)
        return {true, std::nullopt, false};
    const auto commandLine = m_tree.read(pid, "cmdline", 1);
    if (!commandLine || commandLine->empty())
        return {true, std::nullopt, false};
    std::string name = m_tree.read(pid, "comm", 256).value_or(std::string());
    if (const auto end = name.find('\n'); end != std::string::npos)
        name.resize(end);
    if (name.empty())
        return {true, std::nullopt, false};
    return {true, std::move(name), false};
}

std::vector<ProcessApplicationIndex::Entry>::iterator ProcessApplicationIndex::lowerBound(int pid)
{
    return std::lower_bound(m_entries.begin(), m_entries.end(), pid, [](const Entry& e, int p) { return e.pid < p; });
}

bool ProcessApplicationIndex::isWatched(const std::string& id) const
{
    return !m_watchedIDs.empty() && std::binary_search(m_watchedIDs.begin(), m_watchedIDs.end(), lowerASCII(id));
}

ProcessApplicationIndex::Counted* ProcessApplicationIndex::countIn(std::optional<std::string> id, int pid)
{
    if (!id)
        return nullptr;
    // Elements of an unordered map keep their address until erased.
    auto [it, inserted] = m_processesPerID.try_emplace(std::move(*id));
    Counted* counted = &*it;
    if (inserted && isWatched(counted->first)) {
        counted->second.watched = true;
        m_watchedPresent.push_back(counted);
    }
    ++counted->second.count;
    if (counted->second.watched)
        counted->second.pids.push_back(pid);
    return counted;
}

void ProcessApplicationIndex::countOut(Counted* id, int pid)
{
    if (id == nullptr)
        return;
    Processes& processes = id->second;
    if (processes.watched) {
        if (const auto found = std::find(processes.pids.rbegin(), processes.pids.rend(), pid);
            found != processes.pids.rend())
            processes.pids.erase(std::next(found).base());
    }
    if (--processes.count > 0)
        return;
    if (const auto watched = std::find(m_watchedPresent.begin(), m_watchedPresent.end(), id);
        watched != m_watchedPresent.end())
        m_watchedPresent.erase(watched);
    if (const auto it = m_processesPerID.find(id->first); it != m_processesPerID.end())
        m_processesPerID.erase(it);
}

void ProcessApplicationIndex::watchApplications(const std::vector<std::string>& ids)
{
    std::vector<std::string> watched;
    watched.reserve(ids.size());
    for (const std::string& id : ids)
        watched.push_back(lowerASCII(id));
    std::sort(watched.begin(), watched.end());
    watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
    if (watched == m_watchedIDs)
        return;
    m_watchedIDs = std::move(watched);
    rebuildWatchedProcesses();
}

void ProcessApplicationIndex::rebuildWatchedProcesses()
{
    m_watchedPresent.clear();
    for (Counted& counted : m_processesPerID) {
        counted.second.watched = isWatched(counted.first);
        counted.second.pids.clear();
        if (counted.second.watched)
            m_watchedPresent.push_back(&counted);
    }
    if (m_watchedPresent.empty())
        return;
    for (const Entry& process : m_entries) {
        if (process.id != nullptr && process.id->second.watched)
            process.id->second.pids.push_back(process.pid);
    }
}

bool ProcessApplicationIndex::recheck(Entry& process)
{
    if (process.passesToRecheck == 0)
        return true;
    --process.passesToRecheck;
    Resolved resolved = resolve(process.pid);
    if (resolved.id != (process.id ? std::optional(process.id->first) : std::nullopt)) {
        countOut(process.id, process.pid);
        process.id = countIn(std::move(resolved.id), process.pid);
    }
    return resolved.exists;
}

bool ProcessApplicationIndex::needsFullListing(
    const std::optional<TaskCounters>& counters, std::chrono::steady_clock::time_point now) const
{
    if (!m_listedOnce || !counters || now - m_listedAt >= fullListingInterval)
        return true;
    // The ids started again from the bottom: new processes may have any id.
    if (counters->lastPid < m_lastSeenPid)
        return true;
    // Opening an id without a process costs about what listing four
    // processes does.
    const long handedOut = counters->lastPid - m_lastSeenPid;
    return handedOut > 64 + static_cast<long>(m_entries.size() / 4);
}

void ProcessApplicationIndex::listEveryProcess(
    const std::optional<TaskCounters>& counters, std::chrono::steady_clock::time_point now)
{
    if (!m_tree.listProcesses(m_listedPids))
        return;
    const bool firstPass = !m_listedOnce;
    m_listedOnce = true;
    m_listedAt = now;
    // Read right before the listing, so that a task started while it runs
    // is looked for in the next pass.
    m_lastSeenPid = counters ? counters->lastPid : 0;
    m_latePids.clear();
    m_youngPids.clear();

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
            countOut(known->id, known->pid);
        Entry process;
        if (known != m_entries.end() && known->pid == pid) {
            process = *known++;
            (void)recheck(process); // listed just now
        } else {
            Resolved resolved = resolve(pid);
            // Processes already running at the first pass are settled, and so
            // is one already in its application's unit.
            const unsigned passesToRecheck = firstPass || resolved.fromApplicationUnit ? 0 : youngPasses;
            process = Entry{pid, passesToRecheck, countIn(std::move(resolved.id), pid)};
        }
        if (process.passesToRecheck > 0)
            m_youngPids.push_back(pid);
        m_nextEntries.push_back(process);
    }
    for (; known != m_entries.end(); ++known)
        countOut(known->id, known->pid);
    std::swap(m_entries, m_nextEntries);
    for (long pid = std::max(1L, m_lastSeenPid - lateIDs + 1); pid <= m_lastSeenPid; ++pid) {
        if (const auto at = lowerBound(static_cast<int>(pid)); at == m_entries.end() || at->pid != pid)
            m_latePids.push_back(static_cast<int>(pid));
    }
}

bool ProcessApplicationIndex::addNew(int pid, bool aProcess)
{
    const auto at = lowerBound(pid);
    if (at != m_entries.end() && at->pid == pid)
        return true; // listed already
    // /proc opens a thread by its id too, but the thread's process has one
    // of its own.
    if (!aProcess && m_tree.isSecondaryThread(pid))
        return true;
    Resolved resolved = resolve(pid);
    if (!resolved.exists)
        return false;
    const unsigned passesToRecheck = resolved.fromApplicationUnit ? 0 : youngPasses;
    // New ids ascend, so this is nearly always the end.
    const Entry process{pid, passesToRecheck, countIn(std::move(resolved.id), pid)};
    m_entries.insert(at, process);
    if (passesToRecheck > 0)
        m_youngPids.push_back(pid);
    return true;
}

void ProcessApplicationIndex::forget(int pid)
{
    const auto at = lowerBound(pid);
    if (at == m_entries.end() || at->pid != pid)
        return;
    countOut(at->id, pid);
    m_entries.erase(at);
}

void ProcessApplicationIndex::recheckYoungProcesses()
{
    std::vector<int> young;
    young.swap(m_youngPids);
    for (const int pid : young) {
        const auto at = lowerBound(pid);
        if (at == m_entries.end() || at->pid != pid)
            continue;
        if (!recheck(*at))
            forget(pid);
        else if (at->passesToRecheck > 0)
            m_youngPids.push_back(pid);
    }
}

void ProcessApplicationIndex::readNewProcesses(const TaskCounters& counters)
{
    // A process whose id the kernel handed out just before the counters
    // were read may not show in /proc yet.
    std::vector<int> late;
    late.swap(m_latePids);
    const long first = m_lastSeenPid + 1;
    const long lowest = late.empty() ? first : std::min<long>(first, *std::min_element(late.begin(), late.end()));
    // The kernel's tree lists the processes from an id on, leaving out the
    // ids without one and the threads: one system call instead of a look-up
    // (and a thread test) for every id handed out.
    if (lowest <= counters.lastPid
        && m_tree.listProcesses(static_cast<int>(lowest), static_cast<int>(counters.lastPid), m_listedPids)) {
        for (const int pid : m_listedPids) {
            if (pid >= first || std::find(late.begin(), late.end(), pid) != late.end())
                (void)addNew(pid, /*aProcess=*/true);
        }
        for (long pid = std::max(first, counters.lastPid - lateIDs + 1); pid <= counters.lastPid; ++pid) {
            if (const auto at = lowerBound(static_cast<int>(pid)); at == m_entries.end() || at->pid != pid)
                m_latePids.push_back(static_cast<int>(pid));
        }
    } else {
        for (const int pid : late)
            (void)addNew(pid);
        for (long pid = first; pid <= counters.lastPid; ++pid) {
            if (!addNew(static_cast<int>(pid)) && pid > counters.lastPid - lateIDs)
                m_latePids.push_back(static_cast<int>(pid));
        }
    }
    m_lastSeenPid = counters.lastPid;
}

void ProcessApplicationIndex::forgetEndedWatchedProcesses()
{
    // One process that still runs keeps its application running.
    std::vector<int> ended;
    for (const Counted* counted : m_watchedPresent) {
        for (const int pid : counted->second.pids) {
            if (m_tree.exists(pid))
                break;
            ended.push_back(pid);
        }
    }
    for (const int pid : ended)
        forget(pid);
}

void ProcessApplicationIndex::refresh()
{
    const auto counters = m_tree.taskCounters();
    const auto now = m_clock();
    if (needsFullListing(counters, now)) {
        listEveryProcess(counters, now);
        return;
    }
    recheckYoungProcesses();
    readNewProcesses(*counters);
    forgetEndedWatchedProcesses();
}

std::unordered_set<std::string> ProcessApplicationIndex::applicationIDs() const
{
    std::unordered_set<std::string> ids;
    ids.reserve(m_processesPerID.size());
    for (const auto& [id, processes] : m_processesPerID)
        ids.insert(id);
    return ids;
}

std::optional<std::string> ProcessApplicationIndex::applicationID(int pid)
{
    const auto at = lowerBound(pid);
    if (at == m_entries.end() || at->pid != pid)
        return resolve(pid).id;
    if (!m_tree.exists(pid)) {
        forget(pid);
        return std::nullopt;
    }
    return at->id ? std::optional(at->id->first) : std::nullopt;
}

} // namespace tavrix
