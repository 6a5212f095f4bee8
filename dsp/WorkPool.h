// A few threads that share out independent pieces of one long step: the caller
// hands a count of pieces and a task, the pool's threads and the caller take the
// pieces in turn, and the call returns once every piece is done. Which thread runs
// a piece never changes its result; a task that combines pieces does so in their
// order after the call. The environment variable ORVA_THREADS=N sets the threads
// (the caller counts as one, at most kMaxThreads), as ORVA_SIMD_LIMIT limits the
// vector paths.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sk {

class WorkPool {
public:
    static constexpr int kMaxThreads = 8;

    // threads counts the caller; 1 or fewer starts no thread and runs every piece on
    // the caller. Fewer threads than asked when the system refuses one.
    explicit WorkPool(int threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The hardware threads, at most kMaxThreads; ORVA_THREADS in their place.
    static int defaultThreads() noexcept;

    // Threads that take pieces, the caller included.
    int threads() const noexcept { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(i) for every i in [0, count) and returns when all are done. A piece
    // that throws lets the others finish and the first exception is thrown here.
    // Pieces are taken in order of i. A call from inside a piece, or from another
    // thread while a call runs, shares its pieces with the threads that are free;
    // the caller always takes its own call's pieces too, so a call ends even when
    // every other thread is busy.
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    struct Batch {
        const std::function<void(std::size_t)>* task = nullptr;
        std::size_t count = 0;
        std::size_t next = 0;
        std::atomic<std::size_t> finished{0}; // changed under the mutex, read outside it while spinning
        std::exception_ptr failure;
    };

    void workerLoop();
    // Runs the next piece of batch; called and returning with lock held.
    void runPiece(Batch& batch, std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<Batch*> open_; // calls with pieces not yet taken, newest last
    std::atomic<std::size_t> openCount_{0}; // open_.size(), for threads spinning outside the mutex
    bool quit_ = false;
};

// Runs task(i) for i in [0, count) on pool, or on the caller when pool is null.
void runPieces(WorkPool* pool, std::size_t count, const std::function<void(std::size_t)>& task);

// Runs work(stage, segment) for every stage below `stages` and every segment below
// `segments`: each stage takes the segments in order, and a stage works on a segment
// only once the stage before it has finished that segment. With threads the stages
// overlap in rounds (in round r stage k works on segment r - k), so a chain of
// recursions over a long signal runs as a pipeline while every recursion keeps its
// own order. What a stage leaves for the next one for segment s is read in the next
// round at the latest: two slots a stage (s % 2) suffice. False, between rounds,
// once stop() is true.
bool runStages(WorkPool* pool, std::size_t stages, std::size_t segments,
               const std::function<void(std::size_t, std::size_t)>& work, const std::function<bool()>& stop = {});

} // namespace sk
