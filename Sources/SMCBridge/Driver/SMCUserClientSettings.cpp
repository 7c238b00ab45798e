#include "SMCBridge/Driver/SMCUserClientSettings.h"

#include "SMCBridge/Common/SMCError.h"
#include "SMCBridge/Driver/AppleSMCSysfsUserClient.h"
#include "SMCBridge/Driver/FanCalibrationStore.h"
#include "SMCBridge/Driver/HwmonDevice.h"
#include "SMCBridge/Driver/HwmonSMCUserClient.h"
#include "SMCBridge/Driver/SocketSMCUserClient.h"

#include <cstdlib>

namespace tavrix {

namespace {

const char* environmentValue(std::string_view name) { return std::getenv(std::string(name).c_str()); }

const std::string noAddress;

} // namespace

SMCUserClientSettings::SMCUserClientSettings(
    Backend backend, std::string address, std::shared_ptr<SMCUserClient> client)
    : m_backend(backend)
    , m_address(std::move(address))
    , m_client(std::move(client))
    , m_stateDirectory(FanCalibrationStore::defaultDirectory)
{ }

SMCUserClientSettings SMCUserClientSettings::fromEnvironment()
{
    const char* backend = environmentValue(backendVariable);
    const char* socketPath = environmentValue(socketPathVariable);
    const std::string_view choice = backend == nullptr ? std::string_view() : std::string_view(backend);
    // The machine is looked at only when the choice is left to it.
    const bool automatic = choice.empty() || choice == "auto";
    const bool appleSMC = automatic && AppleSMCSysfsUserClient::deviceExists(defaultSysfsRoot);
    const bool hwmon = automatic && !appleSMC && HwmonDevice::find(defaultSysfsRoot, {}).has_value();
    SMCUserClientSettings settings = fromEnvironmentValues(backend, socketPath, appleSMC, hwmon);
    if (const char* state = environmentValue(stateDirectoryVariable); state != nullptr && *state != '\0')
        settings.m_stateDirectory = state;
    return settings;
}

SMCUserClientSettings SMCUserClientSettings::fromEnvironmentValues(
    const char* backend, const char* socketPath, bool appleSMCPresent, bool hwmonPresent)
{
    const std::string_view choice = backend == nullptr ? std::string_view() : std::string_view(backend);
    const bool socketNamed = socketPath != nullptr && *socketPath != '\0';
    constexpr std::string_view appleSMCPrefix = "applesmc:";
    constexpr std::string_view hwmonPrefix = "hwmon:";

    if (choice == "simulator")
        return fromEnvironmentValue(socketPath);
    if (choice == "applesmc")
        return appleSMC(std::string(defaultSysfsRoot));
    if (choice.size() > appleSMCPrefix.size() && choice.starts_with(appleSMCPrefix))
        return appleSMC(std::string(choice.substr(appleSMCPrefix.size())));
    if (choice == "hwmon")
        return hwmon(std::string(defaultSysfsRoot));
    if (choice.size() > hwmonPrefix.size() && choice.starts_with(hwmonPrefix)) {
        // hwmon:DIR or hwmon:DIR:NAME; a device's name has no colon.
        const std::string_view rest = choice.substr(hwmonPrefix.size());
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return hwmon(std::string(rest));
        if (colon != 0 && colon + 1 < rest.size())
            return hwmon(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1)));
    } else if (choice.empty() || choice == "auto") {
        // A socket named on purpose means the simulator, even on a Mac: the
        // demo and the tests must never reach the machine's own fans.
        if (!socketNamed && appleSMCPresent)
            return appleSMC(std::string(defaultSysfsRoot));
        if (!socketNamed && hwmonPresent)
            return hwmon(std::string(defaultSysfsRoot));
        SMCUserClientSettings settings = fromEnvironmentValue(socketPath);
        settings.m_nothingFound = !socketNamed;
        return settings;
    }
    return {Backend::none,
        std::string(backendVariable) + "=" + std::string(choice) + " is not " + std::string(backendForms), nullptr};
}

SMCUserClientSettings SMCUserClientSettings::fromEnvironmentValue(const char* socketPath)
{
    if (socketPath == nullptr || *socketPath == '\0')
        return unixSocket(std::string(defaultSocketPath));
    return unixSocket(socketPath);
}

SMCUserClientSettings SMCUserClientSettings::unixSocket(std::string path)
{
    return {Backend::simulator, std::move(path), nullptr};
}

SMCUserClientSettings SMCUserClientSettings::appleSMC(std::string sysfsRoot)
{
    return {Backend::appleSMC, std::move(sysfsRoot), nullptr};
}

SMCUserClientSettings SMCUserClientSettings::hwmon(std::string sysfsRoot, std::string deviceName)
{
    SMCUserClientSettings settings{Backend::hwmon, std::move(sysfsRoot), nullptr};
    settings.m_deviceName = std::move(deviceName);
    return settings;
}

SMCUserClientSettings SMCUserClientSettings::userClient(std::shared_ptr<SMCUserClient> client)
{
    return {Backend::userClient, std::string(), std::move(client)};
}

SMCUserClientSettings SMCUserClientSettings::withStateDirectory(std::string directory) const
{
    SMCUserClientSettings settings = *this;
    settings.m_stateDirectory = std::move(directory);
    return settings;
}

const std::string& SMCUserClientSettings::socketPath() const noexcept
{
    return m_backend == Backend::simulator ? m_address : noAddress;
}

const std::string& SMCUserClientSettings::sysfsRoot() const noexcept
{
    return m_backend == Backend::appleSMC || m_backend == Backend::hwmon ? m_address : noAddress;
}

std::string SMCUserClientSettings::description() const
{
    switch (m_backend) {
    case Backend::simulator:
        return "simulator (" + m_address + ")";
    case Backend::appleSMC:
        return "applesmc (" + AppleSMCSysfsUserClient::deviceDirectory(m_address) + ")";
    case Backend::hwmon:
        if (m_deviceName.empty())
            return "hwmon (" + m_address + ")";
        return "hwmon (" + m_address + ", device " + m_deviceName + ")";
    case Backend::userClient:
        return "user client";
    case Backend::none:
        break;
    }
    return "none (" + m_address + ")";
}

std::string SMCUserClientSettings::unavailableReason() const
{
    if (m_backend == Backend::none)
        return m_address + ".";
    if (m_nothingFound)
        return std::string(SMCError::noFanControllerMessage);
    return {};
}

std::vector<std::string> SMCUserClientSettings::hardwareNotes() const
{
    if (m_backend != Backend::hwmon)
        return {};
    const auto client = std::static_pointer_cast<HwmonSMCUserClient>(makeUserClient());
    auto handle = client->openService(SMCUserClient::smcServiceClass);
    if (!handle)
        return {};
    client->closeService(*handle);
    return client->controlNotes();
}

std::shared_ptr<SMCUserClient> SMCUserClientSettings::makeUserClient() const
{
    switch (m_backend) {
    case Backend::simulator:
        return std::make_shared<SocketSMCUserClient>(m_address);
    case Backend::appleSMC:
        return std::make_shared<AppleSMCSysfsUserClient>(m_address);
    case Backend::hwmon:
        return std::make_shared<HwmonSMCUserClient>(HwmonSMCUserClient::Options{.sysfsRoot = m_address,
            .deviceName = m_deviceName,
            .stateDirectory = m_stateDirectory,
            .files = nullptr,
            .clock = {}});
    case Backend::userClient:
        return m_client;
    case Backend::none:
        break;
    }
    return nullptr;
}

} // namespace tavrix
