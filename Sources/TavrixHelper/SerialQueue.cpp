#include "TavrixHelper/SerialQueue.h"

#include "SMCBridge/Common/Mutex.h"

#include <condition_variable>
#include <deque>
#include <pthread.h>

namespace tavrix {

struct SerialQueue::State {
    explicit State(std::string text)
        : label(std::move(text))
    { }

    const std::string label;
    Mutex lock;
    std::condition_variable_any wake;
    std::deque<std::function<void()>> jobs TAVRIX_GUARDED_BY(lock);
    bool stopping TAVRIX_GUARDED_BY(lock) = false;
    bool started TAVRIX_GUARDED_BY(lock) = false;
};

SerialQueue::SerialQueue(std::string label)
    : m_state(std::make_shared<State>(std::move(label)))
{ }

SerialQueue::~SerialQueue()
{
    {
        MutexLock lock(m_state->lock);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach(); // the thread finishes the remaining jobs by itself
    else
        m_thread.join();
}

void SerialQueue::post(std::function<void()> job)
{
    bool start = false;
    {
        MutexLock lock(m_state->lock);
        m_state->jobs.push_back(std::move(job));
        start = !m_state->started;
        m_state->started = true;
    }
    if (start)
        m_thread = std::thread(run, m_state);
    else
        m_state->wake.notify_one();
}

void SerialQueue::run(std::shared_ptr<State> state)
{
    (void)pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str()); // a name only helps debugging
    for (;;) {
        std::function<void()> job;
        {
            MutexLock lock(state->lock);
            while (state->jobs.empty() && !state->stopping)
                state->wake.wait(state->lock);
            if (state->jobs.empty())
                return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
}

} // namespace tavrix
