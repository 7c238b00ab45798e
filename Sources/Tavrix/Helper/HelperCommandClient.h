#pragma once

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "Tavrix/Helper/FanCalibrationStatus.h"
#include "Tavrix/Helper/HelperRegistration.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tavrix {

/// What the control loop needs of the helper: registration, heartbeat, the
/// version check and the command wrappers. `HelperClient` is the real one;
/// tests of the control loop use fakes.
///
/// Every operation may be called from any thread. Completions and callbacks
/// run on the thread that made the call (through its event loop), or at once
/// when the answer is known at once, so a caller on the main thread gets
/// them on the main thread.
class HelperCommandClient : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~HelperCommandClient() override = default;

    /// Read fresh from the service manager on every call.
    virtual HelperRegistrationState registrationState() const = 0;
    virtual Result<void, RegistrationError> registerHelper() = 0;

    virtual void startHeartbeat() = 0;
    virtual void stopHeartbeat() = 0;

    /// `completion` is called exactly once, with the registration state once
    /// a stale helper has been replaced. Only the first call per process
    /// checks the helper's version.
    virtual void ensureHelperMatchesAppVersion(std::function<void(HelperRegistrationState)> completion) = 0;

    /// At most one callback is called: `onError` with "Helper connection
    /// error: …", "Could not connect to TavrixHelper." or the helper's own
    /// message; neither for a failure the helper gives no message for.
    virtual void applyFanTarget(std::int64_t fanIndex, double rpm, std::optional<double> acousticCeiling,
        std::function<void()> onSuccess, std::function<void(const QString&)> onError) = 0;
    /// Fire and forget.
    virtual void restoreAutomaticControl() = 0;
    /// Blocks until the helper answered, the connection failed or a few
    /// seconds passed.
    virtual void restoreAutomaticControlSynchronously() = 0;
    /// `completion` is called exactly once; failures carry "Helper
    /// unreachable: …" or "Could not connect to TavrixHelper.".
    virtual void runReadinessSelfTest(std::function<void(ReadinessCheckResult)> completion) = 0;

    /// Starts the helper's fan calibration; `completion` is called exactly
    /// once, with nothing when it started or why not. Without an
    /// implementation: "Could not connect to TavrixHelper.".
    virtual void startFanCalibration(std::function<void(std::optional<QString> refusal)> completion)
    {
        completion(QStringLiteral("Could not connect to TavrixHelper."));
    }
    /// The calibration's state; `completion` is called exactly once.
    /// Without an implementation: "Could not connect to TavrixHelper.".
    virtual void queryFanCalibration(std::function<void(Result<FanCalibrationStatus, QString>)> completion)
    {
        completion(QStringLiteral("Could not connect to TavrixHelper."));
    }

Q_SIGNALS:
    /// A connection to the helper was made (true) or dropped (false).
    void connectionChanged(bool connected);
};

} // namespace tavrix
