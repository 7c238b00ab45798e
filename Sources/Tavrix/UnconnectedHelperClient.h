#pragma once

#include "Tavrix/HelperCommandClient.h"
#include "Tavrix/HelperRegistration.h"

#include <memory>

namespace tavrix {

/// A helper client without a connection to the helper: registration goes to
/// the service manager, and every command fails as when no connection can be
/// made ("Could not connect to TavrixHelper."). The application runs on it
/// until the bus client to the helper is built in.
class UnconnectedHelperClient final : public HelperCommandClient {
    Q_OBJECT

public:
    static constexpr const char* noConnectionMessage = "Could not connect to TavrixHelper.";

    explicit UnconnectedHelperClient(std::shared_ptr<HelperRegistration> registration, QObject* parent = nullptr);

    HelperRegistrationState registrationState() const override;
    Result<void, RegistrationError> registerHelper() override;
    void startHeartbeat() override {}
    void stopHeartbeat() override {}
    void ensureHelperMatchesAppVersion(std::function<void(HelperRegistrationState)> completion) override;
    void applyFanTarget(std::int64_t fanIndex, double rpm, std::optional<double> acousticCeiling,
                        std::function<void()> onSuccess, std::function<void(const QString&)> onError) override;
    void restoreAutomaticControl() override {}
    void restoreAutomaticControlSynchronously() override {}
    void runReadinessSelfTest(std::function<void(ReadinessCheckResult)> completion) override;

private:
    std::shared_ptr<HelperRegistration> m_registration;
};

} // namespace tavrix
