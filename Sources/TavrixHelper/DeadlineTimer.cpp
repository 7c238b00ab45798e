#include "TavrixHelper/DeadlineTimer.h"

#include "SMCBridge/Common/RetryOnInterrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tavrix {

struct DeadlineTimer::State {
    explicit State(std::function<void()> function)
        : fire(std::move(function))
    { }
    ~State()
    {
        if (timerFd >= 0)
            close(timerFd);
        if (stopFd >= 0)
            close(stopFd);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::function<void()> fire;
    int timerFd = -1;
    int stopFd = -1;
};

DeadlineTimer::DeadlineTimer(std::string label, std::function<void()> fire)
    : m_state(std::make_shared<State>(std::move(fire)))
{
    m_state->timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    m_state->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_state->timerFd < 0 || m_state->stopFd < 0)
        return;
    m_thread = std::thread(run, m_state, std::move(label));
}

DeadlineTimer::~DeadlineTimer()
{
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    (void)!write(m_state->stopFd, &one, sizeof one); // an eventfd write of 1 cannot fail short of overflow
    // A routine that drops the timer's last owner runs on the timer's thread:
    // that thread finishes by itself once the routine returns.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void DeadlineTimer::fireAfter(std::chrono::nanoseconds delay)
{
    if (!isRunning())
        return;
    // A zero time would disarm the timer instead of firing it.
    delay = std::max(delay, std::chrono::nanoseconds(1));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
    const itimerspec once{{0, 0}, {static_cast<time_t>(seconds.count()), static_cast<long>((delay - seconds).count())}};
    (void)timerfd_settime(m_state->timerFd, 0, &once, nullptr); // cannot fail for a valid descriptor and time
}

void DeadlineTimer::run(std::shared_ptr<State> state, const std::string& label)
{
    (void)pthread_setname_np(pthread_self(), label.substr(0, 15).c_str()); // a name only helps debugging
    pollfd fds[2] = {{state->timerFd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        const int ready = retryOnInterrupt([&] { return poll(fds, 2, -1); });
        if (ready < 0 || (fds[1].revents & POLLIN) != 0)
            return;
        // Nothing to read when a new deadline replaced the one that woke us.
        std::uint64_t expirations = 0;
        if (read(state->timerFd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations))
            state->fire();
    }
}

} // namespace tavrix
