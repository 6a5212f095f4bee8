// One learned set as the build job makes it: the chain builder's driver on a 30 s sung
// take at 48 kHz with a strong tilt (so that the tone loop rebuilds), the default three
// passes. Reports the passes it kept and the seconds per pair.
#include "builder/ChainBuilder.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/TakeAnalyser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

// 30 s is 1,440,000 samples.
struct TiltedTake {
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
    TiltedTake()
        : samples(static_cast<std::size_t>(30.0 * kRate))
    {
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0.0, 2e-4);
        double phase = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // The pitch glides as 180·2^(0.5·sin) at 0.3 Hz, so it moves between about 127 Hz and
            // 255 Hz.
            phase += 2.0 * std::numbers::pi * 180.0 * std::exp2(0.5 * std::sin(2.0 * std::numbers::pi * 0.3 * t)) /
                     kRate;
            double v = 0.0;
            // Forty harmonics at 1/h amplitude, each with a quadratic phase offset of 0.7h². At
            // the highest pitch the top harmonic is near 10.2 kHz, which stays below the 24 kHz
            // limit.
            for (int h = 1; h <= 40; ++h)
                v += std::sin(h * phase + 0.7 * h * h) / h;
            // Phrases last 3.4 s in every 4 s. The remaining 0.6 s holds only the noise, whose
            // deviation is 2e-4.
            const double phrase = std::fmod(t, 4.0) < 3.4 ? 0.75 + 0.25 * std::sin(2.0 * std::numbers::pi * 1.7 * t)
                                                            : 0.0;
            samples[i] = static_cast<float>(0.1 * phrase * v + noise(rng));
        }
        // A +8 dB low shelf at 400 Hz and then a −10 dB high shelf at 2500 Hz, applied in place.
        // The tilt goes in before the analysis, so the analysis sees the tilted take.
        sk::BiquadSection low, high;
        low.coeffs = sk::designBiquad(sk::kBiquadLowShelf, kRate, 400.0, 0.7, 8.0);
        high.coeffs = sk::designBiquad(sk::kBiquadHighShelf, kRate, 2500.0, 0.7, -10.0);
        low.process(samples.data(), samples.size());
        high.process(samples.data(), samples.size());
        analysis = sk::analyseTake(samples.data(), samples.size(), kRate, nullptr);
    }
};

void BuildPairThreePasses30s(benchmark::State& state)
{
    // Built once, on the first iteration's call, and outside the timed loop.
    static const TiltedTake take;
    float passes = 0.0f;
    for (auto _ : state) {
        // Fresh settings for each build, so no earlier result feeds the next one.
        sk::ChainSettings settings;
        benchmark::DoNotOptimize(sk::ChainBuilder::buildWithToneLoop(settings, take.analysis, take.samples.data(),
                                                                     take.samples.size(), kRate, 90.0, 1, nullptr, 0,
                                                                     nullptr));
        // After the build, index 470 is read back. The counter reports the value from the last
        // iteration.
        passes = settings[470];
    }
    state.counters["passes_kept"] = passes;
}
// Exactly two builds, reported in seconds.
BENCHMARK(BuildPairThreePasses30s)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace
