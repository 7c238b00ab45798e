#pragma once

// The helper's main loop (sd-event), with a way in from other threads.

#include "SMCBridge/Common/Mutex.h"

#include <chrono>
#include <deque>
#include <functional>

struct sd_event;
struct sd_event_source;

namespace tavrix {

/// Owns an sd-event loop. Jobs posted from any thread run on the loop's
/// thread, in order; delayed jobs run on a monotonic timer with 1 ms
/// accuracy (sd-event would otherwise coalesce by 250 ms). When the process
/// runs under systemd's watchdog the loop sends its keep-alives by itself.
class HelperEventLoop {
public:
    HelperEventLoop();
    ~HelperEventLoop();

    HelperEventLoop(const HelperEventLoop&) = delete;
    HelperEventLoop& operator=(const HelperEventLoop&) = delete;

    /// False when sd-event could not be set up; nothing then runs.
    bool isValid() const noexcept { return m_event != nullptr; }
    sd_event* event() const noexcept { return m_event; }

    /// Thread-safe.
    void post(std::function<void()> job) TAVRIX_EXCLUDES(m_lock);
    /// Thread-safe; the job runs on the loop after `delay`.
    void runAfter(std::chrono::milliseconds delay, std::function<void()> job);

    /// Runs until `exit` is called; returns the exit code.
    int run();
    /// Runs one iteration, waiting at most `timeout`; false once the loop
    /// has finished.
    bool runOnce(std::chrono::milliseconds timeout);
    /// Ends `run()` with `code` after the current iteration (loop thread).
    void exit(int code);

private:
    static int onWake(sd_event_source* source, int fd, std::uint32_t events, void* userdata);
    static int onTimer(sd_event_source* source, std::uint64_t usec, void* userdata);
    void drain() TAVRIX_EXCLUDES(m_lock);

    sd_event* m_event = nullptr;
    sd_event_source* m_wakeSource = nullptr;
    int m_wakeFd = -1;
    Mutex m_lock;
    std::deque<std::function<void()>> m_jobs TAVRIX_GUARDED_BY(m_lock);
};

} // namespace tavrix
