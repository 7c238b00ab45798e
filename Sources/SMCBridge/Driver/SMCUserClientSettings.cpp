#include "SMCBridge/Driver/SMCUserClientSettings.h"

#include "SMCBridge/Driver/SocketSMCUserClient.h"

#include <cstdlib>

namespace tavrix {

SMCUserClientSettings SMCUserClientSettings::fromEnvironment()
{
    return fromEnvironmentValue(std::getenv(std::string(socketPathVariable).c_str()));
}

SMCUserClientSettings SMCUserClientSettings::fromEnvironmentValue(const char* value)
{
    if (value == nullptr || *value == '\0')
        return unixSocket(std::string(defaultSocketPath));
    return unixSocket(value);
}

SMCUserClientSettings SMCUserClientSettings::unixSocket(std::string path) { return {std::move(path), nullptr}; }

SMCUserClientSettings SMCUserClientSettings::userClient(std::shared_ptr<SMCUserClient> client)
{
    return {std::string(), std::move(client)};
}

std::shared_ptr<SMCUserClient> SMCUserClientSettings::makeUserClient() const
{
    if (m_client)
        return m_client;
    return std::make_shared<SocketSMCUserClient>(m_socketPath);
}

} // namespace tavrix
