#include "Tavrix/UnconnectedHelperClient.h"

#include <utility>

namespace tavrix {

UnconnectedHelperClient::UnconnectedHelperClient(std::shared_ptr<HelperRegistration> registration, QObject* parent)
    : HelperCommandClient(parent), m_registration(std::move(registration))
{
}

HelperRegistrationState UnconnectedHelperClient::registrationState() const
{
    return m_registration->status();
}

Result<void, RegistrationError> UnconnectedHelperClient::registerHelper()
{
    return m_registration->registerService();
}

void UnconnectedHelperClient::ensureHelperMatchesAppVersion(std::function<void(HelperRegistrationState)> completion)
{
    if (completion)
        completion(registrationState());
}

void UnconnectedHelperClient::applyFanTarget(std::int64_t, double, std::optional<double>, std::function<void()>,
                                             std::function<void(const QString&)> onError)
{
    if (onError)
        onError(QString::fromUtf8(noConnectionMessage));
}

void UnconnectedHelperClient::runReadinessSelfTest(std::function<void(ReadinessCheckResult)> completion)
{
    ReadinessCheckResult result;
    result.message = noConnectionMessage;
    if (completion)
        completion(result);
}

} // namespace tavrix
