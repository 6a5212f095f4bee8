// Throughput of the vocal chain's level and space units on one core: 48 kHz stereo
// in 256-frame blocks, every stage engaged (all three sends open). The
// "x_realtime" counter is seconds of audio processed per second of wall time.
#include "chain/ChainDeEsser.h"
#include "chain/DeClip.h"
#include "chain/LevelRider.h"
#include "chain/LookaheadGain.h"
#include "chain/PlosiveGuard.h"
#include "chain/SpaceSends.h"
#include "dsp/DenormalGuard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
// 188 × 256 = 48128 frames, and 48128 / 48000 ≈ 1.003 s.
constexpr int kBlocks = 188; // about a second

// A vocal-like stand-in: noise swelling in phrases with short pauses and a few
// clipped peaks, so that gates, detectors and repairs all have work.
struct Take {
    std::vector<float> left, right;
    Take()
        : left(kBlock * kBlocks), right(kBlock * kBlocks)
    {
        std::mt19937 rng(3);
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            // The positive half of a slow sine with a period of 2π / 0.00013 ≈ 48332 samples. The
            // take is therefore one swell of about 0.5 s followed by silence.
            const float phrase = std::max(0.0f, std::sin(static_cast<float>(i) * 0.00013f));
            // Gaussian noise over a tone at 0.031 rad per sample, about 237 Hz at 48 kHz.
            const float v = 0.3f * phrase * (g(rng) + 2.0f * std::sin(static_cast<float>(i) * 0.031f));
            // Clamping at ±0.8 flattens the loudest peaks.
            left[i] = std::clamp(v, -0.8f, 0.8f);
            // The right side is 0.9 of the left's signal plus its own noise, clamped separately.
            right[i] = std::clamp(0.9f * v + 0.05f * g(rng), -0.8f, 0.8f);
        }
    }
};

template <class Run>
void runTake(benchmark::State& state, Run&& run)
{
    const Take source;
    // Both takes are built per benchmark rather than shared. Inside the loop, work is only
    // overwritten, never reallocated.
    Take work;
    const sk::DenormalGuard flush;
    for (auto _ : state) {
        std::copy(source.left.begin(), source.left.end(), work.left.begin());
        std::copy(source.right.begin(), source.right.end(), work.right.begin());
        for (int b = 0; b < kBlocks; ++b) {
            sk::StereoBuffer buffer;
            buffer.channels[0] = work.left.data() + b * kBlock;
            buffer.channels[1] = work.right.data() + b * kBlock;
            // Each lambda passes kBlock itself, so run takes only the buffer.
            run(buffer);
        }
        benchmark::DoNotOptimize(work.left.data());
    }
    // Credits 48128 / 48000 s of audio per iteration.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kBlock * kBlocks) / kRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void expander(benchmark::State& state)
{
    sk::LookaheadGain unit;
    unit.prepare(kRate, 2, 1.5f);
    unit.thresholdDb = -35.0f;
    unit.ratio = 2.0f;
    unit.rangeDb = 12.0f;
    runTake(state, [&](const sk::StereoBuffer& b) { unit.process(b, kBlock); });
}
BENCHMARK(expander);

void levelRider(benchmark::State& state)
{
    sk::LevelRider unit;
    unit.prepare(kRate, 2);
    unit.setLookahead(1200);
    unit.rangeDb = 12.0f;
    runTake(state, [&](const sk::StereoBuffer& b) { unit.process(b, kBlock); });
}
BENCHMARK(levelRider);

void plosiveGuard(benchmark::State& state)
{
    sk::PlosiveGuard unit;
    unit.prepare(kRate, 2);
    unit.thresholdDb = 6.0f;
    unit.rangeDb = 12.0f;
    runTake(state, [&](const sk::StereoBuffer& b) { unit.process(b, kBlock); });
}
BENCHMARK(plosiveGuard);

void deEsser(benchmark::State& state)
{
    sk::ChainDeEsser unit;
    unit.prepare(kRate, 2, 0.8f);
    unit.thresholdDb = -12.0f;
    unit.slope = 0.8f;
    unit.rangeDb = 10.0f;
    unit.active = 1;
    runTake(state, [&](const sk::StereoBuffer& b) { unit.process(b, kBlock); });
}
BENCHMARK(deEsser);

void deClip(benchmark::State& state)
{
    sk::DeClip unit;
    unit.prepare(kRate, 2);
    // Just under the take's ±0.8 clamp, so the flattened peaks sit above it.
    unit.threshold = 0.79f;
    runTake(state, [&](const sk::StereoBuffer& b) { unit.process(b, kBlock); });
}
BENCHMARK(deClip);

void spaceSends(benchmark::State& state)
{
    sk::SpaceSends unit;
    unit.prepare(kRate);
    // Current value and target are set together for each of the three sends.
    unit.reverbSend = unit.reverbSendTarget = 0.3f;
    unit.echoSend = unit.echoSendTarget = 0.2f;
    unit.shortDelaySend = unit.shortDelaySendTarget = 0.2f;
    unit.reverbDuckDb = 4.0f;
    unit.echoDuckDb = 6.0f;
    unit.echo.feedback = 0.4f;
    unit.echo.crossFeed = 0.3f;
    unit.echo.targetDelay[0] = 14400.5f;
    // The two sides get unequal, non-integer delay targets.
    unit.echo.targetDelay[1] = 21600.25f;
    // This unit takes the channel count in process rather than in prepare.
    runTake(state, [&](const sk::StereoBuffer& b) { unit.process(b, 2, kBlock); });
}
BENCHMARK(spaceSends);

} // namespace
