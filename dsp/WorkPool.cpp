#include "dsp/WorkPool.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace sk {

namespace {

// True on a pool's thread, and on a caller while its pieces run.
thread_local bool insidePiece = false;

} // namespace

WorkPool::WorkPool(int threads)
{
    const int extra = std::clamp(threads, 1, kMaxThreads) - 1;
    for (int i = 0; i < extra; ++i) {
        try {
            workers_.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

WorkPool::~WorkPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_)
        t.join();
}

int WorkPool::defaultThreads() noexcept
{
    int n = static_cast<int>(std::thread::hardware_concurrency());
    if (n < 1)
        n = 1;
    n = std::min(n, kMaxThreads);
    if (const char* text = std::getenv("ORVA_THREADS")) {
        char* end = nullptr;
        const long limit = std::strtol(text, &end, 10);
        // Tests ask for a count on any machine, so it is taken as given up to the cap.
        if (end != text && limit >= 1)
            n = static_cast<int>(std::min<long>(limit, kMaxThreads));
    }
    return n;
}

void WorkPool::takePieces()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (task_ != nullptr && next_ < count_) {
        const std::size_t i = next_++;
        const auto* task = task_;
        lock.unlock();
        std::exception_ptr failed;
        try {
            (*task)(i);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        if (failed && !failure_)
            failure_ = failed;
        if (++finished_ == count_)
            done_.notify_all();
    }
}

void WorkPool::workerLoop()
{
    insidePiece = true;
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_)
                return;
            seen = generation_;
            ++busy_;
        }
        takePieces();
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0)
            done_.notify_all();
    }
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)>& task)
{
    if (count == 0)
        return;
    std::unique_lock<std::mutex> running(runMutex_, std::defer_lock);
    if (workers_.empty() || count == 1 || insidePiece || !running.try_lock()) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    insidePiece = true;
    takePieces();
    insidePiece = false;
    std::exception_ptr failed;
    {
        // Every piece done, and no worker still inside takePieces with the task.
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return finished_ == count_ && busy_ == 0; });
        task_ = nullptr;
        failed = failure_;
        failure_ = nullptr;
    }
    if (failed)
        std::rethrow_exception(failed);
}

void runPieces(WorkPool* pool, std::size_t count, const std::function<void(std::size_t)>& task)
{
    if (pool != nullptr) {
        pool->run(count, task);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        task(i);
}

} // namespace sk
