// Throughput of the whole vocal chain on one core: 48 kHz stereo in 256-frame
// blocks, every stage engaged (spectral clean-up, de-clip, hum notches, both band
// banks, tone hold, all three sends). The "x_realtime" counter is seconds of audio
// processed per second of wall time.
#include "chain/VocalChain.h"
#include "dsp/DenormalGuard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
// 188 × 256 = 48128 frames, which is about 1.003 s.
constexpr int kBlocks = 188; // about a second

sk::ChainSettings everyStageOn()
{
    sk::ChainSettings r;
    // put copies the list in order from first onward. For example, put(13, {eight values}) writes
    // slots 13 to 20.
    auto put = [&](std::size_t first, std::initializer_list<float> v) { std::copy(v.begin(), v.end(), r.data() + first); };
    r[0] = 1.0f;
    // From here the groups cover 2 to 12, then eleven eight-value groups at 13 to 100, then 101 to
    // 116, 117 to 128 and 129 to 148.
    put(2, {2, -50, 2, 6, -20, 6, -45, 300, 150, 6, 10});
    put(13, {1, 3, 80, 0, 0.7f, 24, 0, 0});
    put(21, {1, 1, 120, 1.5f, 0.7f, 24, 2, -20});
    put(29, {1, 0, 250, 1.0f, 1.0f, 24, 3, -18});
    put(37, {1, 0, 400, -2.0f, 1.2f, 24, 4, -22});
    put(45, {1, 0, 800, -1.0f, 1.5f, 24, 3, -24});
    put(53, {1, 0, 3500, 2.0f, 1.0f, 24, 3, -16});
    put(61, {1, 2, 10000, 3.0f, 0.7f, 24, 0, 0});
    put(69, {1, 4, 17000, 0, 0.7f, 24, 0, 0});
    put(77, {1, 5, 2500, -4.0f, 8.0f, 24, 0, 0});
    put(85, {1, 5, 4700, -3.0f, 8.0f, 24, 0, 0});
    put(93, {1, 5, 6100, -2.0f, 8.0f, 24, 0, 0});
    put(101, {-22, 3, 6, 2, 80, 2, 0, 1, -26, 2.5f, 8, 12, 80, 900, 1.5f, 0});
    put(117, {6500, 4500, -24, 5, 8, 0, 1, 2, 0.3f, 0.2f, 3200, 0});
    put(129, {1, 1.5f, 25, 300, 8000, 0.35f, -18, 4, 1, 1, 0, 0.25f, 0.2f, 0.5f, 300, 5000, -20, 6, -24, 0.6f});
    put(221, {320, 1.2f, -20, 3, 3500, 1.4f, -22, 3, 9000, 6750, -24, 4});
    put(325, {2, 60, 120});
    put(334, {12, 8});
    put(342, {20, 20});
    r[350] = 1.0f;
    // Fourteen bands of eight slots each, at 351 through 462. The first six are placed at 150 +
    // 80b (150 to 550); the rest at 2500 + 1200(b − 6) (2500 to 10900). Slots 1, 4 and 7 keep
    // their constructed values.
    for (std::size_t b = 0; b < 14; ++b) {
        float* band = r.data() + 351 + 8 * b;
        band[0] = b < 6 ? 150.0f + 80.0f * static_cast<float>(b) : 2500.0f + 1200.0f * static_cast<float>(b - 6);
        band[2] = -20.0f, band[3] = 3.0f, band[5] = -18.0f, band[6] = 4.0f;
    }
    r[466] = 70.0f;
    r[472] = 1.0f;
    r[474] = 0.06f, r[480] = 0.06f, r[486] = 0.06f;
    put(677, {2, 3, -45});
    r[681] = 0.95f;
    return r;
}

void wholeChain(benchmark::State& state)
{
    std::vector<float> left(kBlock * kBlocks), right(kBlock * kBlocks);
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // A half-wave envelope. The sine's period is 2π/0.00013 ≈ 48332 samples, so the
        // 48128-frame input holds about one voiced half and one silent half.
        const float phrase = std::max(0.0f, std::sin(static_cast<float>(i) * 0.00013f));
        // Noise plus a sine at 0.031 rad per sample, about 237 Hz at 48 kHz.
        const float v = 0.3f * phrase * (g(rng) + 2.0f * std::sin(static_cast<float>(i) * 0.031f));
        left[i] = std::clamp(v, -0.97f, 0.97f);
        // The right side is 0.9 of the left plus its own noise, so the channels differ. Both sides
        // are clamped to ±0.97.
        right[i] = std::clamp(0.9f * v + 0.05f * g(rng), -0.97f, 0.97f);
    }
    std::vector<float> workL(left.size()), workR(right.size());

    sk::VocalChain chain;
    // The sends are set before prepare and before the settings are applied.
    chain.amounts.reverbSend = 1.0f;
    chain.amounts.echoSend = 1.0f;
    chain.prepare(kRate);
    const sk::ChainSettings record = everyStageOn();
    // record is a local that lives through the whole function, including the timed loop.
    chain.setSettings(record.data(), 1);
    // The latencies are read after setSettings. If either is zero, the run is reported as an error
    // rather than timed.
    if (chain.spectralLatency == 0 || chain.declipLatency == 0)
        state.SkipWithError("the spectral clean-up and the de-clip must be engaged");
    sk::ChainBlockStats stats;
    // The guard is built once, before the loop, and stays in scope for every iteration.
    const sk::DenormalGuard flush;
    for (auto _ : state) {
        std::copy(left.begin(), left.end(), workL.begin());
        std::copy(right.begin(), right.end(), workR.begin());
        for (int b = 0; b < kBlocks; ++b) {
            sk::StereoBuffer buffer{{workL.data() + b * kBlock, workR.data() + b * kBlock}};
            // beginBlock is called with the block length before each process call.
            chain.beginBlock(kBlock);
            chain.process(buffer, kBlock, &stats);
        }
        benchmark::DoNotOptimize(workL.data());
    }
    // 48128/48000 s of audio per iteration, turned into a rate over the elapsed time.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kBlock * kBlocks) / kRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(wholeChain)->Unit(benchmark::kMillisecond);

} // namespace
