#include "Tavrix/Core/QtControlLoopScheduler.h"

#include "Support/EventLoopWait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using tavrix::QtControlLoopScheduler;
using tavrix::testing::waitUntil;
using namespace std::chrono_literals;

TEST(QtControlLoopScheduler, BackgroundJobsRunOffTheMainThreadAndPostBackToIt)
{
    QtControlLoopScheduler scheduler;
    QThread* const mainThread = QThread::currentThread();
    std::atomic<QThread*> background{nullptr};
    QThread* posted = nullptr;
    std::vector<int> order;
    scheduler.runInBackground([&] {
        background = QThread::currentThread();
        for (int i = 0; i < 3; ++i)
            scheduler.postToMain([&, i] {
                posted = QThread::currentThread();
                order.push_back(i);
            });
    });
    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }));
    EXPECT_NE(background.load(), mainThread);
    EXPECT_EQ(posted, mainThread);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2})); // in the order posted
}

TEST(QtControlLoopScheduler, TimersRepeatAndCancelledJobsNeverRun)
{
    QtControlLoopScheduler scheduler;
    int repeats = 0;
    int once = 0;
    int cancelled = 0;
    auto repeating = scheduler.scheduleRepeating(10ms, [&] { ++repeats; });
    auto delayed = scheduler.scheduleOnce(10ms, [&] { ++once; });
    auto dropped = scheduler.scheduleOnce(10ms, [&] { ++cancelled; });
    dropped.reset();
    ASSERT_TRUE(waitUntil([&] { return repeats >= 3; }));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);

    repeating.reset();
    const int stopped = repeats;
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(repeats, stopped);
}

TEST(QtControlLoopScheduler, JobsPostedToAGoneSchedulerNeverRun)
{
    bool ran = false;
    {
        QtControlLoopScheduler scheduler;
        scheduler.postToMain([&] { ran = true; });
        // A job that a delayed once-job's handle cancels from inside itself.
        std::unique_ptr<tavrix::ControlLoopScheduler::Scheduled> self;
        int selfRuns = 0;
        self = scheduler.scheduleOnce(1ms, [&] {
            ++selfRuns;
            self.reset();
        });
        ASSERT_TRUE(waitUntil([&] { return selfRuns == 1; }));
        ran = false;
        scheduler.postToMain([&] { ran = true; });
    }
    waitUntil([] { return false; }, 50ms);
    EXPECT_FALSE(ran);
}
