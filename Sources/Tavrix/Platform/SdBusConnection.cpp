#include "Tavrix/Platform/SdBusConnection.h"

#include "Tavrix/Platform/HelperConnectionBroker.h"

#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

QString textOf(const char* text) { return text == nullptr ? QString() : QString::fromUtf8(text); }

// The error sd-bus names for a negative errno.
SdBusConnection::Answer errnoAnswer(int negativeErrno)
{
    sd_bus_error error{};                                // SD_BUS_ERROR_NULL, which C++ cannot spell
    (void)sd_bus_error_set_errno(&error, negativeErrno); // returns the errno it was given
    SdBusConnection::Answer answer{nullptr, textOf(error.name), textOf(error.message)};
    sd_bus_error_free(&error);
    return answer;
}

std::uint64_t monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

} // namespace

// A call waiting for its answer: the slot that keeps sd-bus's reply
// callback, and what to run with the answer.
struct SdBusConnection::Waiting {
    SdBusConnection* connection = nullptr;
    sd_bus_slot* slot = nullptr;
    AnswerHandler handler;
};

SdBusConnection* SdBusConnection::open(const QString& address, QObject* parent)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    const QByteArray text = address.toUtf8();
    // The installed application's connections to the system bus are
    // connected by its broker, which keeps the group the helper checks.
    const std::optional<int> brokered = HelperConnectionBroker::connectedSocketFor(text.toStdString());
    if (brokered && *brokered < 0) {
        sd_bus_close_unref(bus);
        return nullptr;
    }
    // Only the socket's connect happens here; it fails at once when nothing
    // listens at the address.
    const int configured =
        brokered ? sd_bus_set_fd(bus, *brokered, *brokered) : sd_bus_set_address(bus, text.constData());
    if (configured < 0 && brokered)
        (void)::close(*brokered);
    if (configured < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_close_unref(bus);
        return nullptr;
    }
    return new SdBusConnection(bus, parent);
}

SdBusConnection::SdBusConnection(sd_bus* bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    const int fd = sd_bus_get_fd(m_bus);
    m_readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_timeout = new QTimer(this);
    m_timeout->setSingleShot(true);
    QObject::connect(m_readable, &QSocketNotifier::activated, this, [this] { process(); });
    QObject::connect(m_writable, &QSocketNotifier::activated, this, [this] { process(); });
    QObject::connect(m_timeout, &QTimer::timeout, this, [this] { process(); });
    watch();
}

SdBusConnection::~SdBusConnection()
{
    // Without answers: whoever deletes the connection gave its calls up.
    for (auto& [key, waiting] : m_waiting)
        sd_bus_slot_unref(waiting->slot);
    m_waiting.clear();
    sd_bus_close_unref(m_bus);
    sd_bus_close_unref(m_closedBus);
}

void SdBusConnection::callMethod(const char* destination, const char* path, const char* interface, const char* member,
    const Arguments& arguments, std::chrono::milliseconds timeout, AnswerHandler handler)
{
    if (m_bus == nullptr) {
        answerLater(std::move(handler), errnoAnswer(-ENOTCONN));
        return;
    }
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &message, destination, path, interface, member);
    if (r >= 0 && arguments)
        r = arguments(message);
    auto waiting = std::make_unique<Waiting>();
    waiting->connection = this;
    waiting->handler = std::move(handler);
    // Never an error from here: that would end sd_bus_process, not this call.
    constexpr sd_bus_message_handler_t onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* entry = static_cast<Waiting*>(userdata);
        entry->connection->answered(entry, reply);
        return 0;
    };
    if (r >= 0) {
        // Left as sd-bus makes it, the call may start the destination
        // through the bus (bus activation).
        r = sd_bus_call_async(m_bus, &waiting->slot, message, onReply, waiting.get(),
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
    }
    sd_bus_message_unref(message);
    if (r < 0) {
        answerLater(std::move(waiting->handler), errnoAnswer(r));
        return;
    }
    Waiting* key = waiting.get();
    m_waiting.emplace(key, std::move(waiting));
    // The call is written at once when the connection is up; otherwise it
    // waits for output and for the connection to come up.
    if (!m_processing)
        watch();
}

void SdBusConnection::callMethodAndWait(const char* destination, const char* path, const char* interface,
    const char* member, std::chrono::milliseconds timeout)
{
    if (m_bus == nullptr || m_processing)
        return;
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(m_bus, &message, destination, path, interface, member) < 0)
        return;
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
    sd_bus_message* reply = nullptr;
    (void)sd_bus_call(m_bus, message,
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()), &error,
        &reply); // the caller goes on whatever the answer
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    // Whatever came in meanwhile is handled on the next round of the loop.
    m_timeout->start(0);
}

void SdBusConnection::answered(Waiting* waiting, sd_bus_message* message)
{
    auto node = m_waiting.extract(waiting);
    // sd-bus keeps its own reference while the callback runs.
    sd_bus_slot_unref(waiting->slot);
    waiting->slot = nullptr;
    Answer answer{message, {}, {}};
    if (sd_bus_message_is_method_error(message, nullptr) > 0) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        answer = Answer{nullptr, textOf(error->name), textOf(error->message)};
    }
    if (waiting->handler)
        waiting->handler(answer);
}

void SdBusConnection::process()
{
    if (m_bus == nullptr || m_processing)
        return;
    m_processing = true;
    int r = 0;
    do {
        r = sd_bus_process(m_bus, nullptr);
    } while (r > 0 && m_bus != nullptr);
    m_processing = false;
    if (m_bus == nullptr) { // closed by one of the answers
        m_closedBus = sd_bus_close_unref(m_closedBus);
        return;
    }
    if (r < 0) {
        const Answer ended = errnoAnswer(r);
        close(ended.errorMessage);
        Q_EMIT failed();
        return;
    }
    watch();
}

void SdBusConnection::watch()
{
    const int events = sd_bus_get_events(m_bus);
    std::uint64_t until = UINT64_MAX;
    if (events < 0 || sd_bus_get_timeout(m_bus, &until) < 0) {
        // Closed under us (the peer hung up): the next round finds out.
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
        m_timeout->start(0);
        return;
    }
    m_readable->setEnabled((events & POLLIN) != 0);
    m_writable->setEnabled((events & POLLOUT) != 0);
    if (until == UINT64_MAX) {
        m_timeout->stop();
        return;
    }
    const std::uint64_t now = monotonicMicroseconds();
    const std::uint64_t waitMicroseconds = until > now ? until - now : 0;
    m_timeout->start(static_cast<int>((waitMicroseconds + 999) / 1000));
}

void SdBusConnection::close(const QString& reason, QObject* answerContext)
{
    if (m_bus == nullptr)
        return;
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    m_timeout->stop();
    std::vector<std::unique_ptr<Waiting>> ended;
    for (auto& [key, waiting] : m_waiting) {
        sd_bus_slot_unref(waiting->slot);
        waiting->slot = nullptr;
        ended.push_back(std::move(waiting));
    }
    m_waiting.clear();
    // Inside sd_bus_process (an answer closed it) the bus goes once that returns.
    m_closedBus = std::exchange(m_bus, nullptr);
    if (!m_processing)
        m_closedBus = sd_bus_close_unref(m_closedBus);
    const Answer answer{nullptr, QString::fromLatin1(closedErrorName), reason, true};
    for (const auto& waiting : ended) {
        if (!waiting->handler)
            continue;
        if (answerContext == nullptr)
            waiting->handler(answer);
        else
            QMetaObject::invokeMethod(
                answerContext, [handler = std::move(waiting->handler), answer] { handler(answer); },
                Qt::QueuedConnection);
    }
}

void SdBusConnection::answerLater(AnswerHandler handler, Answer answer)
{
    if (!handler)
        return;
    QMetaObject::invokeMethod(
        this, [handler = std::move(handler), answer = std::move(answer)] { handler(answer); }, Qt::QueuedConnection);
}

} // namespace tavrix
