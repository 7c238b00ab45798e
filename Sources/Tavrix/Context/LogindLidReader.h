#pragma once

#include "SMCBridge/Policy/LidState.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace tavrix {

/// Reads logind's LidClosed property (org.freedesktop.login1.Manager on the
/// system bus). Absent when logind does not answer in time, so the caller
/// can fall back to another source.
///
/// logind announces no change of LidClosed (its property is marked
/// EmitsChangedSignal false), so a reader that must not wait asks
/// asynchronously and uses the previous answer.
class LogindLidReader {
public:
    /// How long a blocking reading may take.
    static constexpr std::chrono::milliseconds timeout{250};

    explicit LogindLidReader(QDBusConnection bus);

    /// Asks and waits for the answer.
    std::optional<LidState> read() const;

    /// Without waiting: the answer to the question the previous call sent
    /// (the first call waits once, as `read()`), then asks again unless a
    /// question is still out. Answers arrive through the event loop of the
    /// calling thread.
    std::optional<LidState> readWithoutWaiting();

private:
    struct Latest {
        QObject questions; ///< parent of the questions still out
        std::optional<LidState> state;
        bool seeded = false;
        bool asking = false;
    };

    static std::optional<LidState> fromReply(const class QDBusMessage& reply);
    class QDBusMessage lidClosedCall() const;

    QDBusConnection m_bus;
    std::shared_ptr<Latest> m_latest = std::make_shared<Latest>();
};

} // namespace tavrix
