#pragma once

#include "SMCBridge/Policy/LidState.h"

#include <QDBusConnection>

#include <chrono>
#include <optional>

namespace tavrix {

/// Reads logind's LidClosed property (org.freedesktop.login1.Manager on the
/// system bus). Absent when logind does not answer in time, so the caller
/// can fall back to another source.
class LogindLidReader {
public:
    /// A reading runs on the main thread on every tick.
    static constexpr std::chrono::milliseconds timeout{250};

    explicit LogindLidReader(QDBusConnection bus);

    std::optional<LidState> read() const;

private:
    QDBusConnection m_bus;
};

} // namespace tavrix
