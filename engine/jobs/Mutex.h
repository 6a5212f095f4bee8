// A mutex that clang's thread-safety analysis can follow, and the two locks that hold
// it. A member declared GUARDED_BY(m) may only be touched while m is held; a function
// declared REQUIRES(m) is only called with m held, one declared EXCLUDES(m) only
// without it. The clang pass in CI (scripts/check-thread-safety) turns a breach into
// a compile error; for GCC the annotations are empty and the types are std::mutex and
// std::unique_lock underneath, at the same cost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define SK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) SK_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) SK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) SK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) SK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) SK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) SK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) SK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS SK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace sk {

// It is a std::mutex underneath, so that code the analysis does not read (tests) can
// still hold it with the standard locks; the engine's own code uses the locks below.
class CAPABILITY("mutex") Mutex : public std::mutex {
public:
    void lock() ACQUIRE() { std::mutex::lock(); }
    void unlock() RELEASE() { std::mutex::unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return std::mutex::try_lock(); }
};

// Holds the mutex from construction to the end of the scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// A lock that can be let go and taken again within its scope, and that a condition
// variable releases while it waits. A wait comes back with the mutex held; callers
// loop on their condition, so that the analysis sees each read of guarded state
// under the lock.
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }

    void wait(std::condition_variable& condition) { condition.wait(lock_); }
    template <class Rep, class Period>
    std::cv_status waitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> time)
    {
        return condition.wait_for(lock_, time);
    }
    template <class Clock, class Duration>
    std::cv_status waitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> time)
    {
        return condition.wait_until(lock_, time);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace sk
