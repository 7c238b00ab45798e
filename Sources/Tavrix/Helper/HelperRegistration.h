#pragma once

#include "SMCBridge/Common/Result.h"
#include "Tavrix/Helper/HelperRegistrationState.h"

#include <QString>

namespace tavrix {

/// Why registering or unregistering the helper failed, as the service
/// manager said it (shown after "Couldn’t enable helper: ").
struct RegistrationError {
    QString description;
    friend bool operator==(const RegistrationError&, const RegistrationError&) = default;
};

/// The service-management facility the helper is registered with. Every
/// call blocks until the service manager answers, so callers keep
/// `registerService` and `unregisterService` (which may wait for the user to
/// authenticate) off the main thread.
class HelperRegistration {
public:
    virtual ~HelperRegistration() = default;

    /// Read fresh on every call.
    virtual HelperRegistrationState status() const = 0;
    virtual Result<void, RegistrationError> registerService() = 0;
    virtual Result<void, RegistrationError> unregisterService() = 0;
    /// Allows a helper that awaits an administrator's approval to run: on
    /// Linux a masked unit is unmasked (polkit asks the user to
    /// authenticate). Blocks like `registerService`.
    virtual Result<void, RegistrationError> approveService() = 0;
};

} // namespace tavrix
