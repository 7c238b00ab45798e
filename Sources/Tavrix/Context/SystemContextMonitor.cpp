#include "Tavrix/Context/SystemContextMonitor.h"

#include "Tavrix/Context/LogindLidReader.h"
#include "Tavrix/Context/PowerSupplies.h"
#include "Tavrix/Context/X11ActiveWindow.h"
#include "Tavrix/Platform/SmallFile.h"
#include "Tavrix/Platform/SystemBus.h"

#include <QDBusConnection>

#include <dirent.h>
#include <filesystem>
#include <memory>
#include <utility>

namespace tavrix {

namespace {

bool hasAcpiLid(const std::filesystem::path& procRoot)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot / "acpi" / "button" / "lid", error))
        if (std::filesystem::exists(entry.path() / "state", error))
            return true;
    return false;
}

} // namespace

SystemContextMonitor::Sources SystemContextMonitor::systemSources()
{
    Sources sources;
    // Where the ACPI button's file is there, it answers every tick without a
    // bus round trip; elsewhere logind does, without waiting (it announces no
    // change of the lid, so the answer is the one asked for a tick earlier).
    if (!hasAcpiLid(sources.procRoot)) {
        sources.logindLid = [reader = std::make_shared<LogindLidReader>(sharedSystemBus())] {
            return reader->readWithoutWaiting();
        };
    }
    sources.activeWindowProcess = [window = std::make_shared<X11ActiveWindow>()] { return window->processID(); };
    return sources;
}

SystemContextMonitor::SystemContextMonitor(Sources sources)
    : m_sources(std::move(sources))
    , m_processes(m_sources.procRoot, m_sources.clock)
    , m_powerSupplies(m_sources.sysRoot)
    , m_lids(m_sources.procRoot / "acpi" / "button" / "lid")
{ }

void SystemContextMonitor::watchRules(const std::vector<AppRule>& rules)
{
    // The frontmost application's rules need no watching: its process is
    // looked at afresh on every snapshot.
    std::vector<std::string> ids;
    for (const AppRule& rule : rules) {
        if (rule.isEnabled && rule.matchWhenRunningInBackground)
            ids.push_back(rule.bundleIdentifier);
    }
    m_processes.watchApplications(ids);
}

PowerSourceState SystemContextMonitor::readPowerSource() const
{
    return PowerSupplies::powerSource(m_powerSupplies.read());
}

LidState SystemContextMonitor::readLidState() const
{
    if (m_sources.logindLid) {
        if (auto state = m_sources.logindLid())
            return *state;
    }
    // The ACPI button: /proc/acpi/button/lid/LID0/state reads "state:      closed".
    DIR* directory = ::opendir(m_lids.c_str());
    if (directory == nullptr)
        return LidState::open;
    LidState state = LidState::open;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string line = SmallFile::readLine(m_lids / entry->d_name / "state");
        if (line.rfind("state:", 0) == 0 && line.find("closed") != std::string::npos) {
            state = LidState::clamshellClosed;
            break;
        }
    }
    ::closedir(directory);
    return state;
}

SystemContextSnapshot SystemContextMonitor::currentSnapshot()
{
    SystemContextSnapshot snapshot{readPowerSource(), readLidState(), std::nullopt, {}};
    m_processes.refresh();
    if (m_sources.activeWindowProcess) {
        if (const auto pid = m_sources.activeWindowProcess())
            snapshot.frontmostBundleID = m_processes.applicationID(*pid);
    }
    snapshot.runningBundleIDs = m_processes.applicationIDs();
    return snapshot;
}

} // namespace tavrix
