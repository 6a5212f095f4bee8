// The statuses a job's worker rests in (JobDesk::rested), for tests that make a request
// and then read the state it ends in: the worker's steps on the way (a reset before a
// new file, a stage the window shows for a moment) never pass for the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace sk::test {

template <class Desk>
class Rests {
public:
    using Status = std::remove_cvref_t<decltype(std::declval<Desk&>().status)>;

    // Listens on desk's worker: made before its first request, and gone before the desk.
    explicit Rests(Desk& desk) : desk_(desk)
    {
        desk.rested = [this](const Status& s) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back(s);
            }
            changed_.notify_all();
        };
    }
    ~Rests()
    {
        const std::lock_guard<std::mutex> lock(desk_.mutex);
        desk_.rested = nullptr;
    }
    Rests(const Rests&) = delete;
    Rests& operator=(const Rests&) = delete;

    Desk& desk() const noexcept { return desk_; }

    // Rests so far: taken before a request, then the rest that follows it is waited for.
    std::size_t count() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }

    // The status of the first rest after `count` rests, once the worker reached it; none
    // when no rest came for minutes (a worker that hangs fails the test, not the run).
    std::optional<Status> after(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::minutes(5), [&] { return seen_.size() > count; }))
            return std::nullopt;
        return seen_[count];
    }

    // The status of the first rest from the `from`th on for which pred holds: a request
    // made while an earlier one runs may find it done and resting just before.
    template <class Pred>
    std::optional<Status> first(std::size_t from, Pred&& pred) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto found = [&] {
            for (; from < seen_.size(); ++from)
                if (pred(seen_[from]))
                    return true;
            return false;
        };
        if (!changed_.wait_for(lock, std::chrono::minutes(5), found))
            return std::nullopt;
        return seen_[from];
    }

    // Runs request (which asks the resting desk for something) and gives the status the
    // worker rests in once it served it; an empty status, and a failure, when it never
    // rested.
    template <class Request>
    Status serve(Request&& request)
    {
        const std::size_t before = count();
        request();
        std::optional<Status> s = after(before);
        if (!s) {
            ADD_FAILURE() << "the worker never rested after the request";
            return Status{};
        }
        return *s;
    }

private:
    Desk& desk_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Status> seen_;
};

} // namespace sk::test
