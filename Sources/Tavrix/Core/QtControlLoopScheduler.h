#pragma once

#include "Tavrix/Core/ControlLoopScheduler.h"

#include <QObject>
#include <QThreadPool>

namespace tavrix {

/// The scheduler on Qt's event loop: main-thread jobs are queued events of a
/// context object living on the creating (main) thread, timers are QTimers,
/// background jobs run on a pool of low-priority threads of its own.
///
/// Destroying it waits for running background jobs; what they post after
/// that is dropped with the context object.
class QtControlLoopScheduler final : public ControlLoopScheduler {
public:
    QtControlLoopScheduler();
    ~QtControlLoopScheduler() override;

    BootTime now() const override;
    void runInBackground(Job job) override;
    void postToMain(Job job) override;
    std::unique_ptr<Scheduled> scheduleRepeating(std::chrono::milliseconds interval, Job job) override;
    std::unique_ptr<Scheduled> scheduleOnce(std::chrono::milliseconds delay, Job job) override;

private:
    QObject m_context;
    QThreadPool m_pool;
};

} // namespace tavrix
