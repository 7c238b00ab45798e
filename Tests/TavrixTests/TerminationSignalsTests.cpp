#include "Tavrix/Platform/TerminationSignals.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using tavrix::TerminationSignals;

namespace {

// Runs `body` in a child process (this thread only) and returns how it ended.
template <class Body>
int inChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace

TEST(TerminationSignals, EndTheProcessDuringStartUpAndReachTheLoopAfterIt)
{
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        // Start-up: the handlers are in place but the loop has not run yet
        // (a settings read or a bus call that takes long). The signal ends
        // the process by its default action.
        const int duringStartUp = inChild([&] {
            TerminationSignals signals;
            if (!signals.isInstalled())
                ::_exit(3);
            ::raise(signalNumber);
            ::_exit(4); // still running: the signal waits for a loop that has not started
        });
        EXPECT_TRUE(WIFSIGNALED(duringStartUp) && WTERMSIG(duringStartUp) == signalNumber) << duringStartUp;

        // Once the loop runs, the signal is a request the loop handles.
        const int afterStartUp = inChild([&] {
            TerminationSignals signals;
            int requested = 0;
            QObject::connect(
                &signals, &TerminationSignals::terminationRequested, [&](int number) { requested = number; });
            QCoreApplication::processEvents();
            ::raise(signalNumber);
            for (int i = 0; i < 100 && requested == 0; ++i)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            ::_exit(requested == signalNumber ? 42 : 5);
        });
        ASSERT_TRUE(WIFEXITED(afterStartUp)) << afterStartUp;
        EXPECT_EQ(WEXITSTATUS(afterStartUp), 42);
    }
}
