#include "Tavrix/Core/QtControlLoopScheduler.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace tavrix {

namespace {

class ScheduledTimer final : public ControlLoopScheduler::Scheduled {
public:
    // No parent: the handle owns the timer, and it lives on the thread that
    // scheduled it (the main thread).
    ScheduledTimer(std::chrono::milliseconds interval, bool repeating, ControlLoopScheduler::Job job)
    {
        m_timer.setSingleShot(!repeating);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(job));
        m_timer.start(interval);
    }

private:
    QTimer m_timer;
};

} // namespace

QtControlLoopScheduler::QtControlLoopScheduler()
{
    // Polls run one at a time; a wake-time rebind may run beside one.
    m_pool.setMaxThreadCount(2);
    m_pool.setThreadPriority(QThread::LowPriority);
}

QtControlLoopScheduler::~QtControlLoopScheduler() { m_pool.waitForDone(); }

BootTime QtControlLoopScheduler::now() const { return BootClock::now(); }

void QtControlLoopScheduler::runInBackground(Job job) { m_pool.start(std::move(job)); }

void QtControlLoopScheduler::postToMain(Job job)
{
    QMetaObject::invokeMethod(&m_context, std::move(job), Qt::QueuedConnection);
}

std::unique_ptr<ControlLoopScheduler::Scheduled> QtControlLoopScheduler::scheduleRepeating(
    std::chrono::milliseconds interval, Job job)
{
    return std::make_unique<ScheduledTimer>(interval, true, std::move(job));
}

std::unique_ptr<ControlLoopScheduler::Scheduled> QtControlLoopScheduler::scheduleOnce(
    std::chrono::milliseconds delay, Job job)
{
    return std::make_unique<ScheduledTimer>(delay, false, std::move(job));
}

} // namespace tavrix
