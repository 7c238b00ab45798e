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
    /// Opens the desktop's place where the user allows the helper to run;
    /// false when there is none.
    virtual bool openServiceSettings() const = 0;
};

} // namespace tavrix
