#pragma once

// A one-shot timer on its own thread, measured on the boot clock.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavrix {

/// Calls a routine on a thread of its own once a deadline has passed. The
/// deadline is measured on CLOCK_BOOTTIME (a timerfd), so wall-clock jumps do
/// not move it and time spent suspended counts; no leeway is requested. A new
/// deadline replaces the one before it, so a deadline that keeps being pushed
/// back never wakes the thread: it sleeps in the kernel until a deadline
/// passes. Destroying the timer stops it and joins the thread.
class DeadlineTimer {
public:
    /// `label` names the thread. When the timer cannot be set up (no timerfd)
    /// `isRunning()` is false and the routine is never called.
    DeadlineTimer(std::string label, std::function<void()> fire);
    ~DeadlineTimer();

    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    bool isRunning() const noexcept { return m_thread.joinable(); }

    /// The routine runs once, `delay` from now (at least a nanosecond),
    /// instead of at the deadline set before. Thread-safe, the routine's own
    /// thread included.
    void fireAfter(std::chrono::nanoseconds delay);

private:
    // Shared with the thread, so that a routine that destroys the timer (from
    // the timer's own thread) does not pull the descriptors from under it.
    struct State;
    static void run(std::shared_ptr<State> state, const std::string& label);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace tavrix
