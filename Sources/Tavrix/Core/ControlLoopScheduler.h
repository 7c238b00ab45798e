#pragma once

#include "SMCBridge/Common/Clocks.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tavrix {

/// Time and threads for the view model: a clock, background jobs, jobs on
/// the main thread and timers. The application uses `QtControlLoopScheduler`;
/// tests drive a manual one, so seconds of control loop pass in no time.
class ControlLoopScheduler {
public:
    using Job = std::function<void()>;

    /// A timer or delayed job; destroying the handle cancels it, and a
    /// cancelled job never runs.
    class Scheduled {
    public:
        virtual ~Scheduled() = default;
    };

    virtual ~ControlLoopScheduler() = default;

    /// Intervals are measured on the boot clock, which does not jump.
    virtual BootTime now() const = 0;

    /// Runs `job` off the main thread at low (utility) priority. It touches
    /// no view-model state; it hands results back with `postToMain`.
    virtual void runInBackground(Job job) = 0;
    /// Runs `job` on the main thread after what is queued there already; may
    /// be called from any thread. Jobs posted after the scheduler is gone
    /// never run.
    virtual void postToMain(Job job) = 0;
    /// Runs `job` on the main thread every `interval` until the handle goes.
    virtual std::unique_ptr<Scheduled> scheduleRepeating(std::chrono::milliseconds interval, Job job) = 0;
    /// Runs `job` once on the main thread after `delay` unless the handle
    /// goes first.
    virtual std::unique_ptr<Scheduled> scheduleOnce(std::chrono::milliseconds delay, Job job) = 0;

protected:
    ControlLoopScheduler() = default;
    ControlLoopScheduler(const ControlLoopScheduler&) = delete;
    ControlLoopScheduler& operator=(const ControlLoopScheduler&) = delete;
};

} // namespace tavrix
