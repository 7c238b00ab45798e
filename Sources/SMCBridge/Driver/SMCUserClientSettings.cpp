#include "SMCBridge/Driver/SMCUserClientSettings.h"

#include "SMCBridge/Driver/AppleSMCSysfsUserClient.h"
#include "SMCBridge/Driver/SocketSMCUserClient.h"

#include <cstdlib>

namespace tavrix {

namespace {

const char* environmentValue(std::string_view name) { return std::getenv(std::string(name).c_str()); }

const std::string noAddress;

} // namespace

SMCUserClientSettings SMCUserClientSettings::fromEnvironment()
{
    return fromEnvironmentValues(environmentValue(backendVariable), environmentValue(socketPathVariable),
        AppleSMCSysfsUserClient::deviceExists(defaultSysfsRoot));
}

SMCUserClientSettings SMCUserClientSettings::fromEnvironmentValues(
    const char* backend, const char* socketPath, bool appleSMCPresent)
{
    const std::string_view choice = backend == nullptr ? std::string_view() : std::string_view(backend);
    const bool socketNamed = socketPath != nullptr && *socketPath != '\0';
    constexpr std::string_view appleSMCPrefix = "applesmc:";

    if (choice == "simulator")
        return fromEnvironmentValue(socketPath);
    if (choice == "applesmc")
        return appleSMC(std::string(defaultSysfsRoot));
    if (choice.size() > appleSMCPrefix.size() && choice.substr(0, appleSMCPrefix.size()) == appleSMCPrefix)
        return appleSMC(std::string(choice.substr(appleSMCPrefix.size())));
    if (choice.empty() || choice == "auto") {
        // A socket named on purpose means the simulator, even on a Mac: the
        // demo and the tests must never reach the machine's own fans.
        if (!socketNamed && appleSMCPresent)
            return appleSMC(std::string(defaultSysfsRoot));
        return fromEnvironmentValue(socketPath);
    }
    return {Backend::none,
        std::string(backendVariable) + "=" + std::string(choice) + " is not simulator, applesmc, applesmc:DIR or auto",
        nullptr};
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

SMCUserClientSettings SMCUserClientSettings::userClient(std::shared_ptr<SMCUserClient> client)
{
    return {Backend::userClient, std::string(), std::move(client)};
}

const std::string& SMCUserClientSettings::socketPath() const noexcept
{
    return m_backend == Backend::simulator ? m_address : noAddress;
}

const std::string& SMCUserClientSettings::sysfsRoot() const noexcept
{
    return m_backend == Backend::appleSMC ? m_address : noAddress;
}

std::string SMCUserClientSettings::description() const
{
    switch (m_backend) {
    case Backend::simulator:
        return "simulator (" + m_address + ")";
    case Backend::appleSMC:
        return "applesmc (" + AppleSMCSysfsUserClient::deviceDirectory(m_address) + ")";
    case Backend::userClient:
        return "user client";
    case Backend::none:
        break;
    }
    return "none (" + m_address + ")";
}

std::shared_ptr<SMCUserClient> SMCUserClientSettings::makeUserClient() const
{
    switch (m_backend) {
    case Backend::simulator:
        return std::make_shared<SocketSMCUserClient>(m_address);
    case Backend::appleSMC:
        return std::make_shared<AppleSMCSysfsUserClient>(m_address);
    case Backend::userClient:
        return m_client;
    case Backend::none:
        break;
    }
    return nullptr;
}

} // namespace tavrix
