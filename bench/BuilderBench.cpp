// Times of the chain builder's measuring tools at 48 kHz: the plate's and the echo's
// send calibrations (fixed impulse renders) and one loudness-drop probe over a 30 s
// mono take, the render a compressor threshold search repeats at every trial; the tone
// fit (its cost is set by the take's semitone grid, not its length), the plosive guard
// fit and the tone hold fit on the same take.
#include "builder/ChainBuilder.h"
#include "builder/SendCalibration.h"
#include "dsp/ChainModel.h"
#include "dsp/FrameClass.h"
#include "engine/records/ThirdOctaveCurve.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

void PlateSendCalibration(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sk::measurePlateSendLevel(1.0f, 1.5f, 25.0f, 300.0f, 8000.0f, 0.35f));
}
BENCHMARK(PlateSendCalibration)->Unit(benchmark::kMillisecond);

void EchoSendCalibration(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sk::measureEchoSendLevel(0.25f, 0.5f, 300.0f, 5000.0f));
}
BENCHMARK(EchoSendCalibration)->Unit(benchmark::kMillisecond);

// A 30 s sung take: harmonics of a gliding pitch in phrases with short pauses.
struct Take {
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
    Take()
        : samples(static_cast<std::size_t>(30.0 * kRate))
    {
        double phase = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            phase += 2.0 * std::numbers::pi * (170.0 + 30.0 * std::sin(0.7 * t)) / kRate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin(h * phase) / h;
            const double phrase = std::fmod(t, 4.0) < 3.4 ? 0.6 + 0.4 * std::sin(2.1 * t) : 0.0;
            samples[i] = static_cast<float>(0.2 * phrase * v);
        }
        analysis.valid = true;
        analysis.sampleRate = kRate;
        analysis.frameLength = 2048;
        analysis.hop = 1024;
        for (std::size_t f = 0; f * 1024 < samples.size(); ++f)
            analysis.frameClasses.push_back(sk::classByte(
                std::fmod(static_cast<double>(f) * 1024.0 / kRate, 4.0) < 3.4 ? sk::FrameClass::voiced
                                                                            : sk::FrameClass::silence));
    }
};

void Comp2LoudnessDropProbe30s(benchmark::State& state)
{
    const Take take;
    sk::ChainSettings settings;
    float threshold = -24.0f, level = 0.0f, scale = 1.0f;
    const sk::ChainBuilder::CompressorProbe probe{&settings, &threshold, &level, &scale};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sk::ChainBuilder::comp2LoudnessDrop(take.analysis, take.samples, kRate, 480, probe, -20.0f));
    state.counters["x_realtime"] =
        benchmark::Counter(30.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Comp2LoudnessDropProbe30s)->Unit(benchmark::kMillisecond);

void FitToneEq(benchmark::State& state)
{
    Take take;
    sk::TakeAnalysis& a = take.analysis;
    a.f0Median = 170.0f;
    a.f0P10 = 140.0f;
    a.topHz = 16000.0f;
    a.sibilantFrames = 40;
    a.sibilanceHz = 6500.0f;
    a.resonances = {{2400.0f, 4.0f, 5.0f, 8.0f}};
    for (int k = 0; 50.0 * std::pow(2.0, k / 12.0) < 0.5 * kRate; ++k) {
        const auto hz = static_cast<float>(50.0 * std::pow(2.0, k / 12.0));
        a.gridHz.push_back(hz);
        // The style's curve with a boomy low-mid and a dull top.
        a.toneDb.push_back(sk::thirdOctaveCurveAt(sk::kVocalStyles[1].toneCurve, hz) +
                           4.0f * std::exp(-std::pow(std::log2(hz / 300.0f), 2.0f)) - (hz > 7000.0f ? 3.0f : 0.0f));
    }
    for (auto _ : state) {
        sk::ChainSettings settings;
        settings[172] = 1.0f;
        sk::ChainBuilder::fitToneEq(a, sk::kVocalStyles[1], nullptr, settings, nullptr);
        benchmark::DoNotOptimize(settings.data());
    }
}
BENCHMARK(FitToneEq)->Unit(benchmark::kMillisecond);

void FitPlosiveGuard30s(benchmark::State& state)
{
    const Take take;
    for (auto _ : state) {
        sk::ChainSettings settings;
        sk::ChainBuilder::fitPlosiveGuard(take.analysis, take.samples, {}, kRate, 120.0f, settings);
        benchmark::DoNotOptimize(settings.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(30.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(FitPlosiveGuard30s)->Unit(benchmark::kMillisecond);

void FitToneHold30s(benchmark::State& state)
{
    const Take take;
    for (auto _ : state) {
        sk::ChainSettings settings;
        sk::ChainBuilder::fitToneHold(take.analysis, take.samples, kRate, settings);
        benchmark::DoNotOptimize(settings.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(30.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(FitToneHold30s)->Unit(benchmark::kMillisecond);

} // namespace
