// Throughput of the vocal chain's spectral clean-up with every stage engaged (resonance
// cut and lift, noise and room suppressor, breath gate, click remover), 48 kHz stereo
// in 256-frame blocks. "x_realtime" is seconds of audio processed per second.
#include "chain/SpectralCleanup.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// 2 s of material is 96000 frames. At 256 frames per block that is exactly 375 blocks.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Two seconds of voice, noisy pauses, a breath and clicks, different on each side.
struct Material {
    std::vector<float> left, right;
    Material() : left(96000), right(96000)
    {
        std::mt19937 rng(3);
        std::normal_distribution<float> g(0.0f, 1.0f);
        // dull is a one-pole low-pass of the noise: each step moves it 12% of the way toward a new
        // draw.
        float dull = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = 3e-4f * g(rng);
            right[i] = 3e-4f * g(rng);
            dull += 0.12f * (g(rng) - dull);
            // The material cycles through four 9000-sample parts: part 0 has only the floor, parts
            // 1 and 2 carry a 160 Hz tone, and part 3 carries the filtered noise. For example, i =
            // 20000 gives 20000/9000 = 2, so that sample is tone.
            const std::size_t part = (i / 9000) % 4;
            if (part == 1 || part == 2) {
                float v = 0.0f;
                const double phase = 2.0 * std::numbers::pi * 160.0 * static_cast<double>(i) / kRate;
                // The harmonics of 160 Hz below 8000 Hz, which means k runs from 1 to 49.
                for (int k = 1; k * 160 < 8000; ++k)
                    v += 0.08f / static_cast<float>(k) * static_cast<float>(std::sin(phase * k));
                left[i] += v;
                right[i] += 0.7f * v;
            } else if (part == 3) {
                left[i] += 0.02f * dull;
                right[i] += 0.02f * dull;
            }
            // A click every 4513 samples, the first at i = 2000 and the next at 6513. It has
            // opposite signs on the two sides.
            if (i % 4513 == 2000) {
                left[i] += 0.05f;
                right[i] -= 0.04f;
            }
        }
    }
};

void configure(sk::SpectralCleanup& unit)
{
    sk::ChainSettings& s = unit.settings;
    s[0] = 1.0f;
    s[472] = 1.0f;
    const std::pair<std::size_t, float> entries[] = {
        {473, 160.0f}, {474, 6.0f},  {476, 200.0f}, {477, 12000.0f}, {478, 1.0f},  {479, 0.3f},
        {480, 10.0f},  {481, -50.0f}, {482, 1.0f},  {483, 8.0f},     {484, 0.5f},  {485, 0.8f},
        {486, 9.0f},   {487, -25.0f}, {488, 0.05f}, {675, 18.0f}};
    // Each entry is written at its index. Indices not listed keep the values the record was built
    // with.
    for (const auto& [index, value] : entries)
        s[index] = value;
    // Fills three 52-slot runs. Slots 489 to 540 are all -80. Slots 541 to 592 are 1.0 for k from
    // 30 to 36 and 0.1 otherwise. Slots 623 to 674 are 2.0 for k from 40 to 44 and 0 otherwise.
    for (std::size_t k = 0; k < 52; ++k) {
        s[489 + k] = -80.0f;
        s[541 + k] = (k >= 30 && k <= 36) ? 1.0f : 0.1f;
        s[623 + k] = (k >= 40 && k <= 44) ? 2.0f : 0.0f;
    }
    unit.enabled = 1;
    // prepare comes last, after the record and the enabled flag are written, and is given two
    // channels.
    unit.prepare(kRate, 2);
}

void spectralCleanupEveryStage(benchmark::State& state)
{
    const Material source;
    // process works in place, so source stays untouched and m is refilled from it at the start of
    // every iteration.
    Material m = source;
    sk::SpectralCleanup unit;
    configure(unit);
    // If the unit did not engage, the run is reported as an error rather than timed.
    if (unit.engaged != 1)
        state.SkipWithError("the clean-up is not engaged");
    for (auto _ : state) {
        std::copy(source.left.begin(), source.left.end(), m.left.begin());
        std::copy(source.right.begin(), source.right.end(), m.right.begin());
        // Only whole blocks are processed. With 96000 frames and 256-frame blocks, that covers
        // every sample.
        for (std::size_t i = 0; i + kBlock <= m.left.size(); i += kBlock) {
            sk::StereoBuffer b;
            b.channels[0] = m.left.data() + i;
            b.channels[1] = m.right.data() + i;
            unit.process(b, kBlock);
        }
        benchmark::DoNotOptimize(m.left.data());
    }
    // This rate multiplies 2 s by the iteration count and divides by the elapsed time, which gives
    // seconds of audio per second.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(m.left.size()) / kRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(spectralCleanupEveryStage)->Unit(benchmark::kMillisecond);

} // namespace
