// Time of the take analysis on a 3-minute 48 kHz mono take, and the heap the analysis
// needs on top of its input for a 20-minute take (the longest file the program reads),
// on a pool of as many threads as the argument.
// The takes are synthetic: phrases, pauses, breaths and sibilants, tiled to length.
#include "bench/HeapCounter.h"
#include "dsp/TakeAnalyser.h"
#include "dsp/WorkPool.h"
#include "tests/dsp/SyntheticTake.h"

#include <benchmark/benchmark.h>

namespace {

std::vector<float> tiledTake(double seconds)
{
    const synthetic::Take cycle = synthetic::mixedTake(48000.0, 11);
    const auto n = static_cast<std::size_t>(seconds * 48000.0);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = cycle.samples[i % cycle.samples.size()];
    return x;
}

void analyseThreeMinutes(benchmark::State& state)
{
    const std::vector<float> x = tiledTake(180.0);
    sk::WorkPool pool(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), 48000.0, nullptr, nullptr, &pool);
        benchmark::DoNotOptimize(a.valid);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(180.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(analyseThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(2)->Arg(4);

void peakHeapTwentyMinutes(benchmark::State& state)
{
    const std::vector<float> x = tiledTake(1200.0);
    sk::WorkPool pool(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const std::int64_t before = heapcount::now();
        heapcount::resetPeak();
        sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), 48000.0, nullptr, nullptr, &pool);
        benchmark::DoNotOptimize(a.valid);
        state.counters["input_MB"] = static_cast<double>(x.size() * sizeof(float)) / 1e6;
        state.counters["analysis_peak_MB"] = static_cast<double>(heapcount::peak() - before) / 1e6;
        state.counters["result_MB"] = static_cast<double>(heapcount::now() - before) / 1e6;
        state.counters["voiced_s"] = a.voicedSeconds;
    }
}
BENCHMARK(peakHeapTwentyMinutes)->Unit(benchmark::kSecond)->Iterations(1)->Arg(1)->Arg(4);

} // namespace
