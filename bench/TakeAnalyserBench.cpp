// Time of the take analysis on a 3-minute 48 kHz mono take, and the heap the analysis
// needs on top of its input for a 20-minute take (the longest file the program reads).
// The takes are synthetic: phrases, pauses, breaths and sibilants, tiled to length.
#include "dsp/TakeAnalyser.h"
#include "tests/dsp/SyntheticTake.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> heapNow{0};
std::atomic<std::int64_t> heapPeak{0};

void noteAllocation(void* p) noexcept
{
    if (p == nullptr)
        return;
    const std::int64_t now =
        heapNow.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* countedNew(std::size_t n)
{
    void* p = std::malloc(std::max<std::size_t>(n, 1));
    if (p == nullptr)
        throw std::bad_alloc();
    noteAllocation(p);
    return p;
}

void countedDelete(void* p) noexcept
{
    if (p == nullptr)
        return;
    heapNow.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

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
    for (auto _ : state) {
        sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), 48000.0, nullptr);
        benchmark::DoNotOptimize(a.valid);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(180.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(analyseThreeMinutes)->Unit(benchmark::kSecond)->Iterations(2);

void peakHeapTwentyMinutes(benchmark::State& state)
{
    const std::vector<float> x = tiledTake(1200.0);
    for (auto _ : state) {
        const std::int64_t before = heapNow.load();
        heapPeak.store(before);
        sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), 48000.0, nullptr);
        benchmark::DoNotOptimize(a.valid);
        state.counters["input_MB"] = static_cast<double>(x.size() * sizeof(float)) / 1e6;
        state.counters["analysis_peak_MB"] = static_cast<double>(heapPeak.load() - before) / 1e6;
        state.counters["result_MB"] = static_cast<double>(heapNow.load() - before) / 1e6;
        state.counters["voiced_s"] = a.voicedSeconds;
    }
}
BENCHMARK(peakHeapTwentyMinutes)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

// Every allocation of this binary is counted, so the peak above is exact.
void* operator new(std::size_t n) { return countedNew(n); }
void* operator new[](std::size_t n) { return countedNew(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return countedNew(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
