// Throughput of the mastering units on one core: the master chain with every stage
// on and the song meter, 48 kHz stereo in 256-frame blocks. The "x_realtime"
// counter is seconds of audio processed per second of wall time.
#include "dsp/DenormalGuard.h"
#include "master/MasterChain.h"
#include "master/MasterSettings.h"
#include "master/SongMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kBlocks = 375; // 2 s

struct Material {
    std::vector<float> left, right;
    Material() : left(kBlock * kBlocks), right(kBlock * kBlocks)
    {
        std::mt19937 rng(1);
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(kRate);
            const float kick = std::fmod(t, 0.5f) < 0.15f ? 0.6f * std::sin(2.0f * 3.14159265f * 55.0f * t) : 0.0f;
            left[i] = kick + 0.1f * g(rng);
            right[i] = kick + 0.1f * g(rng);
        }
    }
};

void setRealtime(benchmark::State& state, std::int64_t frames)
{
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

sk::master::MasterSettings everyStageOn()
{
    sk::master::MasterSettings s;
    s[0] = 1.0f;
    const float bands[8][6] = {{1, 55, 1.5f, 0.75f, 0, 0},     {0, 95, -1, 1, 0, 0},       {0, 260, -2, 1, 0, 0},
                               {0, 560, 1, 1.1f, 0, 0},        {0, 1400, 0.5f, 1, 0, 0},   {0, 3300, 0, 1.2f, 3, 2},
                               {0, 7000, -1, 1.3f, 3, 4},      {2, 10500, 1.5f, 0.75f, 0, 0}};
    for (std::size_t b = 0; b < 8; ++b)
        for (std::size_t k = 0; k < 6; ++k)
            s[5 + 6 * b + k] = bands[b][k];
    for (std::size_t k = 0; k < 3; ++k) {
        s[56 + k] = -24.0f;
        s[59 + k] = 2.0f;
    }
    s[72] = 100.0f; // low mono
    s[74] = 1.5f;   // width
    s[78] = 0.5f;   // glue mix
    s[79] = 6.0f;   // gain to target
    return s;
}

void masterChainEveryStage(benchmark::State& state)
{
    const sk::DenormalGuard guard;
    const Material source;
    Material work;
    auto chain = std::make_unique<sk::master::MasterChain>();
    chain->prepare(kRate);
    chain->configure(everyStageOn(), true);
    for (auto _ : state) {
        work = source;
        for (int b = 0; b < kBlocks; ++b) {
            sk::StereoBuffer buffer{{work.left.data() + b * kBlock, work.right.data() + b * kBlock}};
            chain->process(buffer, kBlock);
        }
        benchmark::DoNotOptimize(work.left.data());
    }
    setRealtime(state, kBlock * kBlocks);
}
BENCHMARK(masterChainEveryStage)->Unit(benchmark::kMillisecond);

void songMeter(benchmark::State& state)
{
    const sk::DenormalGuard guard;
    const Material source;
    auto meter = std::make_unique<sk::master::SongMeter>();
    meter->prepare(kRate);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            meter->process(source.left.data() + b * kBlock, source.right.data() + b * kBlock, kBlock);
        benchmark::DoNotOptimize(meter->countedHops);
    }
    sk::master::SongAnalysis analysis;
    meter->evaluate(analysis);
    benchmark::DoNotOptimize(analysis.data());
    setRealtime(state, kBlock * kBlocks);
}
BENCHMARK(songMeter)->Unit(benchmark::kMillisecond);

} // namespace
