// Where a held worker and the test that holds it meet: the worker stops in waitForFlag()
// until a flag of the job rises (a destruction or a cancel raises it); the test waits for
// held() before it raises the flag, so the raise lands at a known point of the work.
// The holds built on it say where the worker stops and what they count after the raise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sk::test {

class HoldGate {
public:
    explicit HoldGate(const std::atomic<std::uint8_t>& flag) : flag_(flag) {}

    // Waits until the worker is held; false when it never got there (the work never
    // reached the point, or minutes went by).
    bool held()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(5), [this] { return held_; });
    }

    // The progress value at which the hold was set.
    float at() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return at_;
    }

protected:
    // On the worker, after setting held_ under the lock and with the lock released: the
    // flag's owner raises it and only then waits for this worker.
    void waitForFlag()
    {
        changed_.notify_all();
        while (flag_.load() == 0)
            std::this_thread::yield();
        const std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
    }

    const std::atomic<std::uint8_t>& flag_;
    mutable std::mutex mutex_;
    bool held_ = false;
    bool raised_ = false;
    float at_ = -1.0f;

private:
    std::condition_variable changed_;
};

} // namespace sk::test
