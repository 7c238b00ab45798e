// One file for the helper client, long as it is: the private connections,
// the heartbeat thread, the version check and every command wrapper share
// the one lock and the connection's life cycle (made on first use, dropped
// and remade when the helper goes), which is clearest read in one place.
#include "Tavrix/Helper/HelperClient.h"

#include "SMCBridge/Common/TavrixConstants.h"
#include "SMCBridge/Protocol/TavrixHelperProtocol.h"

#include "Tavrix/Platform/SystemBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <utility>

namespace tavrix {

namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const QString helperService = fromView(TavrixHelperProtocol::busName);
const QString helperPath = fromView(TavrixHelperProtocol::objectPath);
const QString helperInterface = fromView(TavrixHelperProtocol::interfaceName);

// A call of the helper's interface on the named connection, sent without
// waiting. The message goes out as it is: a generated proxy object would
// first ask the bus for the helper's owner, a blocking round trip through
// Qt's bus thread on every call.
QDBusPendingCall callHelper(
    const QString& connectionName, const QString& method, const QVariantList& arguments = {}, int timeout = -1)
{
    QDBusMessage message = QDBusMessage::createMethodCall(helperService, helperPath, helperInterface, method);
    message.setArguments(arguments);
    return QDBusConnection(connectionName).asyncCall(message, timeout);
}

QString describe(const QDBusError& error) { return error.message().isEmpty() ? error.name() : error.message(); }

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

// The description of a call whose connection was dropped before the answer.
const QString droppedBeforeAnswer = QStringLiteral("the connection was closed before TavrixHelper answered");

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

// A call answered on its caller's thread. Only that thread touches
// `settled` and `watcher`; the list in the client only holds it.
struct HelperClient::CallHere {
    QObject* anchor = nullptr;
    QDBusPendingCallWatcher* watcher = nullptr;
    Abandon abandon;
    bool settled = false;
};

HelperClient::ConnectionFactory HelperClient::systemBusConnections()
{
    return [](const QString& name) { return connectToSystemBus(name); };
}

HelperClient::HelperClient(ConnectionFactory connections, std::shared_ptr<HelperRegistration> registration)
    : HelperClient(std::move(connections), std::move(registration), Timing{})
{ }

HelperClient::HelperClient(
    ConnectionFactory connections, std::shared_ptr<HelperRegistration> registration, Timing timing)
    : m_connections(std::move(connections))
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
    stopThread(*m_heartbeatThread, m_heartbeatContext);
    // A re-registration in progress finishes first.
    stopThread(*m_workerThread, m_workerContext);
    // Fan targets still out on this thread go without an answer (those of
    // the heartbeat thread went with it).
    std::map<std::uint64_t, std::vector<std::shared_ptr<CallHere>>> callsHere;
    {
        MutexLock lock(m_lock);
        callsHere = std::move(m_callsHere);
        m_callsHere.clear();
    }
    for (const auto& [generation, entries] : callsHere) {
        for (const auto& entry : entries) {
            if (!entry->settled && entry->anchor->thread() == QThread::currentThread()) {
                entry->settled = true;
                delete entry->watcher;
            }
        }
    }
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
    QDBusConnection bus = m_connections(name);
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
    onReplyThread([this, connection] {
        auto* watcher = new QDBusServiceWatcher(
            helperService, QDBusConnection(connection.name), QDBusServiceWatcher::WatchForOwnerChange, m_replyContext);
        m_nameWatchers[connection.generation] = watcher;
        const std::uint64_t generation = connection.generation;
        QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, m_replyContext,
            [this, generation](const QString&, const QString& oldOwner, const QString&) {
                // The helper this connection talked to is gone
                // (a first owner appearing is bus activation).
                if (!oldOwner.isEmpty())
                    dropConnection(generation);
            });
    });
}

void HelperClient::dropConnection()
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
    std::vector<std::shared_ptr<CallHere>> callsHere;
    {
        MutexLock lock(m_lock);
        if (const auto it = m_callsHere.find(generation); it != m_callsHere.end()) {
            callsHere = std::move(it->second);
            m_callsHere.erase(it);
        }
    }
    for (const auto& entry : callsHere) {
        QMetaObject::invokeMethod(
            entry->anchor,
            [entry] {
                if (entry->settled)
                    return;
                entry->settled = true;
                delete entry->watcher; // its answer, should one still come, goes nowhere
                if (entry->abandon)
                    entry->abandon(droppedBeforeAnswer);
            },
            Qt::QueuedConnection);
    }
    onReplyThread([this, generation] {
        if (const auto it = m_nameWatchers.find(generation); it != m_nameWatchers.end()) {
            it->second->deleteLater();
            m_nameWatchers.erase(it);
        }
        abandonCallsOf(generation);
    });
}

void HelperClient::dropConnection(std::uint64_t generation)
{
    {
        MutexLock lock(m_lock);
        // A failure of an older connection says nothing about the current one.
        if (!m_connection || m_connection->generation != generation)
            return;
    }
    dropConnection();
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

template <class Handler>
void HelperClient::whenAnswered(
    std::uint64_t generation, const QDBusPendingCall& call, Handler handler, Abandon abandon)
{
    // Until the answer comes, the call is listed under its connection: a
    // connection dropped first (which cancels what waits on it) abandons it.
    auto* watcher = new QDBusPendingCallWatcher(call, m_replyContext);
    m_waitingCalls[generation].emplace(watcher, std::move(abandon));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_replyContext,
        [this, generation, handler = std::move(handler)](QDBusPendingCallWatcher* finished) mutable {
            finished->deleteLater();
            if (const auto it = m_waitingCalls.find(generation); it != m_waitingCalls.end()) {
                it->second.erase(finished);
                if (it->second.empty())
                    m_waitingCalls.erase(it);
            }
            handler(*finished);
        });
}

template <class Handler>
void HelperClient::whenAnsweredHere(
    QObject* anchor, std::uint64_t generation, const QDBusPendingCall& call, Handler handler, Abandon abandon)
{
    auto entry = std::make_shared<CallHere>();
    entry->anchor = anchor;
    entry->abandon = std::move(abandon);
    entry->watcher = new QDBusPendingCallWatcher(call, anchor);
    {
        MutexLock lock(m_lock);
        m_callsHere[generation].push_back(entry);
    }
    QObject::connect(entry->watcher, &QDBusPendingCallWatcher::finished, anchor,
        [this, generation, entry, handler = std::move(handler)](QDBusPendingCallWatcher* finished) mutable {
            finished->deleteLater();
            if (entry->settled)
                return;
            entry->settled = true;
            {
                MutexLock lock(m_lock);
                if (const auto it = m_callsHere.find(generation); it != m_callsHere.end()) {
                    std::erase(it->second, entry);
                    if (it->second.empty())
                        m_callsHere.erase(it);
                }
            }
            handler(*finished);
        });
}

void HelperClient::abandonCallsOf(std::uint64_t generation)
{
    const auto it = m_waitingCalls.find(generation);
    if (it == m_waitingCalls.end())
        return;
    const auto calls = std::move(it->second);
    m_waitingCalls.erase(it);
    for (const auto& [watcher, abandon] : calls) {
        delete watcher; // its answer, should one still come, goes nowhere
        if (abandon)
            abandon(droppedBeforeAnswer);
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

template <typename Call>
void HelperClient::sendIgnoringAnswer(Call call)
{
    // Commands whose answer only matters when it fails: a failure drops the
    // connection, so the next command starts clean.
    onReplyThread([this, call] {
        const auto connection = this->connection();
        if (!connection)
            return;
        const std::uint64_t generation = connection->generation;
        whenAnswered(generation, call(connection->name),
            [this, generation](QDBusPendingCallWatcher& answer) {
                if (answer.isError())
                    dropConnection(generation);
            },
            {});
    });
}

void HelperClient::pingHeartbeat()
{
    // On the heartbeat thread, straight to the bus and back: no other thread
    // wakes for a ping.
    const auto connection = this->connection();
    if (!connection)
        return;
    const std::uint64_t generation = connection->generation;
    whenAnsweredHere(m_heartbeatContext, generation, callHelper(connection->name, QStringLiteral("PingHeartbeat")),
        [this, generation](QDBusPendingCallWatcher& answer) {
            if (answer.isError())
                dropConnection(generation);
        },
        {});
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
    const auto connection = this->connection();
    if (!connection) {
        completion(registrationState());
        return;
    }
    const std::uint64_t generation = connection->generation;
    // Exactly one of the answer and the abandonment takes the completion.
    auto shared = std::make_shared<VersionCompletion>(std::move(completion));
    whenAnswered(
        generation, callHelper(connection->name, QStringLiteral("PingHeartbeat")),
        [this, generation, afterUpgrade, shared](QDBusPendingCallWatcher& answer) {
            if (answer.isError()) {
                dropConnection(generation);
                reregisterHelperAfterStaleBinary(std::move(*shared));
                return;
            }
            const QDBusPendingReply<bool, QString> reply = answer;
            if (versionMatches(reply.argumentAt<1>()))
                (*shared)(registrationState());
            else if (afterUpgrade)
                reregisterHelperAfterStaleBinary(std::move(*shared));
            else
                upgradeStaleHelper(std::move(*shared));
        },
        // Dropped on purpose (the application quits, the helper left): the
        // check ends here, and nothing is registered anew on its account.
        [this, shared](const QString&) { (*shared)(registrationState()); });
}

void HelperClient::upgradeStaleHelper(VersionCompletion completion)
{
    const auto connection = this->connection();
    if (!connection) {
        reregisterHelperAfterStaleBinary(std::move(completion));
        return;
    }
    const std::uint64_t generation = connection->generation;
    auto shared = std::make_shared<VersionCompletion>(std::move(completion));
    whenAnswered(
        generation, callHelper(connection->name, QStringLiteral("TerminateForUpgrade")),
        [this, generation, shared](QDBusPendingCallWatcher& answer) {
            if (answer.isError()) {
                dropConnection(generation);
                reregisterHelperAfterStaleBinary(std::move(*shared));
                return;
            }
            // The helper exits right after its answer; give the bus a
            // moment to start the new one before asking again.
            dropConnection(generation);
            auto* pause = new QTimer(m_replyContext);
            pause->setSingleShot(true);
            QObject::connect(
                pause, &QTimer::timeout, m_replyContext, [this, pause, completion = std::move(*shared)]() mutable {
                    pause->deleteLater();
                    probeVersion(std::move(completion), true);
                });
            pause->start(m_timing.upgradeProbeDelay);
        },
        [this, shared](const QString&) { (*shared)(registrationState()); });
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
    // Sent from here and answered here: the answer needs no other thread.
    const auto connection = this->connection();
    if (!connection) {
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
    whenAnsweredHere(
        callerAnchor(), generation,
        callHelper(connection->name, QStringLiteral("ApplyFanTarget"),
            {QVariant::fromValue(static_cast<qlonglong>(fanIndex)), QVariant::fromValue(rpm),
                QVariant::fromValue(ceiling)}),
        [this, generation, onSuccess = std::move(onSuccess), onError](QDBusPendingCallWatcher& answer) {
            const QDBusPendingReply<bool, double, QStringList> reply = answer;
            if (reply.isError()) {
                dropConnection(generation);
                if (onError)
                    onError(QString::fromLatin1(connectionErrorPrefix) + describe(reply.error()));
                return;
            }
            if (reply.argumentAt<0>()) {
                if (onSuccess)
                    onSuccess();
                return;
            }
            const QStringList message = reply.argumentAt<2>();
            if (!message.isEmpty() && onError)
                onError(message.front());
        },
        [onError](const QString& reason) {
            if (onError)
                onError(QString::fromLatin1(connectionErrorPrefix) + reason);
        });
}

void HelperClient::restoreAutomaticControl()
{
    sendIgnoringAnswer([](const QString& connectionName) {
        return callHelper(connectionName, QStringLiteral("RestoreAutomaticControl"));
    });
}

void HelperClient::restoreAutomaticControlSynchronously()
{
    // At quit: an asynchronous call could be lost with the process, so this
    // one blocks its caller, for a bounded time.
    if (const auto connection = this->connection()) {
        QDBusPendingCall reply = callHelper(connection->name, QStringLiteral("RestoreAutomaticControl"), {},
            static_cast<int>(m_timing.synchronousRestoreTimeout.count()));
        reply.waitForFinished();
    }
    dropConnection();
}

void HelperClient::runReadinessSelfTest(std::function<void(ReadinessCheckResult)> completion)
{
    onReplyThread([this, completion = onCallerThread(std::move(completion))]() mutable {
        const auto connection = this->connection();
        if (!connection) {
            completion(unreachable(QString::fromLatin1(couldNotConnectMessage)));
            return;
        }
        const std::uint64_t generation = connection->generation;
        whenAnswered(
            generation,
            callHelper(connection->name, QStringLiteral("RunReadinessSelfTest"), {},
                static_cast<int>(m_timing.selfTestTimeout.count())),
            [this, generation, completion](QDBusPendingCallWatcher& answer) {
                const QDBusPendingReply<bool, qlonglong, bool, bool, bool, QString> reply = answer;
                if (reply.isError()) {
                    dropConnection(generation);
                    completion(unreachable(QString::fromLatin1(unreachablePrefix) + describe(reply.error())));
                    return;
                }
                ReadinessCheckResult result;
                result.passed = reply.argumentAt<0>();
                result.fanCount = static_cast<int>(reply.argumentAt<1>());
                result.isFanless = reply.argumentAt<2>();
                result.diagnosticUnlockVerified = reply.argumentAt<3>();
                result.autoRestoreVerified = reply.argumentAt<4>();
                result.message = reply.argumentAt<5>().toStdString();
                completion(result);
            },
            [completion](
                const QString& reason) { completion(unreachable(QString::fromLatin1(unreachablePrefix) + reason)); });
    });
}

} // namespace tavrix
