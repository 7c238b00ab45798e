// One file for the helper client, long as it is: the private connections
// (QtDBus, and sd-bus for each tick's traffic), the heartbeat thread, the
// version check and every command wrapper share the one lock and the
// connection's life cycle (made on first use, dropped and remade when the
// helper goes), which is clearest read in one place.
#include "Tavrix/Helper/HelperClient.h"

#include "SMCBridge/Common/TavrixConstants.h"
#include "SMCBridge/Protocol/TavrixHelperProtocol.h"

#include "Tavrix/Platform/SdBusConnection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QThread>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrix {

namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const QString helperService = fromView(TavrixHelperProtocol::busName);
const QString helperPath = fromView(TavrixHelperProtocol::objectPath);
const QString helperInterface = fromView(TavrixHelperProtocol::interfaceName);
const std::string helperServiceName{TavrixHelperProtocol::busName};
const std::string helperPathName{TavrixHelperProtocol::objectPath};
const std::string helperInterfaceName{TavrixHelperProtocol::interfaceName};

// The same call over this thread's sd-bus connection; `handler` runs here.
// A zero `timeout` is sd-bus's own.
void callHelper(SdBusConnection& bus, const char* method, const SdBusConnection::Arguments& arguments,
    SdBusConnection::AnswerHandler handler, std::chrono::milliseconds timeout = std::chrono::milliseconds{0})
{
    bus.callMethod(helperServiceName.c_str(), helperPathName.c_str(), helperInterfaceName.c_str(), method, arguments,
        timeout, std::move(handler));
}

QString describe(const QString& name, const QString& message) { return message.isEmpty() ? name : message; }
// A reply whose signature does not start with `expected` is an error, with
// the text QtDBus gives it for a typed reply.
std::optional<QString> signatureMismatch(sd_bus_message* reply, std::string_view expected)
{
    const char* signature = sd_bus_message_get_signature(reply, 1);
    const std::string_view got = signature == nullptr ? std::string_view() : std::string_view(signature);
    if (got.substr(0, expected.size()) == expected)
        return std::nullopt;
    return QStringLiteral("Unexpected reply signature: got \"%1\", expected \"%2\"")
        .arg(fromView(got), fromView(expected));
}

// What RunReadinessSelfTest ("bxbbbs") answered, or the error as text.
Result<ReadinessCheckResult, QString> selfTestReply(const SdBusConnection::Answer& answer)
{
    if (answer.isError())
        return describe(answer.errorName, answer.errorMessage);
    if (auto mismatch = signatureMismatch(answer.reply, "bxbbbs"))
        return *mismatch;
    int passed = 0;
    std::int64_t fanCount = 0;
    int isFanless = 0;
    int unlockVerified = 0;
    int restoreVerified = 0;
    const char* message = nullptr;
    if (const int r = sd_bus_message_read(
            answer.reply, "bxbbbs", &passed, &fanCount, &isFanless, &unlockVerified, &restoreVerified, &message);
        r < 0)
        return QString::fromUtf8(std::strerror(-r));
    ReadinessCheckResult result;
    result.passed = passed != 0;
    result.fanCount = static_cast<int>(fanCount);
    result.isFanless = isFanless != 0;
    result.diagnosticUnlockVerified = unlockVerified != 0;
    result.autoRestoreVerified = restoreVerified != 0;
    result.message = message;
    return result;
}

// What ApplyFanTarget ("bdas") answered: whether the target was applied and
// the helper's first message, if it gave one.
struct FanTargetReply {
    bool applied = false;
    std::optional<QString> message;
};

// The reply read as QtDBus read it for a typed reply: an error reply, or one
// whose signature does not start with the expected one, is an error with
// QtDBus's texts.
Result<FanTargetReply, QString> fanTargetReply(const SdBusConnection::Answer& answer)
{
    if (answer.isError())
        return describe(answer.errorName, answer.errorMessage);
    if (auto mismatch = signatureMismatch(answer.reply, "bdas"))
        return *mismatch;
    int applied = 0;
    double rpm = 0;
    const char* first = nullptr;
    int r = sd_bus_message_read(answer.reply, "bd", &applied, &rpm);
    if (r >= 0)
        r = sd_bus_message_enter_container(answer.reply, 'a', "s");
    if (r >= 0)
        r = sd_bus_message_read(answer.reply, "s", &first); // 0 at the end of an empty list
    if (r < 0)
        return QString::fromUtf8(std::strerror(-r));
    FanTargetReply reply;
    reply.applied = applied != 0;
    if (r > 0)
        reply.message = QString::fromUtf8(first);
    return reply;
}

// What StartFanCalibration ("bas") answered: nothing when it started, else
// the helper's reason.
Result<std::optional<QString>, QString> calibrationStartReply(const SdBusConnection::Answer& answer)
{
    if (answer.isError())
        return describe(answer.errorName, answer.errorMessage);
    if (auto mismatch = signatureMismatch(answer.reply, "bas"))
        return *mismatch;
    int started = 0;
    const char* first = nullptr;
    int r = sd_bus_message_read(answer.reply, "b", &started);
    if (r >= 0)
        r = sd_bus_message_enter_container(answer.reply, 'a', "s");
    if (r >= 0)
        r = sd_bus_message_read(answer.reply, "s", &first);
    if (r < 0)
        return QString::fromUtf8(std::strerror(-r));
    if (started != 0)
        return std::optional<QString>();
    return std::optional<QString>(r > 0 ? QString::fromUtf8(first) : QStringLiteral("The calibration did not start."));
}

// What QueryFanCalibration ("sdss") answered.
Result<FanCalibrationStatus, QString> calibrationStatusReply(const SdBusConnection::Answer& answer)
{
    if (answer.isError())
        return describe(answer.errorName, answer.errorMessage);
    if (auto mismatch = signatureMismatch(answer.reply, "sdss"))
        return *mismatch;
    const char* state = nullptr;
    double fraction = 0;
    const char* line = nullptr;
    const char* message = nullptr;
    if (const int r = sd_bus_message_read(answer.reply, "sdss", &state, &fraction, &line, &message); r < 0)
        return QString::fromUtf8(std::strerror(-r));
    const auto known = FanCalibrationStatus::stateNamed(state);
    if (!known)
        return QStringLiteral("Unknown calibration state \"%1\"").arg(QString::fromUtf8(state));
    return FanCalibrationStatus{*known, fraction, QString::fromUtf8(line), QString::fromUtf8(message)};
}

bool versionMatches(const QString& heartbeatReply)
{
    const auto version = TavrixConstants::parseHelperVersion(heartbeatReply.toStdString());
    return version && *version == TavrixConstants::helperBuildVersion;
}

ReadinessCheckResult unreachable(QString message)
{
    ReadinessCheckResult result;
    result.message = message.toStdString();
    return result;
}

// A failure's text as the calibration commands complete with it.
QString textAsItIs(QString text) { return text; }

// The description of a call whose connection was dropped before the answer.
const QString droppedBeforeAnswer = QStringLiteral("the connection was closed before TavrixHelper answered");
// The same when the drop came from the helper leaving the bus.
const QString helperLeftBeforeAnswer = QStringLiteral("TavrixHelper left the bus before it answered");
// How long a new connection waits for the bus to take its name watch.
constexpr std::chrono::milliseconds matchRuleTimeout{5000};

// Each calling thread's anchor for handing completions back to it; made on
// first use in that thread and kept for its lifetime. A thread without an
// event loop never runs what is handed to it.
QObject* callerAnchor()
{
    static thread_local QObject* anchor = new QObject;
    return anchor;
}

// `callback`, made to run on the calling thread whichever thread calls it.
template <class... Args>
std::function<void(Args...)> onCallerThread(std::function<void(Args...)> callback)
{
    if (!callback)
        return {};
    QObject* anchor = callerAnchor();
    return [anchor, callback = std::move(callback)](Args... args) {
        QMetaObject::invokeMethod(
            anchor, [callback, args...] { callback(args...); }, Qt::QueuedConnection);
    };
}

std::unique_ptr<QThread> startedThread(const char* name, QObject*& context)
{
    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QString::fromLatin1(name));
    context = new QObject;
    context->moveToThread(thread.get());
    thread->start();
    return thread;
}

} // namespace

// One thread's sd-bus connection, listed under the client's connection it
// belongs to. Only its thread uses or deletes `bus`, and only after taking
// the entry off the list, so the bus of a listed entry is alive.
struct HelperClient::ChannelHere {
    QThread* thread = nullptr;
    std::uint64_t generation = 0;
    SdBusConnection* bus = nullptr;
    bool closing = false; // its connection was dropped; the close is on its way
};

HelperClient::HelperClient(QString busAddress, std::shared_ptr<HelperRegistration> registration)
    : HelperClient(std::move(busAddress), std::move(registration), Timing{})
{ }

HelperClient::HelperClient(QString busAddress, std::shared_ptr<HelperRegistration> registration, Timing timing)
    : m_busAddress(std::move(busAddress))
    , m_registration(std::move(registration))
    , m_timing(timing)
{
    m_replyThread = startedThread("app.tavrix.mac.helper-replies", m_replyContext);
    m_heartbeatThread = startedThread("app.tavrix.mac.heartbeat", m_heartbeatContext);
    m_workerThread = startedThread("app.tavrix.mac.helper-registration", m_workerContext);
}

void HelperClient::stopThread(QThread& thread, QObject* context)
{
    // Whatever lives on the thread (timers, watchers, pending replies) goes
    // on that thread, before it stops.
    QMetaObject::invokeMethod(
        context, [context] { qDeleteAll(context->children()); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete context;
}

HelperClient::~HelperClient()
{
    stopHeartbeat();
    // Pings still out go without an answer, with their connection, on
    // their thread and before it stops.
    QMetaObject::invokeMethod(
        m_heartbeatContext, [this] { deleteChannelsHere(nullptr); }, Qt::BlockingQueuedConnection);
    stopThread(*m_heartbeatThread, m_heartbeatContext);
    // So does the version check's, on the reply thread.
    QMetaObject::invokeMethod(
        m_replyContext, [this] { deleteChannelsHere(nullptr); }, Qt::BlockingQueuedConnection);
    // A re-registration in progress finishes first.
    stopThread(*m_workerThread, m_workerContext);
    // Calls still out on this thread end as connection failures, answered
    // from this thread's loop once the client is gone. Another thread's
    // connection goes when that thread gets to it.
    deleteChannelsHere(callerAnchor());
    std::vector<ChannelHere> others;
    {
        MutexLock lock(m_lock);
        others = std::exchange(m_channels, {});
    }
    for (const ChannelHere& entry : others)
        entry.bus->deleteLater();
    dropConnection();
    stopThread(*m_replyThread, m_replyContext);
}

HelperRegistrationState HelperClient::registrationState() const { return m_registration->status(); }

Result<void, RegistrationError> HelperClient::registerHelper() { return m_registration->registerService(); }

std::optional<HelperClient::Connection> HelperClient::existingOrNewConnectionLocked()
{
    if (m_connection)
        return m_connection;
    static std::atomic<unsigned> counter{0};
    const QString name = QStringLiteral("app.tavrix.mac.helper-connection-%1").arg(counter++);
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    m_connection = Connection{name, m_nextGeneration++};
    return m_connection;
}

std::optional<HelperClient::Connection> HelperClient::connection()
{
    std::optional<Connection> connection;
    bool isNew = false;
    {
        MutexLock lock(m_lock);
        isNew = !m_connection;
        connection = existingOrNewConnectionLocked();
    }
    if (connection && isNew) {
        watchHelperName(*connection);
        Q_EMIT connectionChanged(true);
    }
    return connection;
}

void HelperClient::watchHelperName(const Connection& connection)
{
    // The watcher is made, and its match rule is in force at the bus, before
    // the connection carries a call: a helper that leaves after answering
    // one is always seen leaving. Made later, the rule could reach the bus
    // after the helper had gone, and the connection would be kept.
    const auto watch = [this, connection] {
        auto* watcher = new QDBusServiceWatcher(
            helperService, QDBusConnection(connection.name), QDBusServiceWatcher::WatchForOwnerChange, m_replyContext);
        m_nameWatchers[connection.generation] = watcher;
        const std::uint64_t generation = connection.generation;
        QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, m_replyContext,
            [this, generation](const QString&, const QString& oldOwner, const QString&) {
                // The helper this connection talked to is gone
                // (a first owner appearing is bus activation).
                if (!oldOwner.isEmpty())
                    dropConnection(generation, helperLeftBeforeAnswer);
            });
    };
    if (QThread::currentThread() == m_replyThread.get())
        watch();
    else
        QMetaObject::invokeMethod(m_replyContext, watch, Qt::BlockingQueuedConnection);
    // The watcher has sent its AddMatch on this connection; the bus answers
    // a later call on it only once it has taken the rule.
    (void)QDBusConnection(connection.name)
        .call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                  QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                  QStringLiteral("GetId")),
            QDBus::Block, static_cast<int>(matchRuleTimeout.count()));
}

void HelperClient::dropConnection() { dropConnection(droppedBeforeAnswer); }

void HelperClient::dropConnection(const QString& reason)
{
    std::optional<Connection> dropped;
    {
        MutexLock lock(m_lock);
        dropped = std::exchange(m_connection, std::nullopt);
    }
    if (!dropped)
        return;
    QDBusConnection::disconnectFromBus(dropped->name);
    Q_EMIT connectionChanged(false);
    const std::uint64_t generation = dropped->generation;
    {
        // Each sd-bus connection of the dropped one closes on its own
        // thread, ending the calls that wait on it. Posted under the lock:
        // a listed connection is alive, and a connection deleted before its
        // close runs takes the close with it.
        MutexLock lock(m_lock);
        for (ChannelHere& entry : m_channels) {
            if (entry.generation != generation || entry.closing)
                continue;
            entry.closing = true;
            SdBusConnection* bus = entry.bus;
            QMetaObject::invokeMethod(
                bus,
                [this, bus, reason] {
                    {
                        MutexLock closing(m_lock);
                        std::erase_if(m_channels, [bus](const ChannelHere& listed) { return listed.bus == bus; });
                    }
                    bus->close(reason);
                    bus->deleteLater();
                },
                Qt::QueuedConnection);
        }
    }
    onReplyThread([this, generation, reason] {
        if (const auto it = m_nameWatchers.find(generation); it != m_nameWatchers.end()) {
            it->second->deleteLater();
            m_nameWatchers.erase(it);
        }
    });
}

void HelperClient::dropConnection(std::uint64_t generation) { dropConnection(generation, droppedBeforeAnswer); }

void HelperClient::dropConnection(std::uint64_t generation, const QString& reason)
{
    {
        MutexLock lock(m_lock);
        // A failure of an older connection says nothing about the current one.
        if (!m_connection || m_connection->generation != generation)
            return;
    }
    dropConnection(reason);
}

bool HelperClient::hasConnection() const
{
    MutexLock lock(m_lock);
    return m_connection.has_value();
}

void HelperClient::onReplyThread(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_replyContext, std::move(job), Qt::QueuedConnection);
}

SdBusConnection* HelperClient::channelHere(std::uint64_t generation)
{
    QThread* const thread = QThread::currentThread();
    {
        MutexLock lock(m_lock);
        if (!m_connection || m_connection->generation != generation)
            return nullptr;
        for (const ChannelHere& entry : m_channels) {
            if (entry.generation == generation && entry.thread == thread)
                return entry.bus;
        }
    }
    SdBusConnection* bus = SdBusConnection::open(m_busAddress, nullptr);
    if (bus == nullptr)
        return nullptr;
    // A connection that fails by itself has ended its calls, each with its
    // error; the rest of the client's connection goes with it.
    QObject::connect(bus, &SdBusConnection::failed, bus, [this, generation] { dropConnection(generation); });
    {
        MutexLock lock(m_lock);
        if (m_connection && m_connection->generation == generation) {
            m_channels.push_back(ChannelHere{thread, generation, bus});
            return bus;
        }
    }
    delete bus; // dropped while it was made
    return nullptr;
}

void HelperClient::deleteChannelsHere(QObject* answerContext)
{
    QThread* const thread = QThread::currentThread();
    std::vector<SdBusConnection*> here;
    {
        MutexLock lock(m_lock);
        std::erase_if(m_channels, [&](const ChannelHere& entry) {
            if (entry.thread != thread)
                return false;
            here.push_back(entry.bus);
            return true;
        });
    }
    for (SdBusConnection* bus : here) {
        if (answerContext != nullptr)
            bus->close(droppedBeforeAnswer, answerContext);
        delete bus;
    }
}

void HelperClient::startHeartbeat()
{
    {
        MutexLock lock(m_lock);
        if (m_heartbeatRunning)
            return;
        m_heartbeatRunning = true;
    }
    QMetaObject::invokeMethod(
        m_heartbeatContext,
        [this] {
            if (m_heartbeatTimer != nullptr)
                return;
            m_heartbeatTimer = new QTimer(m_heartbeatContext);
            m_heartbeatTimer->setTimerType(Qt::PreciseTimer);
            m_heartbeatTimer->setInterval(m_timing.firstHeartbeat);
            QObject::connect(m_heartbeatTimer, &QTimer::timeout, m_heartbeatContext, [this] {
                m_heartbeatTimer->setInterval(m_timing.heartbeatInterval);
                pingHeartbeat();
            });
            m_heartbeatTimer->start();
        },
        Qt::QueuedConnection);
}

void HelperClient::stopHeartbeat()
{
    {
        MutexLock lock(m_lock);
        if (!m_heartbeatRunning)
            return;
        m_heartbeatRunning = false;
    }
    QMetaObject::invokeMethod(
        m_heartbeatContext,
        [this] {
            delete m_heartbeatTimer;
            m_heartbeatTimer = nullptr;
        },
        Qt::QueuedConnection);
}

void HelperClient::pingHeartbeat()
{
    // On the heartbeat thread, straight to the bus and back over this
    // thread's sd-bus connection: no other thread wakes for a ping.
    sendDroppingOnFailure("PingHeartbeat");
}

void HelperClient::sendDroppingOnFailure(const char* method)
{
    // Only a failed answer counts; it drops the connection, so the next
    // command starts clean.
    const auto connection = this->connection();
    if (!connection)
        return;
    const std::uint64_t generation = connection->generation;
    SdBusConnection* bus = channelHere(generation);
    if (bus == nullptr) {
        dropConnection(generation);
        return;
    }
    callHelper(*bus, method, {}, [this, generation](const SdBusConnection::Answer& answer) {
        if (answer.isError() && !answer.closed)
            dropConnection(generation);
    });
}

void HelperClient::ensureHelperMatchesAppVersion(VersionCompletion completion)
{
    bool attempted = false;
    {
        MutexLock lock(m_lock);
        attempted = std::exchange(m_hasAttemptedHelperUpgrade, true);
    }
    if (attempted || registrationState() != HelperRegistrationState::enabled) {
        completion(registrationState());
        return;
    }
    onReplyThread([this, completion = onCallerThread(std::move(completion))]() mutable {
        probeVersion(std::move(completion), false);
    });
}

void HelperClient::probeVersion(VersionCompletion completion, bool afterUpgrade)
{
    // On the reply thread, over its own sd-bus connection.
    const auto connection = this->connection();
    SdBusConnection* bus = connection ? channelHere(connection->generation) : nullptr;
    if (bus == nullptr) {
        if (connection)
            dropConnection(connection->generation);
        completion(registrationState());
        return;
    }
    const std::uint64_t generation = connection->generation;
    callHelper(*bus, "PingHeartbeat", {},
        [this, generation, afterUpgrade, completion = std::move(completion)](
            const SdBusConnection::Answer& answer) mutable {
            // The helper leaving unanswered is a failed answer; dropped on
            // purpose (the application quits), the check ends here, and
            // nothing is registered anew on its account.
            if (answer.closed && answer.errorMessage != helperLeftBeforeAnswer) {
                completion(registrationState());
                return;
            }
            if (answer.isError()) {
                dropConnection(generation);
                reregisterHelperAfterStaleBinary(std::move(completion));
                return;
            }
            int alive = 0;
            const char* version = nullptr;
            const bool readable = sd_bus_message_read(answer.reply, "bs", &alive, &version) > 0;
            if (readable && versionMatches(QString::fromUtf8(version)))
                completion(registrationState());
            else if (afterUpgrade)
                reregisterHelperAfterStaleBinary(std::move(completion));
            else
                upgradeStaleHelper(std::move(completion));
        });
}

void HelperClient::upgradeStaleHelper(VersionCompletion completion)
{
    const auto connection = this->connection();
    SdBusConnection* bus = connection ? channelHere(connection->generation) : nullptr;
    if (bus == nullptr) {
        if (connection)
            dropConnection(connection->generation);
        reregisterHelperAfterStaleBinary(std::move(completion));
        return;
    }
    const std::uint64_t generation = connection->generation;
    callHelper(*bus, "TerminateForUpgrade", {},
        [this, generation, completion = std::move(completion)](const SdBusConnection::Answer& answer) mutable {
            // Its leaving may be seen before its answer: it did what it was
            // asked. Dropped on purpose, the check ends here.
            const bool left = answer.closed && answer.errorMessage == helperLeftBeforeAnswer;
            if (answer.closed && !left) {
                completion(registrationState());
                return;
            }
            if (answer.isError() && !left) {
                dropConnection(generation);
                reregisterHelperAfterStaleBinary(std::move(completion));
                return;
            }
            // The helper exits right after its answer; give the bus a
            // moment to start the new one before asking again.
            dropConnection(generation);
            auto* pause = new QTimer(m_replyContext);
            pause->setSingleShot(true);
            QObject::connect(
                pause, &QTimer::timeout, m_replyContext, [this, pause, completion = std::move(completion)]() mutable {
                    pause->deleteLater();
                    probeVersion(std::move(completion), true);
                });
            pause->start(m_timing.upgradeProbeDelay);
        });
}

void HelperClient::reregisterHelperAfterStaleBinary(VersionCompletion completion)
{
    bool busy = false;
    {
        MutexLock lock(m_lock);
        busy = std::exchange(m_isReregistering, true);
    }
    if (busy) {
        completion(registrationState());
        return;
    }
    QMetaObject::invokeMethod(
        m_workerContext,
        [this, completion = std::move(completion)] {
            dropConnection();
            (void)m_registration->unregisterService(); // the state afterwards is what counts
            QThread::msleep(static_cast<unsigned long>(m_timing.reregistrationPause.count()));
            (void)m_registration->registerService();
            dropConnection();
            completion(registrationState());
            MutexLock lock(m_lock);
            m_isReregistering = false;
        },
        Qt::QueuedConnection);
}

void HelperClient::applyFanTarget(std::int64_t fanIndex, double rpm, std::optional<double> acousticCeiling,
    std::function<void()> onSuccess, std::function<void(const QString&)> onError)
{
    // Sent from here and answered here, over this thread's sd-bus
    // connection: the answer needs no other thread.
    const auto connection = this->connection();
    SdBusConnection* bus = connection ? channelHere(connection->generation) : nullptr;
    if (bus == nullptr) {
        if (connection)
            dropConnection(connection->generation);
        if (onError) {
            // Later, as every answer comes: never inside the caller's call.
            QMetaObject::invokeMethod(
                callerAnchor(),
                [onError = std::move(onError)] { onError(QString::fromLatin1(couldNotConnectMessage)); },
                Qt::QueuedConnection);
        }
        return;
    }
    const std::uint64_t generation = connection->generation;
    const double ceiling = acousticCeiling.value_or(TavrixHelperProtocol::noAcousticCeiling);
    const auto arguments = [fanIndex, rpm, ceiling](sd_bus_message* message) {
        return sd_bus_message_append(message, "xdd", static_cast<std::int64_t>(fanIndex), rpm, ceiling);
    };
    callHelper(*bus, "ApplyFanTarget", arguments,
        [this, generation, onSuccess = std::move(onSuccess), onError = std::move(onError)](
            const SdBusConnection::Answer& answer) {
            const auto reply = fanTargetReply(answer);
            if (!reply) {
                // A call ended by the close of its connection has nothing
                // more to drop (and may end after the client).
                if (!answer.closed)
                    dropConnection(generation);
                if (onError)
                    onError(QString::fromLatin1(connectionErrorPrefix) + reply.error());
                return;
            }
            if (reply->applied) {
                if (onSuccess)
                    onSuccess();
                return;
            }
            if (reply->message && onError)
                onError(*reply->message);
        });
}

void HelperClient::restoreAutomaticControl()
{
    // On this thread's sd-bus connection, behind the fan targets sent
    // before it: a restore never overtakes a target.
    sendDroppingOnFailure("RestoreAutomaticControl");
}

void HelperClient::restoreAutomaticControlSynchronously()
{
    // At quit: an asynchronous call could be lost with the process, so this
    // one blocks its caller, for a bounded time.
    if (const auto connection = this->connection()) {
        if (SdBusConnection* bus = channelHere(connection->generation)) {
            bus->callMethodAndWait(helperServiceName.c_str(), helperPathName.c_str(), helperInterfaceName.c_str(),
                "RestoreAutomaticControl", m_timing.synchronousRestoreTimeout);
        }
    }
    dropConnection();
}

void HelperClient::runReadinessSelfTest(std::function<void(ReadinessCheckResult)> completion)
{
    // On this thread's sd-bus connection too, so the helper takes it after
    // the targets sent before it, and its answer comes after theirs.
    callReadingAnswer("RunReadinessSelfTest", selfTestReply, std::move(completion), unreachable, unreachablePrefix,
        m_timing.selfTestTimeout);
}

template <typename Parse, typename Completion, typename Failure>
void HelperClient::callReadingAnswer(const char* method, Parse parse, Completion completion, Failure failure,
    const char* errorPrefix, std::chrono::milliseconds timeout)
{
    const auto connection = this->connection();
    SdBusConnection* bus = connection ? channelHere(connection->generation) : nullptr;
    if (bus == nullptr) {
        if (connection)
            dropConnection(connection->generation);
        QMetaObject::invokeMethod(
            callerAnchor(),
            [completion = std::move(completion), failure] {
                completion(failure(QString::fromLatin1(couldNotConnectMessage)));
            },
            Qt::QueuedConnection);
        return;
    }
    const std::uint64_t generation = connection->generation;
    callHelper(
        *bus, method, {},
        [this, generation, parse, failure, errorPrefix, completion = std::move(completion)](
            const SdBusConnection::Answer& answer) {
            auto reply = parse(answer);
            if (!reply) {
                if (!answer.closed)
                    dropConnection(generation);
                completion(failure(QString::fromLatin1(errorPrefix) + reply.error()));
                return;
            }
            completion(std::move(reply).value());
        },
        timeout);
}

void HelperClient::startFanCalibration(std::function<void(std::optional<QString> refusal)> completion)
{
    callReadingAnswer(
        "StartFanCalibration", calibrationStartReply, std::move(completion), textAsItIs, connectionErrorPrefix);
}

void HelperClient::queryFanCalibration(std::function<void(Result<FanCalibrationStatus, QString>)> completion)
{
    callReadingAnswer(
        "QueryFanCalibration", calibrationStatusReply, std::move(completion), textAsItIs, connectionErrorPrefix);
}

} // namespace tavrix
