#pragma once

#include "SMCBridge/Policy/LidState.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavrix {

/// Reads logind's LidClosed property (org.freedesktop.login1.Manager on the
/// system bus). Absent when logind does not answer in time, so the caller
/// can fall back to another source.
///
/// logind announces no change of LidClosed (its property is marked
/// EmitsChangedSignal false), so a reader that must not wait asks
/// asynchronously and uses the previous answer. Where the bus says that no
/// one owns logind's name and none can be started for it (ServiceUnknown),
/// asking again gives the same answer until the name gets an owner, which
/// the bus announces: until then the reader does not ask.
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
        QObject questions; ///< parent of the questions still out and of the name watcher
        std::optional<LidState> state;
        bool seeded = false;
        bool asking = false;
        /// The bus answered that logind's name has no owner; cleared when it gets one.
        bool nameUnowned = false;
        /// Counts the owners the name got, so that an answer sent before the
        /// latest one cannot mark the name unowned again.
        std::uint64_t ownerChanges = 0;
    };

    static std::optional<LidState> fromReply(const class QDBusMessage& reply);
    static bool isUnownedName(const class QDBusMessage& reply);
    static void noteAnswer(Latest& latest, const class QDBusMessage& reply, std::uint64_t ownerChangesWhenAsked);
    class QDBusMessage lidClosedCall() const;

    QDBusConnection m_bus;
    std::shared_ptr<Latest> m_latest = std::make_shared<Latest>();
};

} // namespace tavrix
