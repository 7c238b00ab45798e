#pragma once

#include "SMCBridge/Policy/PowerSourceState.h"

#include <dirent.h>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrix {

/// One entry of /sys/class/power_supply, as far as the power source needs
/// it: "type" ("Mains", "Battery", "USB", …), "online" for chargers (any
/// value but "0"), "status" ("Discharging", "Charging", …) for batteries,
/// and "scope" ("Device" for a peripheral's own battery, such as a wireless
/// mouse's).
struct PowerSupply {
    std::string type;
    bool online = false;
    std::string status;
    std::string scope;

    friend bool operator==(const PowerSupply&, const PowerSupply&) = default;
};

/// The supplies of one /sys tree, read through a kept handle of its
/// class/power_supply folder, rewound for each read: no path walked from /
/// for the folder or any of its files on every tick. A folder that is not
/// there is looked for again on the next read.
class PowerSupplyFolder {
public:
    explicit PowerSupplyFolder(const std::filesystem::path& sysRoot);
    ~PowerSupplyFolder();
    PowerSupplyFolder(const PowerSupplyFolder&) = delete;
    PowerSupplyFolder& operator=(const PowerSupplyFolder&) = delete;

    /// Every supply now; unreadable attributes stay empty.
    std::vector<PowerSupply> read();

private:
    std::filesystem::path m_folder;
    DIR* m_directory = nullptr;
};

struct PowerSupplies {
    /// Reads every supply under <sysRoot>/class/power_supply; unreadable
    /// attributes stay empty.
    static std::vector<PowerSupply> read(const std::filesystem::path& sysRoot);

    /// Mains (or any other charger) online → `acPower`; otherwise a
    /// discharging system battery → `battery`; nothing known → `acPower`.
    /// Peripherals' batteries do not count.
    static PowerSourceState powerSource(const std::vector<PowerSupply>& supplies);
};

} // namespace tavrix
