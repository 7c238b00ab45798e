#include "Tavrix/Context/PowerSupplies.h"

#include "Tavrix/Platform/SmallFile.h"

#include <dirent.h>

namespace tavrix {

std::vector<PowerSupply> PowerSupplies::read(const std::filesystem::path& sysRoot)
{
    std::vector<PowerSupply> supplies;
    const std::filesystem::path folder = sysRoot / "class" / "power_supply";
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return supplies;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::filesystem::path supply = folder / entry->d_name;
        PowerSupply info;
        info.type = SmallFile::readLine(supply / "type");
        // "1" for a fixed-voltage supply, "2" for a programmable one (USB
        // PD with PPS), "0" when offline.
        const std::string online = SmallFile::readLine(supply / "online");
        info.online = !online.empty() && online != "0";
        info.status = SmallFile::readLine(supply / "status");
        info.scope = SmallFile::readLine(supply / "scope");
        supplies.push_back(std::move(info));
    }
    ::closedir(directory);
    return supplies;
}

PowerSourceState PowerSupplies::powerSource(const std::vector<PowerSupply>& supplies)
{
    bool discharging = false;
    for (const PowerSupply& supply : supplies) {
        if (supply.scope == "Device")
            continue;
        if (supply.type != "Battery" && supply.online)
            return PowerSourceState::acPower;
        if (supply.type == "Battery" && supply.status == "Discharging")
            discharging = true;
    }
    return discharging ? PowerSourceState::battery : PowerSourceState::acPower;
}

} // namespace tavrix
