#pragma once

#include "SMCBridge/Policy/AppRule.h"
#include "SMCBridge/Policy/LidState.h"
#include "SMCBridge/Policy/PowerSourceState.h"
#include "SMCBridge/Policy/SystemContextSnapshot.h"
#include "Tavrix/Context/PowerSupplies.h"
#include "Tavrix/Context/ProcessApplicationIndex.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tavrix {

/// Reads the machine's situation for automatic switching: power source, lid,
/// the frontmost application and the running ones. Asked afresh on every
/// tick, on the main thread; each reading that cannot be made falls back to
/// a fixed value, so a snapshot never fails.
///
/// - power source: /sys/class/power_supply (see `PowerSupplies`);
/// - lid: logind's LidClosed, else /proc/acpi/button/lid/*/state, else open;
/// - running applications: application ids of the processes under /proc (see
///   `ProcessApplicationIndex`), duplicates collapsed; an application that
///   no rule watches may stay in them for up to a minute after it ended;
/// - frontmost application: the id of the process behind the active window,
///   absent without one.
class SystemContextMonitor {
public:
    struct Sources {
        std::filesystem::path sysRoot = "/sys";
        std::filesystem::path procRoot = "/proc";
        /// logind's answer, or absent when it gave none.
        std::function<std::optional<LidState>()> logindLid;
        /// The process behind the active window, or absent.
        std::function<std::optional<int>()> activeWindowProcess;
        /// The time the process index's full listings follow.
        ProcessApplicationIndex::Clock clock = [] { return std::chrono::steady_clock::now(); };
    };

    /// The real machine: /sys and /proc, logind on the system bus, the X11
    /// display when there is one.
    static Sources systemSources();

    explicit SystemContextMonitor(Sources sources);

    /// The rules the snapshots decide by: the applications of the enabled
    /// rules that apply in the background are looked for every tick until
    /// they end. Cheap when the rules did not change.
    void watchRules(const std::vector<AppRule>& rules);

    SystemContextSnapshot currentSnapshot();

    PowerSourceState readPowerSource() const;
    LidState readLidState() const;

private:
    Sources m_sources;
    ProcessApplicationIndex m_processes;
    mutable PowerSupplyFolder m_powerSupplies;
    std::filesystem::path m_lids;
};

} // namespace tavrix
