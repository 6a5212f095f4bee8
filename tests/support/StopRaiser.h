// Runs of a walk with a stop flag that another thread raises after a delay, for the
// tests that hold a raised stop to a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace sk::test {

template <class Result>
struct StoppedRun {
    bool raised = false; // the stop rose before the walk returned
    Result result{};
    double ms = 0.0;     // from the raise to the return
};

// work(stop) with stop raised delayMs after the start, unless work returned first.
template <class Work>
auto runWithStopAfter(double delayMs, Work&& work)
{
    using Clock = std::chrono::steady_clock;
    using Result = decltype(work(std::declval<std::atomic<bool>&>()));
    std::atomic<bool> stop{false}, done{false};
    Clock::time_point raised{};
    std::thread raiser([&] {
        const auto at = Clock::now() + std::chrono::duration<double, std::milli>(delayMs);
        while (!done.load() && Clock::now() < at)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (!done.load()) {
            raised = Clock::now();
            stop = true;
        }
    });
    StoppedRun<Result> run;
    run.result = work(stop);
    const auto returned = Clock::now();
    done = true;
    raiser.join();
    run.raised = stop.load();
    run.ms = std::chrono::duration<double, std::milli>(returned - raised).count();
    return run;
}

// runWithStopAfter, tried again with the delay halved (up to three times) while the
// walk returns before the stop rises: on a busy machine the uninterrupted walk the
// delay was taken from may have run slow.
template <class Work>
auto runWithStopNear(double delayMs, Work&& work)
{
    auto run = runWithStopAfter(delayMs, work);
    for (int tries = 1; !run.raised && tries < 4; ++tries)
        run = runWithStopAfter(delayMs /= 2.0, work);
    return run;
}

} // namespace sk::test
