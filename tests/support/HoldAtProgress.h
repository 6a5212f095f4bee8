// Holds a worker at the first value of its progress bar past `above` until a flag of
// the job rises (a destruction or a cancel raises it), and counts the values reported
// after that: the work done past the raise. A step that ends at its next look at the
// flag reports at most once on any thread (the look that stops it). Hand tell() to the
// job's progress listener; the test waits for held() before raising the flag.
#pragma once

#include "tests/support/HoldGate.h"

#include <algorithm>
#include <map>

namespace sk::test {

class HoldAtProgress : public HoldGate {
public:
    HoldAtProgress(float above, const std::atomic<std::uint8_t>& flag) : HoldGate(flag), above_(above) {}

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
        waitForFlag();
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
    int after_ = 0;
    std::map<std::thread::id, int> onThread_;
};

} // namespace sk::test
