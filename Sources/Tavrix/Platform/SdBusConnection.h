#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;
class QSocketNotifier;
class QTimer;

namespace tavrix {

/// A private sd-bus connection driven by the Qt event loop of the thread
/// that opened it, which alone may use it: the bus's socket is watched by
/// socket notifiers (reading, and writing while output waits), its next
/// time-out by a timer, and all its work is done by `sd_bus_process` on
/// that thread. A call and its answer wake no other thread, where QtDBus
/// hands every message to and from its own bus thread.
class SdBusConnection final : public QObject {
    Q_OBJECT

public:
    /// What a call ended with: its method return, or an error.
    struct Answer {
        /// The method return, valid while the handler runs; null for an error.
        sd_bus_message* reply = nullptr;
        QString errorName;
        QString errorMessage;
        /// Ended by `close` (or by the connection's failure), not by the bus.
        bool closed = false;

        bool isError() const { return reply == nullptr; }
    };
    using AnswerHandler = std::function<void(const Answer&)>;
    /// Appends a call's arguments to its message; a negative errno on failure.
    using Arguments = std::function<int(sd_bus_message*)>;

    /// The error name of the calls ended by `close`.
    static constexpr const char* closedErrorName = "org.freedesktop.DBus.Error.Disconnected";

    /// A bus client connected to `address` (a D-Bus address), owned by
    /// `parent`; null when no connection can be made. Authentication and
    /// the bus's Hello complete later, on this thread's loop; calls made
    /// before then wait for them.
    static SdBusConnection* open(const QString& address, QObject* parent);
    ~SdBusConnection() override;
    SdBusConnection(const SdBusConnection&) = delete;
    SdBusConnection& operator=(const SdBusConnection&) = delete;

    /// Sends a method call (`timeout` zero: sd-bus's 25 s). `handler` runs
    /// exactly once, on this thread and never inside this call: with the
    /// reply, the error reply, a time-out, or the error the connection
    /// ended with. A connection deleted first runs none.
    void callMethod(const char* destination, const char* path, const char* interface, const char* member,
        const Arguments& arguments, std::chrono::milliseconds timeout, AnswerHandler handler);

    /// Sends a method call and blocks until its answer or `timeout`; the
    /// answer is not read. Other messages that arrive meanwhile wait for
    /// the loop.
    void callMethodAndWait(const char* destination, const char* path, const char* interface, const char* member,
        std::chrono::milliseconds timeout);

    /// Ends every call still waiting as an error `closedErrorName` with
    /// `reason` as its message, and closes the connection; calls made later
    /// fail at once. The handlers run here, or with `answerContext` queued
    /// to that object's thread (for a connection deleted right after).
    void close(const QString& reason, QObject* answerContext = nullptr);

Q_SIGNALS:
    /// The connection failed by itself (the bus went away, or the socket
    /// broke); every call waiting on it has ended.
    void failed();

private:
    struct Waiting;

    explicit SdBusConnection(sd_bus* bus, QObject* parent);
    /// sd-bus's reply callback for `waiting`, inside `sd_bus_process`.
    void answered(Waiting* waiting, sd_bus_message* message);
    /// Runs `sd_bus_process` until it has nothing left, then watches for
    /// what the bus waits for next.
    void process();
    void watch();
    void answerLater(AnswerHandler handler, Answer answer);

    sd_bus* m_bus = nullptr;
    sd_bus* m_closedBus = nullptr; // closed inside sd_bus_process, freed when it returns
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    QTimer* m_timeout = nullptr;
    std::map<Waiting*, std::unique_ptr<Waiting>> m_waiting;
    bool m_processing = false;
};

} // namespace tavrix
