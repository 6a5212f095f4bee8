#include "dsp/WorkPool.h"

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <system_error>

namespace sk {

namespace {

// Pieces often come in quick rounds (a pipeline's steps meet after every segment):
// a thread that finds nothing to do, or a caller whose pieces are still running,
// looks again for this long before it sleeps, which spares the wake-up's delay.
constexpr auto kSpin = std::chrono::microseconds(100);

template <class Ready>
bool spinUntil(Ready&& ready) noexcept
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 1;; ++i) {
        if (ready())
            return true;
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

} // namespace

WorkPool::WorkPool(int threads)
{
    const int extra = std::clamp(threads, 1, kMaxThreads) - 1;
    // A system that gives no more threads, or no memory for one, leaves the pool the
    // threads it has (at least the caller's); those already started are joined as
    // always, never dropped while they run.
    try {
        workers_.reserve(static_cast<std::size_t>(extra));
        for (int i = 0; i < extra; ++i)
            workers_.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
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
    if (batch.next == batch.count) {
        open_.erase(std::find(open_.begin(), open_.end(), &batch));
        openCount_.store(open_.size(), std::memory_order_relaxed);
    }
    if (pieceTaken)
        pieceTaken(i, batch.count);
    const auto* task = batch.task;
    const unsigned control = batch.control;
    lock.unlock();
    // A piece runs with the caller's floating-point control (denormals flushed or
    // not), whichever thread takes it: the same piece must give the same bits.
    const unsigned own = _mm_getcsr();
    if (own != control)
        _mm_setcsr(control);
    std::exception_ptr failed;
    try {
        (*task)(i);
    } catch (...) {
        failed = std::current_exception();
    }
    if (own != control)
        _mm_setcsr(own);
    lock.lock();
    if (failed && !batch.failure)
        batch.failure = failed;
    // The caller may return and drop the batch once this is seen: not touched after.
    if (batch.finished.fetch_add(1, std::memory_order_release) + 1 == batch.count)
        done_.notify_all();
}

void WorkPool::workerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (open_.empty() && !quit_) {
            lock.unlock();
            spinUntil([&] { return openCount_.load(std::memory_order_relaxed) != 0; });
            lock.lock();
        }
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
        for (std::size_t i = 0; i < count; ++i) {
            if (pieceTaken) {
                const std::lock_guard<std::mutex> lock(mutex_);
                pieceTaken(i, count);
            }
            task(i);
        }
        return;
    }
    Batch batch;
    batch.task = &task;
    batch.count = count;
    batch.control = _mm_getcsr();
    std::unique_lock<std::mutex> lock(mutex_);
    open_.push_back(&batch);
    openCount_.store(open_.size(), std::memory_order_relaxed);
    wake_.notify_all();
    while (batch.next < batch.count)
        runPiece(batch, lock);
    if (batch.finished.load(std::memory_order_acquire) != batch.count) {
        lock.unlock();
        spinUntil([&] { return batch.finished.load(std::memory_order_acquire) == batch.count; });
        lock.lock();
    }
    done_.wait(lock, [&] { return batch.finished.load(std::memory_order_relaxed) == batch.count; });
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

std::size_t walkPieceLength(std::size_t n, std::size_t align) noexcept
{
    align = std::max<std::size_t>(align, 1);
    const std::size_t wanted = std::clamp<std::size_t>((n + 15) / 16, std::size_t{1} << 18, std::size_t{1} << 20);
    return (wanted + align - 1) / align * align;
}

bool runStages(WorkPool* pool, std::size_t stages, std::size_t segments,
               const std::function<void(std::size_t, std::size_t)>& work, const std::function<bool()>& stop)
{
    if (stages == 0 || segments == 0)
        return true;
    if (pool == nullptr || pool->threads() < 2 || stages == 1) {
        for (std::size_t s = 0; s < segments; ++s) {
            if (stop && stop())
                return false;
            for (std::size_t k = 0; k < stages; ++k)
                work(k, s);
        }
        return true;
    }
    for (std::size_t round = 0; round + 1 < segments + stages; ++round) {
        if (stop && stop())
            return false;
        const std::size_t first = round >= segments ? round - segments + 1 : 0;
        const std::size_t last = std::min(round, stages - 1);
        pool->run(last - first + 1, [&](std::size_t i) { work(first + i, round - first - i); });
    }
    return true;
}

std::size_t planePieces(WorkPool* pool, std::size_t frames, std::size_t least) noexcept
{
    constexpr std::size_t kShortest = std::size_t{1} << 14;
    const std::size_t threads = pool != nullptr ? static_cast<std::size_t>(pool->threads()) : 1;
    return std::max<std::size_t>(1, std::min(threads, frames / std::max(least, kShortest)));
}

} // namespace sk
