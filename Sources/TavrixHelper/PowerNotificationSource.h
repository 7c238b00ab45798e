#pragma once

// Where the helper learns that the machine is about to sleep or has woken.

#include <cstdint>
#include <functional>

namespace tavrix {

/// The system power messages the failsafe controller handles. The raw values
/// are the platform's message types; sources on Linux translate logind's
/// signals into them.
enum class PowerMessage : std::uint32_t {
    canSystemSleep = 0xE0000270,     ///< may the system sleep? (agreed at once)
    systemWillSleep = 0xE0000280,    ///< the system is going to sleep
    systemHasPoweredOn = 0xE0000300, ///< the system has woken
};

/// A source of power messages (systemd-logind on Linux). The handler gets
/// each message with an acknowledgement to call once the helper is ready for
/// the change; a source that cannot hold the system back may ignore it.
class PowerNotificationSource {
public:
    using Acknowledge = std::function<void()>;
    using Handler = std::function<void(std::uint32_t messageType, Acknowledge acknowledge)>;

    virtual ~PowerNotificationSource() = default;

    /// Starts delivering messages to `handler`; false when the source is not
    /// available (no logind, no bus), in which case nothing is delivered.
    virtual bool start(Handler handler) = 0;
    /// Stops delivering; releases whatever the source holds.
    virtual void stop() = 0;

protected:
    PowerNotificationSource() = default;
    PowerNotificationSource(const PowerNotificationSource&) = delete;
    PowerNotificationSource& operator=(const PowerNotificationSource&) = delete;
};

} // namespace tavrix
