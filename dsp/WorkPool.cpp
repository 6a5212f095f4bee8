#include "dsp/WorkPool.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace sk {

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

void WorkPool::runPiece(Batch& batch, std::unique_lock<std::mutex>& lock)
{
    const std::size_t i = batch.next++;
    if (batch.next == batch.count)
        open_.erase(std::find(open_.begin(), open_.end(), &batch));
    const auto* task = batch.task;
    lock.unlock();
    std::exception_ptr failed;
    try {
        (*task)(i);
    } catch (...) {
        failed = std::current_exception();
    }
    lock.lock();
    if (failed && !batch.failure)
        batch.failure = failed;
    // The caller may return and drop the batch once this is seen: not touched after.
    if (++batch.finished == batch.count)
        done_.notify_all();
}

void WorkPool::workerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || !open_.empty(); });
        if (quit_)
            return;
        // The newest call first: it is most likely a piece's own inner call, which
        // that piece waits on.
        runPiece(*open_.back(), lock);
    }
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)>& task)
{
    if (count == 0)
        return;
    if (workers_.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    Batch batch;
    batch.task = &task;
    batch.count = count;
    std::unique_lock<std::mutex> lock(mutex_);
    open_.push_back(&batch);
    wake_.notify_all();
    while (batch.next < batch.count)
        runPiece(batch, lock);
    done_.wait(lock, [&] { return batch.finished == batch.count; });
    const std::exception_ptr failed = batch.failure;
    lock.unlock();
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
