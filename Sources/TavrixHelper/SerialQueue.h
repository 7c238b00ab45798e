#pragma once

// A named worker thread that runs jobs one at a time, in order.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavrix {

/// Runs posted jobs on its own thread, one after another. The thread starts
/// with the first job, so an idle queue costs nothing. Destroying the queue
/// finishes the jobs already posted, then joins the thread.
class SerialQueue {
public:
    /// `label` names the thread (at most 15 characters are kept).
    explicit SerialQueue(std::string label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    /// May be called from any thread, including the queue's own.
    void post(std::function<void()> job);

private:
    // Shared with the thread, so that a job that destroys the queue (from the
    // queue's own thread) does not pull the job list from under it.
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace tavrix
