#pragma once

#include "Tavrix/Core/ControlLoopScheduler.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace tavrix::testing {

/// A scheduler whose time moves only when a test says so. Background and
/// main-thread jobs wait in queues until the test runs them, so a poll can
/// be held "in flight"; `advance` fires the timers in time order and lets
/// everything they start finish before the next one.
class ManualScheduler final : public ControlLoopScheduler {
public:
    BootTime now() const override { return m_now; }

    void runInBackground(Job job) override { m_background.push_back(std::move(job)); }
    void postToMain(Job job) override { m_main.push_back(std::move(job)); }

    std::unique_ptr<Scheduled> scheduleRepeating(std::chrono::milliseconds interval, Job job) override
    {
        return add(interval, true, std::move(job));
    }
    std::unique_ptr<Scheduled> scheduleOnce(std::chrono::milliseconds delay, Job job) override
    {
        return add(delay, false, std::move(job));
    }

    std::size_t backgroundJobs() const { return m_background.size(); }
    std::size_t mainJobs() const { return m_main.size(); }
    /// Timers and delayed jobs still waiting to fire.
    std::size_t activeTimers() const
    {
        return static_cast<std::size_t>(std::count_if(
            m_timers.begin(), m_timers.end(), [](const auto& timer) { return !timer->cancelled && !timer->done; }));
    }

    void runBackgroundJobs() { drain(m_background); }
    void runMainJobs() { drain(m_main); }
    /// Runs background and main-thread jobs until none is left.
    void settle()
    {
        while (!m_background.empty() || !m_main.empty()) {
            drain(m_background);
            drain(m_main);
        }
    }

    /// Moves time on by `step`, firing every timer that falls due on the
    /// way, in order, each followed by `settle()`; without
    /// `runBackground`, background jobs stay queued (a poll in flight) and
    /// only main-thread jobs run.
    void advance(std::chrono::milliseconds step, bool runBackground = true)
    {
        const BootTime target = m_now + step;
        for (;;) {
            Timer* next = nullptr;
            for (const auto& timer : m_timers) {
                if (!timer->cancelled && !timer->done && timer->due <= target
                    && (next == nullptr || timer->due < next->due))
                    next = timer.get();
            }
            if (next == nullptr)
                break;
            m_now = next->due;
            if (next->repeating)
                next->due += next->interval;
            else
                next->done = true;
            Job job = next->job; // the job may cancel (destroy) its own handle
            job();
            if (runBackground)
                settle();
            else
                runMainJobs();
        }
        m_now = target;
        std::erase_if(m_timers, [](const auto& timer) { return timer->cancelled || timer->done; });
    }

private:
    struct Timer {
        BootTime due;
        std::chrono::milliseconds interval;
        bool repeating = false;
        Job job;
        bool cancelled = false;
        bool done = false;
    };

    class Handle final : public Scheduled {
    public:
        explicit Handle(std::shared_ptr<Timer> timer)
            : m_timer(std::move(timer))
        { }
        ~Handle() override { m_timer->cancelled = true; }

    private:
        std::shared_ptr<Timer> m_timer;
    };

    std::unique_ptr<Scheduled> add(std::chrono::milliseconds delay, bool repeating, Job job)
    {
        auto timer = std::make_shared<Timer>(Timer{m_now + delay, delay, repeating, std::move(job)});
        m_timers.push_back(timer);
        return std::make_unique<Handle>(std::move(timer));
    }

    static void drain(std::deque<Job>& queue)
    {
        while (!queue.empty()) {
            Job job = std::move(queue.front());
            queue.pop_front();
            job();
        }
    }

    BootTime m_now{std::chrono::hours(1)};
    std::deque<Job> m_background;
    std::deque<Job> m_main;
    std::vector<std::shared_ptr<Timer>> m_timers;
};

} // namespace tavrix::testing
