// A few threads that share out independent pieces of one long step: the caller
// hands a count of pieces and a task, the pool's threads and the caller take the
// pieces in turn, and the call returns once every piece is done. Which thread runs
// a piece never changes its result; a task that combines pieces does so in their
// order after the call. The environment variable ORVA_THREADS=N sets the threads
// (the caller counts as one, at most kMaxThreads), as ORVA_SIMD_LIMIT limits the
// vector paths.
#pragma once

#include <algorithm>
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

    // Tests only: runs on the thread that takes a piece, just before the piece runs, with
    // the piece's number in its call and the call's count of pieces; one piece at a time
    // (under the pool's lock), so that a flag raised here is seen by every piece taken
    // after it. A stop raised at a known piece, and the pieces and calls taken after it,
    // tell how far a walk goes past a stop. It must not call into the pool. Set it while
    // no call runs.
    std::function<void(std::size_t, std::size_t)> pieceTaken;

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
        unsigned control = 0; // the caller's MXCSR, which every piece runs under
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

// How many pieces a walk over a plane of `frames` is cut into on the pool: one a
// thread, none shorter than `least` nor than 16384 frames, below which a piece costs
// more to hand out than to walk.
std::size_t planePieces(WorkPool* pool, std::size_t frames, std::size_t least = 0) noexcept;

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

// A stop that the pieces of one walk ask from several threads: one at a time, and
// true from the first time it was, without being asked again.
class StopLatch {
public:
    explicit StopLatch(const std::function<bool()>& stop) noexcept : stop_(stop) {}

    bool operator()()
    {
        if (stopped_.load(std::memory_order_relaxed))
            return true;
        if (!stop_)
            return false;
        std::lock_guard<std::mutex> lock(asking_);
        if (!stopped_.load(std::memory_order_relaxed) && stop_())
            stopped_ = true;
        return stopped_.load(std::memory_order_relaxed);
    }
    bool raised() const noexcept { return stopped_.load(); }

private:
    const std::function<bool()>& stop_;
    std::mutex asking_;
    std::atomic<bool> stopped_{false};
};

// The length of the pieces walkInPieces cuts n samples into: a whole number of
// `align` samples (the blocks or frames the walk sums over), about a sixteenth of
// the signal, no shorter than 2^18 samples, so that a warm-up costs little beside its
// piece, and no longer than 2^20, so that a stop is soon looked at. It depends on n and align only, never on the threads.
std::size_t walkPieceLength(std::size_t n, std::size_t align) noexcept;

// A recursion over samples [0, n) in pieces of `length` samples, side by side on the
// pool. The first piece starts from `start` (`rest` when none is given); every later
// one from the state the
// recursion reaches when it is run from rest over the `memory` samples before the
// piece (see recursionMemory): long enough for every trace of where it started to
// fall below the last bit, so each piece goes on as one walk from the beginning
// would, within that walk's own rounding. The pieces and their warm-ups depend on n,
// length and memory alone, never on the threads, so the values are the same for
// every thread count. A memory of a whole piece or more (a
// recursion that hardly decays) runs the pieces in order, each from the state the
// last one left.
//   advance(state, begin, end): the recursion over [begin, end), nothing written;
//   emit(state, begin, end): the recursion over [begin, end) with its outputs.
// inPlace: emit overwrites what advance reads, so every warm-up is done before any
// piece is emitted. stop() is asked before each piece, one thread at a time; false
// once it was true (the pieces not begun are left as they were).
template <class State, class Advance, class Emit>
bool walkInPieces(WorkPool* pool, std::size_t n, std::size_t length, std::size_t memory, bool inPlace,
                  const State& rest, Advance&& advance, Emit&& emit, const std::function<bool()>& stop = {},
                  const State* start = nullptr)
{
    if (n == 0)
        return true;
    length = std::max<std::size_t>(length, 1);
    const std::size_t pieces = (n + length - 1) / length;
    StopLatch halted(stop);
    const auto bounds = [&](std::size_t p, std::size_t& begin, std::size_t& end) {
        begin = p * length;
        end = std::min(n, begin + length);
    };
    if (memory >= length || pieces == 1) {
        State state = start != nullptr ? *start : rest;
        for (std::size_t p = 0; p < pieces; ++p) {
            if (halted())
                return false;
            std::size_t begin, end;
            bounds(p, begin, end);
            emit(state, begin, end);
        }
        return true;
    }
    const auto warmed = [&](std::size_t p) {
        State state = p == 0 && start != nullptr ? *start : rest;
        if (p > 0)
            advance(state, p * length - memory, p * length);
        return state;
    };
    if (inPlace) {
        std::vector<State> starts(pieces, rest);
        runPieces(pool, pieces, [&](std::size_t p) { starts[p] = warmed(p); });
        runPieces(pool, pieces, [&](std::size_t p) {
            if (halted())
                return;
            std::size_t begin, end;
            bounds(p, begin, end);
            emit(starts[p], begin, end);
        });
    } else {
        runPieces(pool, pieces, [&](std::size_t p) {
            if (halted())
                return;
            State state = warmed(p);
            std::size_t begin, end;
            bounds(p, begin, end);
            emit(state, begin, end);
        });
    }
    return !halted.raised();
}

// The pieces of walkInPieces (n samples cut into pieces of `length`) in groups of up
// to `lanes`, for a walk that runs a group side by side in the lanes of a vector: on
// pool's threads, group(first, count, common) for pieces [first, first + count), where
// `common` is the length every one of them has. stop() is asked before each group;
// false once it was true (the groups not begun are left as they were).
template <class Group>
bool forPieceGroups(WorkPool* pool, std::size_t n, std::size_t length, std::size_t lanes, Group&& group,
                    const std::function<bool()>& stop = {})
{
    const std::size_t pieces = (n + length - 1) / length;
    StopLatch halted(stop);
    runPieces(pool, (pieces + lanes - 1) / lanes, [&](std::size_t g) {
        if (halted())
            return;
        const std::size_t first = g * lanes, count = std::min(lanes, pieces - first);
        // Only the take's last piece is short, and it is a group's last.
        const std::size_t last = first + count - 1;
        group(first, count, std::min(n, (last + 1) * length) - last * length);
    });
    return !halted.raised();
}

} // namespace sk
