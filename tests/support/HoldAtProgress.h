// Holds a worker at the first value of its progress bar past `above` until a flag of
// the job rises (a destruction or a cancel raises it), and counts the values reported
// after that: the work done past the raise. A step that ends at its next look at the
// flag reports at most once on any thread (the look that stops it). Hand tell() to the
// job's progress listener; the test waits for held() before raising the flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace sk::test {

class HoldAtProgress {
public:
    HoldAtProgress(float above, const std::atomic<std::uint8_t>& flag) : above_(above), flag_(flag) {}

    // The listener: runs on the worker.
    void tell(float value)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (raised_) {
                ++after_;
                onThread_[std::this_thread::get_id()] += 1;
                return;
            }
            if (held_ || !(value > above_))
                return;
            held_ = true;
            at_ = value;
        }
        changed_.notify_all();
        // The flag's owner raises it and only then waits for this worker.
        while (flag_.load() == 0)
            std::this_thread::yield();
        const std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
    }

    // Waits until the worker is held; false when it never got there (the bar never
    // passed `above`, or minutes went by).
    bool held()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(5), [this] { return held_; });
    }

    float at() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return at_;
    }
    // Values reported after the flag rose, on all threads and on the busiest one.
    int after() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return after_;
    }
    int mostOnOneThread() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        int most = 0;
        for (const auto& [thread, n] : onThread_)
            most = std::max(most, n);
        return most;
    }

private:
    const float above_;
    const std::atomic<std::uint8_t>& flag_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    float at_ = -1.0f;
    bool raised_ = false;
    int after_ = 0;
    std::map<std::thread::id, int> onThread_;
};

} // namespace sk::test
