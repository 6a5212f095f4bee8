/*
 * Times sk::fastAmplitudeToDb against 20·log10 on the same 4096 inputs, which run from 1e-6 up to
 * just under 1, so the log never sees zero. Each pass sums the results into one float kept live by
 * DoNotOptimize. Items per second count one conversion per input.
 */
#include "dsp/FastMath.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

void fastAmplitudeToDb(benchmark::State& state)
{
    std::vector<float> in(4096);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 1e-6f + static_cast<float>(i) / 4096.0f;
    for (auto _ : state) {
        float sum = 0.0f;
        for (float v : in)
            sum += sk::fastAmplitudeToDb(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(in.size()));
}
BENCHMARK(fastAmplitudeToDb);

void exactAmplitudeToDb(benchmark::State& state)
{
    std::vector<float> in(4096);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 1e-6f + static_cast<float>(i) / 4096.0f;
    for (auto _ : state) {
        float sum = 0.0f;
        for (float v : in)
            sum += 20.0f * std::log10(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(in.size()));
}
BENCHMARK(exactAmplitudeToDb);

} // namespace
