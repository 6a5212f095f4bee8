// Times of the chain builder's front-end detectors on a 60 s mono take at 48 kHz:
// the hum finder, the clipping detection, the spectral map (with its click count),
// the room fit and the click count alone. 60 s over the time is the real-time factor.
#include "builder/ChainBuilder.h"
#include "builder/FrontEndDetectors.h"
#include "dsp/FrameClass.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

// Sung phrases of 3.4 s with 0.6 s pauses, over a -70 dBFS noise bed with 50 Hz hum.
struct Take {
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
    Take()
        : samples(static_cast<std::size_t>(60.0 * kRate))
    {
        std::mt19937 rng(3);
        // A standard deviation of 3e-4 is 20·log10(3e-4) ≈ -70.5 dBFS. The 50 Hz hum added below
        // has an amplitude of 1e-3, which is -60 dBFS.
        std::normal_distribution<double> noise(0.0, 3e-4);
        double phase = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            phase += 2.0 * std::numbers::pi * (170.0 + 30.0 * std::sin(0.7 * t)) / kRate;
            double v = 0.0;
            for (int h = 1; h <= 12; ++h)
                v += std::sin(h * phase) / h;
            // 3.4 s of each 4 s is sung, at 0.2 to 1.0 times the tone, varying at 2.1 rad/s. The
            // remaining 0.6 s holds only the bed and the hum.
            const double phrase = std::fmod(t, 4.0) < 3.4 ? 0.6 + 0.4 * std::sin(2.1 * t) : 0.0;
            samples[i] = static_cast<float>(0.2 * phrase * v + noise(rng) +
                                            1e-3 * std::sin(2.0 * std::numbers::pi * 50.0 * t));
        }
        analysis.valid = true;
        analysis.sampleRate = kRate;
        analysis.frameLength = 2048;
        analysis.hop = 1024;
        // These figures are set by hand, not measured: 51 s of voice is 60 s × 3.4 / 4.
        analysis.voiceLevel = -20.0f;
        analysis.voiceSeconds = 51.0f;
        analysis.f0Median = 170.0f;
        // Frames are classed by their start time. Frame 160 starts at 163840 / 48000 ≈ 3.41 s,
        // past 3.4, so it is silence.
        for (std::size_t f = 0; f * 1024 < samples.size(); ++f)
            analysis.frameClasses.push_back(sk::classByte(
                std::fmod(static_cast<double>(f) * 1024.0 / kRate, 4.0) < 3.4 ? sk::FrameClass::voiced
                                                                            : sk::FrameClass::silence));
    }
};

const Take& take()
{
    // Built once and shared by all six benchmarks, which keeps the 60 s synthesis out of the
    // timings.
    static const Take t;
    return t;
}

void HumNotches60s(benchmark::State& state)
{
    const Take& t = take();
    for (auto _ : state) {
        // Eight slots, matching the count passed as the limit.
        sk::HumNotch notches[8];
        float base = 0.0f;
        benchmark::DoNotOptimize(sk::findHumNotches(t.samples.data(), t.samples.size(), kRate,
                                                    t.analysis.frameClasses, t.analysis.hop, notches, 8, &base));
    }
}
BENCHMARK(HumNotches60s)->Unit(benchmark::kMillisecond);

void Clipping60s(benchmark::State& state)
{
    const Take& t = take();
    // Declared outside the loop, so every iteration writes into the same settings.
    sk::ChainSettings s;
    for (auto _ : state) {
        sk::detectClipping(t.analysis, t.samples, kRate, s);
        benchmark::DoNotOptimize(s[681]);
    }
}
BENCHMARK(Clipping60s)->Unit(benchmark::kMillisecond);

void SpectralMap60s(benchmark::State& state)
{
    const Take& t = take();
    sk::ChainSettings s;
    // This slot is set to 170, the same figure given as f0Median.
    s[473] = 170.0f;
    for (auto _ : state) {
        sk::SpectralMapStats out;
        sk::ChainBuilder::mapResonances(out, t.samples.data(), t.samples.size(), kRate, t.analysis, s);
        benchmark::DoNotOptimize(out.mapMaxDb);
    }
}
BENCHMARK(SpectralMap60s)->Unit(benchmark::kMillisecond);

void RoomFit60s(benchmark::State& state)
{
    const Take& t = take();
    for (auto _ : state) {
        sk::RoomEstimate r;
        // fitRoom's return value is kept live, and r is rebuilt each iteration.
        benchmark::DoNotOptimize(sk::ChainBuilder::fitRoom(r, t.samples.data(), t.samples.size(), kRate, t.analysis));
    }
}
BENCHMARK(RoomFit60s)->Unit(benchmark::kMillisecond);

void MouthClicks60s(benchmark::State& state)
{
    const Take& t = take();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sk::ChainBuilder::findMouthClicks(t.samples.data(), t.samples.size(), kRate, -38.0f));
}
BENCHMARK(MouthClicks60s)->Unit(benchmark::kMillisecond);

void SpectralStage60s(benchmark::State& state)
{
    const Take& t = take();
    for (auto _ : state) {
        // Fresh settings each iteration, unlike the clipping and map benchmarks.
        sk::ChainSettings s;
        benchmark::DoNotOptimize(
            sk::ChainBuilder::mapSpectrum(t.analysis, t.samples.data(), t.samples.size(), kRate, 0, s));
    }
}
BENCHMARK(SpectralStage60s)->Unit(benchmark::kMillisecond);

} // namespace
