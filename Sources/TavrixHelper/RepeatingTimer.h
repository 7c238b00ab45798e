#pragma once

// A repeating timer on its own thread, measured on the boot clock.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavrix {

/// Calls a routine every `interval` on a thread of its own, the first time
/// one interval after start. The interval is measured on CLOCK_BOOTTIME
/// (a timerfd), so wall-clock jumps do not move it and time spent suspended
/// counts; no leeway is requested. The thread sleeps in the kernel between
/// ticks. Destroying the timer stops it and joins the thread.
class RepeatingTimer {
public:
    /// `label` names the thread. When the timer cannot be set up (no timerfd)
    /// `isRunning()` is false and the routine is never called.
    RepeatingTimer(std::string label, std::chrono::nanoseconds interval, std::function<void()> tick);
    ~RepeatingTimer();

    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    bool isRunning() const noexcept { return m_thread.joinable(); }

private:
    // Shared with the thread, so that a tick that destroys the timer (from
    // the timer's own thread) does not pull the descriptors from under it.
    struct State;
    static void run(std::shared_ptr<State> state, const std::string& label);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace tavrix
