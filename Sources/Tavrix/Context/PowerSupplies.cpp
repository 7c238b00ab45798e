#include "Tavrix/Context/PowerSupplies.h"

#include "Tavrix/Platform/SmallFile.h"

#include <dirent.h>

namespace tavrix {

namespace {

// The first line of FOLDER/SUPPLY/ATTRIBUTE, as SmallFile::readLine reads one.
std::string readAttribute(int folder, const char* supply, const char* attribute)
{
    const std::string path = std::string(supply) + '/' + attribute;
    std::string contents = SmallFile::readAt(folder, path.c_str(), 256).value_or(std::string());
    if (const auto end = contents.find('\n'); end != std::string::npos)
        contents.resize(end);
    return contents;
}

} // namespace

PowerSupplyFolder::PowerSupplyFolder(const std::filesystem::path& sysRoot)
    : m_folder(sysRoot / "class" / "power_supply")
{ }

PowerSupplyFolder::~PowerSupplyFolder()
{
    if (m_directory != nullptr)
        ::closedir(m_directory);
}

std::vector<PowerSupply> PowerSupplyFolder::read()
{
    std::vector<PowerSupply> supplies;
    if (m_directory == nullptr)
        m_directory = ::opendir(m_folder.c_str());
    else
        ::rewinddir(m_directory); // lists the folder afresh
    if (m_directory == nullptr)
        return supplies;
    const int folder = ::dirfd(m_directory);
    while (const dirent* entry = ::readdir(m_directory)) {
        if (entry->d_name[0] == '.')
            continue;
        PowerSupply info;
        info.type = readAttribute(folder, entry->d_name, "type");
        // "1" for a fixed-voltage supply, "2" for a programmable one (USB
        // PD with PPS), "0" when offline.
        const std::string online = readAttribute(folder, entry->d_name, "online");
        info.online = !online.empty() && online != "0";
        info.status = readAttribute(folder, entry->d_name, "status");
        info.scope = readAttribute(folder, entry->d_name, "scope");
        supplies.push_back(std::move(info));
    }
    return supplies;
}

std::vector<PowerSupply> PowerSupplies::read(const std::filesystem::path& sysRoot)
{
    return PowerSupplyFolder(sysRoot).read();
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
