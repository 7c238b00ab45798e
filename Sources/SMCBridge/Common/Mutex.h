#pragma once

/// @file
/// A mutex that clang's thread-safety analysis understands.
///
/// Fields guarded by a lock are marked `TAVRIX_GUARDED_BY(m_lock)`, routines
/// that must be called with it held end in `Locked` and are marked
/// `TAVRIX_REQUIRES(m_lock)`; clang (-Wthread-safety) then refuses code that
/// touches them without the lock.

#include <mutex>

#if defined(__clang__)
#define TAVRIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVRIX_THREAD_ANNOTATION(x)
#endif

#define TAVRIX_CAPABILITY(x) TAVRIX_THREAD_ANNOTATION(capability(x))
#define TAVRIX_SCOPED_CAPABILITY TAVRIX_THREAD_ANNOTATION(scoped_lockable)
#define TAVRIX_GUARDED_BY(x) TAVRIX_THREAD_ANNOTATION(guarded_by(x))
#define TAVRIX_REQUIRES(...) TAVRIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TAVRIX_EXCLUDES(...) TAVRIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TAVRIX_ACQUIRE(...) TAVRIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TAVRIX_RELEASE(...) TAVRIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace tavrix {

/// A non-recursive mutual-exclusion lock.
class TAVRIX_CAPABILITY("mutex") Mutex {
public:
    void lock() TAVRIX_ACQUIRE() { m_mutex.lock(); }
    void unlock() TAVRIX_RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

/// Holds a `Mutex` for the lifetime of the scope.
class TAVRIX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) TAVRIX_ACQUIRE(mutex)
        : m_mutex(mutex)
    {
        m_mutex.lock();
    }
    ~MutexLock() TAVRIX_RELEASE() { m_mutex.unlock(); }

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

} // namespace tavrix
