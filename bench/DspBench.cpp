// Throughput of the shared DSP units on one core. The "x_realtime" counter is
// seconds of 48 kHz stereo audio processed per second of wall time.
#include "dsp/BrickwallLimiter.h"
#include "dsp/ComplexFft.h"
#include "dsp/CompressorStage.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/OversampledSaturator.h"
#include "dsp/RealFft.h"
#include "dsp/TruePeakLimiter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
// Each Material holds 64 blocks: 64 × 512 = 32768 frames, about 0.683 s at 48 kHz.
constexpr int kBlock = 512;

struct Material {
    std::vector<float> left, right;
    // level scales a slow envelope of level·(1 ± 0.8), and samples are 0.3 × envelope × unit
    // Gaussian. Level 2 peaks at a standard deviation near 1.08, while level 0.05 stays below
    // 0.027.
    explicit Material(float level)
        : left(kBlock * 64), right(kBlock * 64)
    {
        // Seed 1 is used for every Material, so two built with the same level hold the same
        // samples.
        std::mt19937 rng(1);
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float env = level * (1.0f + 0.8f * std::sin(static_cast<float>(i) * 0.0007f));
            left[i] = env * 0.3f * g(rng);
            right[i] = env * 0.3f * g(rng);
        }
    }
};

// Copies back into the existing vectors, so both sides must have the same 64-block length.
void restore(Material& m, const Material& src)
{
    std::copy(src.left.begin(), src.left.end(), m.left.begin());
    std::copy(src.right.begin(), src.right.end(), m.right.begin());
}

void setRealtime(benchmark::State& state, std::int64_t framesPerIteration)
{
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(framesPerIteration) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void realFftForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    sk::RealFft fft(n);
    // A real transform of n points yields n/2 + 1 bins, so re and im get that many.
    std::vector<float> x(static_cast<std::size_t>(n)), re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& v : x)
        v = d(rng);
    for (auto _ : state) {
        fft.forward(x.data(), re.data(), im.data());
        // The inverse writes into x, so each forward pass works on the previous round trip's
        // output.
        fft.inverse(re.data(), im.data(), x.data());
        benchmark::DoNotOptimize(x.data());
    }
    // Counts one forward-and-inverse pair per iteration, shown as pairs per second.
    state.counters["pairs_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(realFftForwardInverse)->Arg(256)->Arg(2048)->Arg(8192);

// The take analyser's frame spectrum, and a transform there and back.
void complexFftPowerSpectrum(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    sk::ComplexFft fft(n);
    std::vector<double> x(static_cast<std::size_t>(n)), power(static_cast<std::size_t>(n / 2 + 1));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (double& v : x)
        v = d(rng);
    for (auto _ : state) {
        fft.powerSpectrum(x.data(), power.data());
        benchmark::DoNotOptimize(power.data());
    }
}
BENCHMARK(complexFftPowerSpectrum)->Arg(2048)->Arg(4096);

void complexFftForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    sk::ComplexFft fft(n);
    std::vector<std::complex<double>> z(static_cast<std::size_t>(n));
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (auto& v : z)
        v = {d(rng), d(rng)};
    for (auto _ : state) {
        // The same buffer is transformed in place twice, once with each flag value.
        fft.transform(z.data(), false);
        fft.transform(z.data(), true);
        benchmark::DoNotOptimize(z.data());
    }
}
BENCHMARK(complexFftForwardInverse)->Arg(2048);

void loudnessMeter(benchmark::State& state)
{
    Material m(0.5f);
    sk::LoudnessMeter meter;
    meter.prepare(kRate);
    // 32768 is a multiple of 512, so every call gets a full block.
    for (auto _ : state)
        for (std::size_t i = 0; i < m.left.size(); i += kBlock)
            meter.process(m.left.data() + i, m.right.data() + i, kBlock);
    // Called once after the loop to keep the meter's result live.
    benchmark::DoNotOptimize(meter.truePeakMax);
    setRealtime(state, static_cast<std::int64_t>(m.left.size()));
}
BENCHMARK(loudnessMeter);

void saturator8x(benchmark::State& state)
{
    Material src(0.5f);
    // A working copy. restore puts src back before each pass, so every iteration sees the same
    // input.
    Material m = src;
    sk::OversampledSaturator sat;
    sat.prepare(kRate, 2);
    sat.setDrive(2.0f);
    sat.mix = sat.mixTarget = 1.0f;
    // Argument 0 or 1 gives air 0 or 0.5.
    sat.air = sat.airTarget = static_cast<float>(state.range(0)) * 0.5f;
    for (auto _ : state) {
        restore(m, src);
        for (std::size_t i = 0; i < m.left.size(); i += kBlock) {
            sk::StereoBuffer b;
            b.channels[0] = m.left.data() + i;
            b.channels[1] = m.right.data() + i;
            sat.process(b, kBlock);
        }
    }
    setRealtime(state, static_cast<std::int64_t>(m.left.size()));
}
BENCHMARK(saturator8x)->Arg(0)->Arg(1);

void truePeakLimiter(benchmark::State& state)
{
    // Level 2 is used for the loud case and 0.05 for the quiet one.
    Material src(state.range(0) != 0 ? 2.0f : 0.05f);
    Material m = src;
    sk::TruePeakLimiter lim;
    lim.prepare(kRate, 144);
    lim.autoThreshold = false;
    lim.thresholdDb = -6.0f;
    lim.reset();
    for (auto _ : state) {
        restore(m, src);
        for (std::size_t i = 0; i < m.left.size(); i += kBlock) {
            sk::StereoBuffer b;
            b.channels[0] = m.left.data() + i;
            b.channels[1] = m.right.data() + i;
            lim.process(b, kBlock);
        }
    }
    setRealtime(state, static_cast<std::int64_t>(m.left.size()));
}
// argument 1: loud material (full true-peak estimate), 0: quiet (early exits)
BENCHMARK(truePeakLimiter)->Arg(1)->Arg(0);

void brickwallLimiter(benchmark::State& state)
{
    Material src(2.0f);
    Material m = src;
    sk::BrickwallLimiter lim;
    lim.prepare(kRate, 2, -1.0f);
    for (auto _ : state) {
        restore(m, src);
        for (std::size_t i = 0; i < m.left.size(); i += kBlock) {
            sk::StereoBuffer b;
            b.channels[0] = m.left.data() + i;
            b.channels[1] = m.right.data() + i;
            lim.process(b, kBlock);
        }
    }
    setRealtime(state, static_cast<std::int64_t>(m.left.size()));
}
BENCHMARK(brickwallLimiter);

void compressorStage(benchmark::State& state)
{
    Material src(0.5f);
    Material m = src;
    sk::CompressorStage c;
    c.powerMode = 1;
    // One minus exp(-200 / rate) is about 0.00416 per sample, a 5 ms time constant.
    c.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / kRate));
    // Per-sample coefficients for 12, 80 and 900 ms. For example, exp(-1 / (12 × 48)) =
    // exp(-1/576) ≈ 0.99827; the other two use 3840 and 43200 samples.
    c.attackCoef = static_cast<float>(std::exp(-1.0 / (12.0 * kRate / 1000.0)));
    c.releaseCoef = static_cast<float>(std::exp(-1.0 / (80.0 * kRate / 1000.0)));
    c.slowReleaseCoef = static_cast<float>(std::exp(-1.0 / (900.0 * kRate / 1000.0)));
    c.thresholdDb = -20.0f;
    c.slope = 0.75f;
    c.kneeDb = 6.0f;
    for (auto _ : state) {
        restore(m, src);
        for (std::size_t i = 0; i < m.left.size(); i += kBlock) {
            // This stage takes a raw array of channel pointers instead of a StereoBuffer.
            float* ch[2] = {m.left.data() + i, m.right.data() + i};
            c.process(ch, kBlock);
        }
    }
    setRealtime(state, static_cast<std::int64_t>(m.left.size()));
}
BENCHMARK(compressorStage);

} // namespace
