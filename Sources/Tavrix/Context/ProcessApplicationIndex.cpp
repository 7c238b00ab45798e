#include "Tavrix/Context/ProcessApplicationIndex.h"

#include "Tavrix/Context/ApplicationIdentity.h"
#include "Tavrix/Platform/SmallFile.h"

#include <cerrno>
#include <dirent.h>
#include <utility>

namespace tavrix {

namespace {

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

} // namespace

ProcessApplicationIndex::ProcessApplicationIndex(std::filesystem::path procRoot)
    : m_procRoot(std::move(procRoot))
{ }

ProcessApplicationIndex::Resolved ProcessApplicationIndex::resolve(int pid) const
{
    const std::filesystem::path process = m_procRoot / std::to_string(pid);
    const auto cgroup = SmallFile::read(process / "cgroup");
    if (!cgroup)
        return {}; // gone
    if (auto id = ApplicationIdentity::fromCgroup(*cgroup))
        return {std::move(id), true};

    int error = 0;
    if (auto exe = SmallFile::readLink(process / "exe", error))
        return {ApplicationIdentity::executableName(*exe)};
    // No program behind it: a kernel thread or a zombie, whose command line
    // is empty. Another user's process hides its executable but not its name.
    const auto commandLine = SmallFile::read(process / "cmdline", 1);
    if (!commandLine || commandLine->empty())
        return {};
    std::string name = SmallFile::readLine(process / "comm");
    if (name.empty())
        return {};
    return {std::move(name)};
}

void ProcessApplicationIndex::count(const std::optional<std::string>& id, int delta)
{
    if (!id)
        return;
    auto& processes = m_processesPerID[*id];
    processes += delta;
    if (processes <= 0)
        m_processesPerID.erase(*id);
}

void ProcessApplicationIndex::refresh()
{
    DIR* directory = ::opendir(m_procRoot.c_str());
    if (directory == nullptr)
        return;
    const bool firstPass = m_pass == 0;
    ++m_pass;
    while (const dirent* entry = ::readdir(directory)) {
        const int pid = pidFromName(entry->d_name);
        if (pid < 0)
            continue;
        auto [it, isNew] = m_entries.try_emplace(pid);
        Entry& process = it->second;
        process.lastSeenPass = m_pass;
        if (isNew) {
            Resolved resolved = resolve(pid);
            process.id = std::move(resolved.id);
            // Processes already running at the first pass are settled, and so
            // is one already in its application's unit.
            process.passesToRecheck = firstPass || resolved.fromApplicationUnit ? 0 : youngPasses;
            count(process.id, +1);
        } else if (process.passesToRecheck > 0) {
            --process.passesToRecheck;
            Resolved resolved = resolve(pid);
            if (resolved.id != process.id) {
                count(process.id, -1);
                process.id = std::move(resolved.id);
                count(process.id, +1);
            }
        }
    }
    ::closedir(directory);

    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.lastSeenPass != m_pass) {
            count(it->second.id, -1);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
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
    if (const auto it = m_entries.find(pid); it != m_entries.end())
        return it->second.id;
    return resolve(pid).id;
}

} // namespace tavrix
