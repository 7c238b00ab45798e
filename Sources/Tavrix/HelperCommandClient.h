#pragma once

#include "SMCBridge/ReadinessCheckResult.h"
#include "SMCBridge/Result.h"
#include "Tavrix/HelperRegistration.h"
#include "Tavrix/HelperRegistrationState.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tavrix {

/// The application's gateway to the privileged helper, as the control loop
/// sees it: registration, the heartbeat, the once-per-process version check
/// and the commands. The helper client implements it over the bus; tests
/// use fakes.
///
/// Every operation may be called from any thread. Callbacks are delivered on
/// the thread that made the call (which has an event loop), so a caller on
/// the main thread gets them there. The texts handed to `onError` and inside
/// a failed self-test's result are shown to the user as they are: "Could not
/// connect to TavrixHelper.", "Helper connection error: …", "Helper
/// unreachable: …", or the helper's own message.
class HelperCommandClient : public QObject {
    Q_OBJECT

public:
    using SuccessCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const QString& message)>;
    using StateCallback = std::function<void(HelperRegistrationState)>;
    using ReadinessCallback = std::function<void(const ReadinessCheckResult&)>;

    using QObject::QObject;

    /// Read fresh from the service manager on every call (it may block
    /// briefly).
    virtual HelperRegistrationState registrationState() const = 0;
    /// Registers the helper; blocks until the service manager (and any
    /// authentication prompt) has answered.
    virtual Result<void, RegistrationError> registerHelper() = 0;

    /// Starts the heartbeat unless it runs already.
    virtual void startHeartbeat() = 0;
    virtual void stopHeartbeat() = 0;
    /// Checks once per process that the running helper has the application's
    /// version and replaces it when not; `completion` is called exactly once
    /// with the registration state that results.
    virtual void ensureHelperMatchesAppVersion(StateCallback completion) = 0;

    /// At most one of the callbacks is called; a refusal without a message
    /// calls neither.
    virtual void applyFanTarget(int fanIndex, double rpm, std::optional<double> acousticCeiling, SuccessCallback onSuccess,
                                ErrorCallback onError) = 0;
    /// Fire and forget.
    virtual void restoreAutomaticControl() = 0;
    /// Returns once the helper has answered, the connection has failed or a
    /// few seconds have passed; meant for the moment of quitting.
    virtual void restoreAutomaticControlSynchronously() = 0;
    /// `completion` is called exactly once.
    virtual void runReadinessSelfTest(ReadinessCallback completion) = 0;

Q_SIGNALS:
    /// The connection to the helper came or went, or the registration may
    /// have changed; observers read `registrationState()` again.
    void statusChanged();
};

} // namespace tavrix
