#pragma once

// logind as far as the helper uses it, for process-level tests.

#include "TavrixHelper/HelperEventLoop.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix::testing {

// logind as far as the helper uses it: Inhibit hands out one end of a pipe
// (kept open by the helper while it holds the inhibitor) and the test sends
// PrepareForSleep. Runs on a loop thread of its own.
class StandInLogind {
public:
    /// On the system bus, or on the bus at `address`.
    explicit StandInLogind(const std::string& address = {})
    {
        const bool opened = address.empty() ? sd_bus_open_system(&m_bus) >= 0
                                            : sd_bus_new(&m_bus) >= 0 && sd_bus_set_address(m_bus, address.c_str()) >= 0
                && sd_bus_set_bus_client(m_bus, 1) >= 0 && sd_bus_start(m_bus) >= 0;
        if (!opened || sd_bus_attach_event(m_bus, m_loop.event(), 0) < 0)
            return;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(
                m_bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable, this)
                < 0
            || sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) < 0)
            return;
        m_running = true;
        m_thread = std::thread([this] { m_loop.run(); });
    }

    ~StandInLogind()
    {
        if (m_thread.joinable()) {
            m_loop.post([this] { m_loop.exit(0); });
            m_thread.join();
        }
        for (int fd : m_heldEnds)
            close(fd);
        if (m_bus)
            sd_bus_flush_close_unref(m_bus);
    }

    bool isRunning() const { return m_running; }
    int inhibitCalls() const { return m_inhibitCalls; }

    /// Whether the newest inhibitor is still held (its pipe's write end open).
    bool inhibitorHeld()
    {
        int fd = -1;
        {
            std::lock_guard lock(m_mutex);
            if (m_heldEnds.empty())
                return false;
            fd = m_heldEnds.back();
        }
        pollfd poller{fd, POLLIN, 0};
        return poll(&poller, 1, 0) == 0;
    }

    void prepareForSleep(bool goingToSleep)
    {
        m_loop.post([this, goingToSleep] {
            (void)sd_bus_emit_signal(m_bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                "PrepareForSleep", "b", static_cast<int>(goingToSleep));
        });
    }

private:
    static int onInhibit(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<StandInLogind*>(userdata);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return -errno;
        {
            std::lock_guard lock(self->m_mutex);
            self->m_heldEnds.push_back(ends[0]);
        }
        ++self->m_inhibitCalls;
        const int r = sd_bus_reply_method_return(message, "h", ends[1]); // the reply carries a copy
        close(ends[1]);
        return r;
    }

    HelperEventLoop m_loop;
    sd_bus* m_bus = nullptr;
    bool m_running = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int> m_heldEnds;
    std::atomic<int> m_inhibitCalls{0};
};

} // namespace tavrix::testing
