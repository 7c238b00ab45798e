#include "TavrixHelper/LogindPowerMonitor.h"

#include <fcntl.h>
#include <unistd.h>

namespace tavrix {

namespace {
constexpr const char* inhibitWhat = "sleep";
constexpr const char* inhibitWho = "Tavrix";
constexpr const char* inhibitWhy = "Hands the fans back to the firmware before sleep";
constexpr const char* inhibitMode = "delay";
constexpr std::uint64_t inhibitTimeoutUsec = 5'000'000;
} // namespace

LogindPowerMonitor::LogindPowerMonitor(sd_bus* bus)
    : m_bus(sd_bus_ref(bus))
{ }

LogindPowerMonitor::~LogindPowerMonitor()
{
    stop();
    sd_bus_unref(m_bus);
}

bool LogindPowerMonitor::start(Handler handler)
{
    if (!m_bus || m_signalSlot)
        return false;
    if (!takeInhibitorNow())
        return false;
    // The bus delivers the signal only when logind's owner sent it.
    if (sd_bus_match_signal(
            m_bus, &m_signalSlot, logindName, logindPath, managerInterface, "PrepareForSleep", onPrepareForSleep, this)
        < 0) {
        m_signalSlot = nullptr;
        releaseInhibitor();
        return false;
    }
    m_handler = std::move(handler);
    return true;
}

void LogindPowerMonitor::stop()
{
    m_signalSlot = sd_bus_slot_unref(m_signalSlot);
    m_pendingInhibit = sd_bus_slot_unref(m_pendingInhibit);
    m_handler = nullptr;
    releaseInhibitor();
}

bool LogindPowerMonitor::takeInhibitorNow()
{
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
    int r = sd_bus_message_new_method_call(m_bus, &call, logindName, logindPath, managerInterface, "Inhibit");
    if (r >= 0)
        r = sd_bus_message_append(call, "ssss", inhibitWhat, inhibitWho, inhibitWhy, inhibitMode);
    if (r >= 0)
        r = sd_bus_call(m_bus, call, inhibitTimeoutUsec, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    if (r < 0)
        return false;
    adoptInhibitor(reply);
    sd_bus_message_unref(reply);
    return holdsInhibitor();
}

void LogindPowerMonitor::takeInhibitorLater()
{
    if (m_pendingInhibit || holdsInhibitor())
        return;
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &call, logindName, logindPath, managerInterface, "Inhibit");
    if (r >= 0)
        r = sd_bus_message_append(call, "ssss", inhibitWhat, inhibitWho, inhibitWhy, inhibitMode);
    if (r >= 0)
        r = sd_bus_call_async(m_bus, &m_pendingInhibit, call, onInhibitReply, this, inhibitTimeoutUsec);
    if (r < 0)
        m_pendingInhibit = nullptr; // the next wake tries again
    sd_bus_message_unref(call);
}

int LogindPowerMonitor::onInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<LogindPowerMonitor*>(userdata);
    self->m_pendingInhibit = sd_bus_slot_unref(self->m_pendingInhibit);
    if (!sd_bus_message_is_method_error(reply, nullptr))
        self->adoptInhibitor(reply);
    return 0;
}

void LogindPowerMonitor::adoptInhibitor(sd_bus_message* reply)
{
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0)
        return;
    // The descriptor belongs to the message; keep a copy of our own.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        return;
    releaseInhibitor();
    m_inhibitorFd = own;
}

void LogindPowerMonitor::releaseInhibitor() noexcept
{
    if (m_inhibitorFd >= 0)
        close(m_inhibitorFd);
    m_inhibitorFd = -1;
}

int LogindPowerMonitor::onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<LogindPowerMonitor*>(userdata);
    int goingToSleep = 0;
    if (sd_bus_message_read(message, "b", &goingToSleep) < 0 || !self->m_handler)
        return 0;
    if (goingToSleep) {
        self->m_handler(
            static_cast<std::uint32_t>(PowerMessage::systemWillSleep), [self] { self->releaseInhibitor(); });
    } else {
        self->m_handler(static_cast<std::uint32_t>(PowerMessage::systemHasPoweredOn), {});
        self->takeInhibitorLater();
    }
    return 0;
}

} // namespace tavrix
