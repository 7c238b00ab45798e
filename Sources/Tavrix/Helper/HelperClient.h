#pragma once

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Telemetry/ReadinessCheckResult.h"
#include "Tavrix/Helper/HelperCommandClient.h"
#include "Tavrix/Helper/HelperRegistration.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QThread;
class QTimer;

namespace tavrix {

class SdBusConnection;

/// The application's one gateway to TavrixHelper over its D-Bus interface
/// (app.tavrix.Helper1 at /app/tavrix/helper, name app.tavrix.helper).
///
/// - The connection is a private connection to the bus (the system bus,
///   `systemBusAddress()`, in the application), made on demand and dropped
///   on every failure and whenever the helper's name loses its owner, so
///   the next command starts clean (and the bus starts the helper again on
///   demand).
/// - The heartbeat runs on a thread of its own ("app.tavrix.mac.heartbeat"):
///   a ping 1 s after the start, then every 4 s, sent and answered on that
///   thread, which sleeps between pings.
/// - Once per process it checks that the running helper has the
///   application's version and replaces a stale one.
/// - Every command wrapper reports with the texts the interface shows.
///
/// The traffic of every tick goes over sd-bus, each thread with a
/// connection of its own driven by its event loop, with no other thread in
/// between (QtDBus would hand each message to its bus thread and back):
/// fan targets, restores and the self-test are sent from the thread that
/// asks (it must run an event loop) and answered there, in the order they
/// were sent; pings go on the heartbeat thread. Those sd-bus connections
/// belong to the client's connection: made on a thread's first call,
/// closed when it is dropped. The version check and the upgrade go over
/// the sd-bus connection of the client's own reply thread, and their
/// completions are handed to the thread that made the call. (The QtDBus
/// connection only watches the helper's name: in the installed
/// application every connection that calls the helper is connected by
/// `HelperConnectionBroker`, which QtDBus cannot take.) A call still
/// waiting when its connection is dropped ends at once as a connection
/// failure. Nothing here is retried: the control loop's next tick sends
/// fresh commands.
class HelperClient final : public HelperCommandClient {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds firstHeartbeat{1000};
        std::chrono::milliseconds heartbeatInterval{4000};
        /// Before probing a helper that was asked to terminate for an upgrade.
        std::chrono::milliseconds upgradeProbeDelay{350};
        /// Between unregistering and registering the helper again.
        std::chrono::milliseconds reregistrationPause{250};
        /// How long the synchronous restore at quit waits for the helper.
        std::chrono::milliseconds synchronousRestoreTimeout{3000};
        /// How long the self-test (about 10 s in the helper) may take.
        std::chrono::milliseconds selfTestTimeout{30'000};
    };

    static constexpr const char* connectionErrorPrefix = "Helper connection error: ";
    static constexpr const char* unreachablePrefix = "Helper unreachable: ";
    static constexpr const char* couldNotConnectMessage = "Could not connect to TavrixHelper.";

    /// `busAddress`: the D-Bus address of the bus the helper is on.
    HelperClient(QString busAddress, std::shared_ptr<HelperRegistration> registration, Timing timing);
    HelperClient(QString busAddress, std::shared_ptr<HelperRegistration> registration);
    ~HelperClient() override;
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    /// Read fresh from the service manager on every call.
    HelperRegistrationState registrationState() const override;
    Result<void, RegistrationError> registerHelper() override;

    void startHeartbeat() override TAVRIX_EXCLUDES(m_lock);
    void stopHeartbeat() override TAVRIX_EXCLUDES(m_lock);

    /// Calls `completion` exactly once with the registration state, after
    /// replacing the running helper if its version is not the application's.
    /// Only the first call in a process checks; later ones complete at once.
    void ensureHelperMatchesAppVersion(std::function<void(HelperRegistrationState)> completion) override
        TAVRIX_EXCLUDES(m_lock);

    /// At most one of the callbacks is called. A failure the helper gives no
    /// message for calls neither.
    void applyFanTarget(std::int64_t fanIndex, double rpm, std::optional<double> acousticCeiling,
        std::function<void()> onSuccess, std::function<void(const QString&)> onError) override;
    /// Fire and forget.
    void restoreAutomaticControl() override;
    /// Returns once the helper answered, the connection failed, or the
    /// bounded wait ran out; drops the connection in every case.
    void restoreAutomaticControlSynchronously() override TAVRIX_EXCLUDES(m_lock);
    /// `completion` is called exactly once.
    void runReadinessSelfTest(std::function<void(ReadinessCheckResult)> completion) override;
    void startFanCalibration(std::function<void(std::optional<QString> refusal)> completion) override;
    void queryFanCalibration(std::function<void(Result<FanCalibrationStatus, QString>)> completion) override;

    /// Whether a connection is held now (for tests and diagnostics).
    bool hasConnection() const TAVRIX_EXCLUDES(m_lock);

private:
    struct Connection {
        QString name;
        std::uint64_t generation = 0;
    };
    using VersionCompletion = std::function<void(HelperRegistrationState)>;

    std::optional<Connection> existingOrNewConnectionLocked() TAVRIX_REQUIRES(m_lock);
    std::optional<Connection> connection() TAVRIX_EXCLUDES(m_lock);
    /// Drops the connection; the calls still waiting on it are abandoned
    /// with `reason` (that the connection was closed, or that the helper
    /// left).
    void dropConnection() TAVRIX_EXCLUDES(m_lock);
    void dropConnection(const QString& reason) TAVRIX_EXCLUDES(m_lock);
    /// Only while `generation` is the current connection.
    void dropConnection(std::uint64_t generation) TAVRIX_EXCLUDES(m_lock);
    void dropConnection(std::uint64_t generation, const QString& reason) TAVRIX_EXCLUDES(m_lock);
    /// Watches the helper's name for the connection, in force at the bus
    /// when it returns.
    void watchHelperName(const Connection& connection);
    void stopThread(QThread& thread, QObject* context);

    /// Runs `job` on the reply thread.
    void onReplyThread(std::function<void()> job);
    struct ChannelHere;
    /// This thread's sd-bus connection for the connection of `generation`,
    /// made on first use; null when it cannot be made or that connection
    /// is gone.
    SdBusConnection* channelHere(std::uint64_t generation) TAVRIX_EXCLUDES(m_lock);
    /// Deletes this thread's sd-bus connections; the calls still waiting on
    /// them end as connection failures answered through `answerContext`'s
    /// loop, or without an answer when it is null.
    void deleteChannelsHere(QObject* answerContext) TAVRIX_EXCLUDES(m_lock);
    void pingHeartbeat();
    /// Sends `method` (no arguments) over this thread's sd-bus connection;
    /// a failed answer drops the connection, any other is not read.
    void sendDroppingOnFailure(const char* method) TAVRIX_EXCLUDES(m_lock);
    /// Calls `method` (no arguments) over this thread's sd-bus connection
    /// and completes with what `parse` reads from the answer, or with what
    /// `failure` makes of the failure's text (the reply's error after
    /// `errorPrefix`); a failed answer drops the connection. A zero
    /// `timeout` is sd-bus's own.
    template <typename Parse, typename Completion, typename Failure>
    void callReadingAnswer(const char* method, Parse parse, Completion completion, Failure failure,
        const char* errorPrefix, std::chrono::milliseconds timeout = std::chrono::milliseconds{0})
        TAVRIX_EXCLUDES(m_lock);
    void probeVersion(VersionCompletion completion, bool afterUpgrade);
    void upgradeStaleHelper(VersionCompletion completion);
    void reregisterHelperAfterStaleBinary(VersionCompletion completion) TAVRIX_EXCLUDES(m_lock);

    QString m_busAddress;
    std::shared_ptr<HelperRegistration> m_registration;
    Timing m_timing;

    mutable Mutex m_lock;
    std::optional<Connection> m_connection TAVRIX_GUARDED_BY(m_lock);
    std::uint64_t m_nextGeneration TAVRIX_GUARDED_BY(m_lock) = 1;
    bool m_heartbeatRunning TAVRIX_GUARDED_BY(m_lock) = false;
    bool m_hasAttemptedHelperUpgrade TAVRIX_GUARDED_BY(m_lock) = false;
    bool m_isReregistering TAVRIX_GUARDED_BY(m_lock) = false;
    // Every thread's sd-bus connection until it is deleted, dropped ones
    // until they have closed on their thread.
    std::vector<ChannelHere> m_channels TAVRIX_GUARDED_BY(m_lock);

    // Threads last: they stop (in the destructor) before anything above goes.
    std::unique_ptr<QThread> m_replyThread;
    QObject* m_replyContext = nullptr;
    std::map<std::uint64_t, QObject*> m_nameWatchers; // touched only on the reply thread
    std::unique_ptr<QThread> m_heartbeatThread;
    QObject* m_heartbeatContext = nullptr;
    QTimer* m_heartbeatTimer = nullptr; // touched only on the heartbeat thread
    std::unique_ptr<QThread> m_workerThread;
    QObject* m_workerContext = nullptr;
};

} // namespace tavrix
