#pragma once

#include "SMCBridge/Policy/PowerSourceState.h"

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
