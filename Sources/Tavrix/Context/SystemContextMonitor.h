#pragma once

#include "SMCBridge/Policy/LidState.h"
#include "SMCBridge/Policy/PowerSourceState.h"
#include "SMCBridge/Policy/SystemContextSnapshot.h"
#include "Tavrix/Context/ProcessApplicationIndex.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace tavrix {

/// Reads the machine's situation for automatic switching: power source, lid,
/// the frontmost application and the running ones. Asked afresh on every
/// tick, on the main thread; each reading that cannot be made falls back to
/// a fixed value, so a snapshot never fails.
///
/// - power source: /sys/class/power_supply (see `PowerSupplies`);
/// - lid: logind's LidClosed, else /proc/acpi/button/lid/*/state, else open;
/// - running applications: application ids of the processes under /proc (see
///   `ProcessApplicationIndex`), duplicates collapsed;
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
    };

    /// The real machine: /sys and /proc, logind on the system bus, the X11
    /// display when there is one.
    static Sources systemSources();

    explicit SystemContextMonitor(Sources sources);

    SystemContextSnapshot currentSnapshot();

    PowerSourceState readPowerSource() const;
    LidState readLidState() const;

private:
    Sources m_sources;
    ProcessApplicationIndex m_processes;
};

} // namespace tavrix
