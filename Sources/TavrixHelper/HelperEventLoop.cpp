#include "TavrixHelper/HelperEventLoop.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <systemd/sd-event.h>
#include <unistd.h>

namespace tavrix {

namespace {
constexpr std::uint64_t timerAccuracyUsec = 1000;
} // namespace

HelperEventLoop::HelperEventLoop()
{
    if (sd_event_new(&m_event) < 0) {
        m_event = nullptr;
        return;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0 || sd_event_add_io(m_event, &m_wakeSource, m_wakeFd, EPOLLIN, onWake, this) < 0) {
        m_event = sd_event_unref(m_event);
        return;
    }
    // Sends WATCHDOG=1 when systemd asked for it (WATCHDOG_USEC); no-op otherwise.
    (void)sd_event_set_watchdog(m_event, 1);
}

HelperEventLoop::~HelperEventLoop()
{
    if (m_wakeSource)
        sd_event_source_unref(m_wakeSource);
    if (m_event)
        sd_event_unref(m_event);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void HelperEventLoop::post(std::function<void()> job)
{
    {
        MutexLock lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof one); // only fails when the counter is full, and then the loop wakes anyway
    }
}

int HelperEventLoop::onWake(sd_event_source*, int fd, std::uint32_t, void* userdata)
{
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count); // resets the counter; the jobs are in the queue
    static_cast<HelperEventLoop*>(userdata)->drain();
    return 0;
}

void HelperEventLoop::drain()
{
    for (;;) {
        std::function<void()> job;
        {
            MutexLock lock(m_lock);
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void HelperEventLoop::runAfter(std::chrono::milliseconds delay, std::function<void()> job)
{
    post([this, delay, job = std::move(job)]() mutable {
        std::uint64_t now = 0;
        if (sd_event_now(m_event, CLOCK_MONOTONIC, &now) < 0)
            return;
        auto* heapJob = new std::function<void()>(std::move(job));
        sd_event_source* source = nullptr;
        const auto due = now + static_cast<std::uint64_t>(delay.count()) * 1000;
        if (sd_event_add_time(m_event, &source, CLOCK_MONOTONIC, due, timerAccuracyUsec, onTimer, heapJob) < 0) {
            delete heapJob;
            return;
        }
        // The source is released with its job once it has fired.
        (void)sd_event_source_set_destroy_callback(
            source, [](void* userdata) { delete static_cast<std::function<void()>*>(userdata); });
        (void)sd_event_source_set_floating(source, 1);
        sd_event_source_unref(source);
    });
}

int HelperEventLoop::onTimer(sd_event_source*, std::uint64_t, void* userdata)
{
    // Time sources fire once; the loop keeps the floating source (and its
    // job, freed by the destroy callback) until it ends. Only termination
    // uses delayed jobs, so they do not pile up.
    (*static_cast<std::function<void()>*>(userdata))();
    return 0;
}

int HelperEventLoop::run()
{
    if (!m_event)
        return 1;
    return sd_event_loop(m_event);
}

bool HelperEventLoop::runOnce(std::chrono::milliseconds timeout)
{
    if (!m_event)
        return false;
    const int r = sd_event_run(m_event, static_cast<std::uint64_t>(timeout.count()) * 1000);
    return r >= 0 && sd_event_get_state(m_event) != SD_EVENT_FINISHED;
}

void HelperEventLoop::exit(int code)
{
    if (m_event)
        (void)sd_event_exit(m_event, code);
}

} // namespace tavrix
