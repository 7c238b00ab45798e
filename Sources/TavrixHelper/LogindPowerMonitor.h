#pragma once

// Sleep and wake notifications from systemd-logind.

#include "TavrixHelper/PowerNotificationSource.h"

#include <systemd/sd-bus.h>

namespace tavrix {

/// Power notifications over the system bus: a delay inhibitor for sleep,
/// held while the helper runs, and logind's PrepareForSleep signal.
/// PrepareForSleep(true) becomes "will sleep", acknowledged by releasing the
/// inhibitor (logind then lets the machine sleep); PrepareForSleep(false)
/// becomes "has powered on", after which a new inhibitor is taken.
///
/// Runs on the thread of the bus's event loop. Without logind on the bus
/// `start` fails and nothing is delivered.
class LogindPowerMonitor final : public PowerNotificationSource {
public:
    static constexpr const char* logindName = "org.freedesktop.login1";
    static constexpr const char* logindPath = "/org/freedesktop/login1";
    static constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

    explicit LogindPowerMonitor(sd_bus* bus);
    ~LogindPowerMonitor() override;

    bool start(Handler handler) override;
    void stop() override;

    /// Whether a sleep inhibitor is held right now.
    bool holdsInhibitor() const noexcept { return m_inhibitorFd >= 0; }

private:
    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    bool takeInhibitorNow();
    void takeInhibitorLater();
    void adoptInhibitor(sd_bus_message* reply);
    void releaseInhibitor() noexcept;

    sd_bus* m_bus;
    Handler m_handler;
    sd_bus_slot* m_signalSlot = nullptr;
    sd_bus_slot* m_pendingInhibit = nullptr;
    int m_inhibitorFd = -1;
};

} // namespace tavrix
