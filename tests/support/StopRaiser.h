// Runs of a walk on a work pool with its stop raised at a known piece, for the tests that
// hold a raised stop to a bound: the bound is on the pieces the walk still takes after
// the raise, which the code controls, never on the time it takes, which the machine's
// load does.
#pragma once

#include "dsp/WorkPool.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace sk::test {

template <class Result>
struct StoppedRun {
    bool raised = false;     // the stop rose before the walk returned
    Result result{};
    std::uint64_t pieces = 0; // the pieces the pool handed out to the walk
    std::uint64_t after = 0;  // of those, the ones taken after the stop rose, the one it rose at included
    std::uint64_t callsAfter = 0; // calls of the pool whose first piece was taken after that one
};

// work() with flag set to 1 just before the pool hands out its piece number `at` (from
// 0); never set when the walk takes fewer pieces. The flag is left as it ends.
template <class Flag, class Work>
auto runRaisingAtPiece(WorkPool& pool, std::uint64_t at, Flag& flag, Work&& work)
{
    using Result = decltype(work());
    bool raised = false;
    std::uint64_t taken = 0, callsAfter = 0; // changed one piece at a time, under the pool's lock
    pool.pieceTaken = [&](std::size_t piece, std::size_t) {
        if (taken > at && piece == 0)
            ++callsAfter;
        if (taken++ == at) {
            flag.store(1);
            raised = true;
        }
    };
    StoppedRun<Result> run;
    run.result = work();
    pool.pieceTaken = nullptr;
    run.raised = raised;
    run.pieces = taken;
    run.after = taken > at ? taken - at : 0;
    run.callsAfter = callsAfter;
    return run;
}

// work(stop) with stop raised just before the pool hands out its piece number `at`.
template <class Work>
auto runWithStopAtPiece(WorkPool& pool, std::uint64_t at, Work&& work)
{
    std::atomic<bool> stop{false};
    return runRaisingAtPiece(pool, at, stop, [&] { return work(stop); });
}

// The pieces work(stop) takes on pool when the stop never rises.
template <class Work>
std::uint64_t piecesOf(WorkPool& pool, Work&& work)
{
    return runWithStopAtPiece(pool, ~std::uint64_t{0}, std::forward<Work>(work)).pieces;
}

} // namespace sk::test
