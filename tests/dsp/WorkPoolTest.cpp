// The pool that shares out the pieces of a step: every piece runs once, the call
// waits for all of them, a failing piece's exception reaches the caller after the
// others finished, and calls from inside a piece or from a second thread still run
// every piece.
#include "dsp/WorkPool.h"

#include "dsp/DenormalGuard.h"
#include "tests/support/AllocationControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

TEST(WorkPool, EveryPieceRunsOnceAtEverySize)
{
    for (const int threads : {1, 2, 4, 8}) {
        sk::WorkPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            for (int round = 0; round < 20; ++round)
                pool.run(count, [&](std::size_t i) { runs[i].fetch_add(1); });
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 20) << threads << " threads, piece " << i << " of " << count;
        }
    }
}

TEST(WorkPool, PiecesRunOnSeveralThreadsAtOnce)
{
    sk::WorkPool pool(4);
    std::atomic<int> inside{0}, most{0};
    pool.run(4, [&](std::size_t) {
        const int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Each piece waits until another one is in too, however long a busy machine
        // takes to give a second thread a core; a pool that runs one piece at a time
        // never gets there, and the limit ends the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (most.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        inside.fetch_sub(1);
    });
    EXPECT_GE(most.load(), 2);
}

TEST(WorkPool, AFailingPieceReachesTheCallerAfterTheOthersFinished)
{
    for (const int threads : {1, 4}) {
        sk::WorkPool pool(threads);
        std::atomic<int> done{0};
        EXPECT_THROW(pool.run(64,
                              [&](std::size_t i) {
                                  if (i == 5)
                                      throw std::runtime_error("piece failed");
                                  done.fetch_add(1);
                              }),
                     std::runtime_error);
        // The failing piece stops the serial walk; on threads the others all ran.
        if (threads > 1) {
            EXPECT_EQ(done.load(), 63);
        }
        // The pool is still usable.
        std::atomic<int> again{0};
        pool.run(10, [&](std::size_t) { again.fetch_add(1); });
        EXPECT_EQ(again.load(), 10);
    }
}

TEST(WorkPool, NestedAndConcurrentCallsRunEveryPiece)
{
    sk::WorkPool pool(4);
    std::atomic<int> inner{0};
    pool.run(8, [&](std::size_t) { pool.run(8, [&](std::size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 64);

    std::atomic<int> fromTwo{0};
    std::thread other([&] {
        for (int r = 0; r < 50; ++r)
            pool.run(16, [&](std::size_t) { fromTwo.fetch_add(1); });
    });
    for (int r = 0; r < 50; ++r)
        pool.run(16, [&](std::size_t) { fromTwo.fetch_add(1); });
    other.join();
    EXPECT_EQ(fromTwo.load(), 2 * 50 * 16);
}

// A call made inside a piece gets the threads the outer call leaves free: two inner
// pieces are seen running at once while the outer call's other piece is still busy.
TEST(WorkPool, ANestedCallSharesItsPiecesWithFreeThreads)
{
    sk::WorkPool pool(4);
    std::atomic<int> inside{0}, most{0};
    std::atomic<bool> innerDone{false};
    pool.run(2, [&](std::size_t outer) {
        if (outer == 1) {
            // Holds one thread until the inner call is over.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!innerDone.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            return;
        }
        pool.run(3, [&](std::size_t) {
            const int now = inside.fetch_add(1) + 1;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Until two inner pieces ran at once (see above); the limit ends a wait for
            // a pool that never lets them.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (most.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            inside.fetch_sub(1);
        });
        innerDone = true;
    });
    EXPECT_GE(most.load(), 2);
}

// A pipeline's steps: each takes the segments in order, never a segment the step
// before has not finished, and a raised stop ends the run between rounds.
TEST(WorkPool, StagesFollowEachOtherOverTheSegments)
{
    for (const int threads : {1, 2, 4}) {
        sk::WorkPool pool(threads);
        for (const std::size_t segments : {std::size_t{1}, std::size_t{2}, std::size_t{9}}) {
            constexpr std::size_t kStages = 4;
            std::atomic<long> last[kStages];
            for (auto& l : last)
                l = -1;
            std::atomic<int> wrong{0};
            EXPECT_TRUE(sk::runStages(&pool, kStages, segments, [&](std::size_t k, std::size_t s) {
                const auto segment = static_cast<long>(s);
                if (last[k].load() != segment - 1 || (k > 0 && last[k - 1].load() < segment))
                    wrong.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(100 * (k + 1)));
                last[k] = segment;
            }));
            EXPECT_EQ(wrong.load(), 0) << threads << " threads, " << segments << " segments";
            for (auto& l : last)
                EXPECT_EQ(l.load(), static_cast<long>(segments) - 1);
        }
        int asked = 0;
        std::atomic<int> ran{0};
        EXPECT_FALSE(sk::runStages(&pool, 2, 100, [&](std::size_t, std::size_t) { ran.fetch_add(1); },
                                   [&] { return ++asked > 3; }));
        EXPECT_LE(ran.load(), 6) << threads << " threads";
    }
}

// With no memory to be had for its threads the pool still comes up, with the
// caller's thread alone, and runs every piece.
TEST(WorkPool, NoMemoryForItsThreadsLeavesTheCallersThread)
{
    testalloc::failFrom = 1;
    try {
        sk::WorkPool starved(4);
        testalloc::failFrom = 0;
        EXPECT_EQ(starved.threads(), 1);
        std::vector<int> ran(8, 0);
        starved.run(ran.size(), [&](std::size_t i) { ++ran[i]; });
        EXPECT_EQ(ran, std::vector<int>(8, 1));
    } catch (const std::bad_alloc&) {
        testalloc::failFrom = 0;
        ADD_FAILURE() << "the pool gave up for want of memory";
    }
    testalloc::failFrom = 0;
}

TEST(WorkPool, SizeFollowsTheEnvironment)
{
    const char* before = std::getenv("ORVA_THREADS");
    const std::string kept = before != nullptr ? before : "";
    const struct Case {
        const char* value;
        int expected; // 0: the hardware's count, at most 8
    } cases[] = {{"1", 1}, {"3", 3}, {"64", 8}, {"0", 0}, {"x", 0}};
    const int hardware = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    for (const auto& c : cases) {
        setenv("ORVA_THREADS", c.value, 1);
        EXPECT_EQ(sk::WorkPool::defaultThreads(), c.expected == 0 ? hardware : c.expected) << c.value;
    }
    if (before != nullptr)
        setenv("ORVA_THREADS", kept.c_str(), 1);
    else
        unsetenv("ORVA_THREADS");
}

} // namespace

// Whichever thread takes a piece, it works under the caller's floating-point control:
// a walk that flushes denormals on the caller must flush them on every thread, or
// the same piece would give other bits on another thread.
TEST(WorkPool, PiecesRunUnderTheCallersDenormalControl)
{
    sk::WorkPool pool(4);
    const auto flushedInEveryPiece = [&] {
        std::vector<float> halved(64, 1.0f);
        volatile float tiny = 1e-39f; // a denormal
        pool.run(halved.size(), [&](std::size_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            halved[i] = tiny * 0.5f;
        });
        std::size_t zero = 0;
        for (const float v : halved)
            zero += v == 0.0f ? 1 : 0;
        return zero;
    };
    {
        const sk::DenormalGuard flush;
        EXPECT_EQ(flushedInEveryPiece(), 64u);
    }
    EXPECT_EQ(flushedInEveryPiece(), 0u);
}

} // namespace ORVA_TEST_FILE
