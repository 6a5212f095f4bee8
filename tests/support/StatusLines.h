// Every status line the engine object sets, in order, with the thread that set it (the
// engine's statusSet hook), for tests that wait for a job's last line instead of polling
// the line the window would read.
#pragma once

#include "engine/SkerraPlugin.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sk::test {

class StatusLines {
public:
    struct Line {
        std::string text;
        std::thread::id thread;
    };

    // Made before the engine, so that it outlives every thread that sets a line; listens
    // from before the engine's first job.
    void listen(DISTRHO::SkerraPlugin& e)
    {
        e.statusSet = [this](const std::string& now) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back({now, std::this_thread::get_id()});
            }
            changed_.notify_all();
        };
    }

    std::size_t count() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

    // The first line from the `from`th on for which pred holds, once it is set; none
    // when minutes went by.
    template <class Pred>
    std::optional<Line> first(std::size_t from, Pred&& pred) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto found = [&] {
            for (; from < lines_.size(); ++from)
                if (pred(lines_[from]))
                    return true;
            return false;
        };
        if (!changed_.wait_for(lock, std::chrono::minutes(5), found))
            return std::nullopt;
        return lines_[from];
    }

    // Whether a line set so far holds pred; no waiting.
    template <class Pred>
    bool any(Pred&& pred) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const Line& l : lines_)
            if (pred(l))
                return true;
        return false;
    }

    // The first line from the `from`th on set by another thread than this one: a job's.
    std::optional<Line> firstFromAJob(std::size_t from) const
    {
        const std::thread::id self = std::this_thread::get_id();
        return first(from, [self](const Line& l) { return l.thread != self; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Line> lines_;
};

} // namespace sk::test
