// Times of the chain builder's late stages over a 25 s take at 48 kHz: one breath trial
// (the whole front of the chain), the reverb's and the echo's send calibrations, and one
// scorecard of a rendered take (with its fresh analysis).
#include "builder/ChainBuilder.h"
#include "builder/Scorecard.h"
#include "dsp/TakeAnalyser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// The one rate for both the synthesis and every timed call: 25 s is 25 × 48000 = 1,200,000
// samples.
constexpr double kRate = 48000.0;

// Sung phrases of 2 s, each followed by a pause with a breath of noise in it.
struct Take25s {
    // The synthetic take, built once; analysis and mask are both derived from it, and settings is
    // filled by position.
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
    sk::ChainSettings settings;
    std::vector<std::uint8_t> mask;

    // The take repeats a 3 s cycle: 0 to 2 s is a harmonic tone, 2.3 to 2.7 s is noise with a
    // deviation of 0.006, and the rest is a floor with a deviation of 3e-5. 25 s gives eight whole
    // cycles and then one more second of tone.
    Take25s()
        : samples(static_cast<std::size_t>(25.0 * kRate))
    {
        // A fixed seed, so every run times the same signal.
        std::mt19937 rng(3u);
        std::normal_distribution<double> g(0.0, 1.0);
        double phase = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double inCycle = std::fmod(t, 3.0);
            // The phase is summed sample by sample rather than computed from t, so the gliding
            // pitch (190 ± 20 Hz) stays continuous. At t = 0 the step is 2π·190/48000 ≈ 0.0249
            // rad.
            phase += 2.0 * std::numbers::pi * (190.0 + 20.0 * std::sin(0.9 * t)) / kRate;
            double v = 0.0;
            if (inCycle < 2.0) {
                // Ten harmonics at 1/h amplitude. The sum is scaled by 0.15 and by an envelope
                // that swings between 0.4 and 1.0 at 1.3 Hz.
                for (int h = 1; h <= 10; ++h)
                    v += std::sin(h * phase) / h;
                v *= 0.15 * (0.7 + 0.3 * std::sin(2.0 * std::numbers::pi * 1.3 * t));
            } else if (inCycle > 2.3 && inCycle < 2.7) {
                // The breath: noise between 2.3 s and 2.7 s of each cycle.
                v = 0.006 * g(rng);
            } else {
                v = 3e-5 * g(rng);
            }
            samples[i] = static_cast<float>(v);
        }
        analysis = sk::analyseTake(samples.data(), samples.size(), kRate, nullptr);
        // This runs after analyseTake because it reads the analysis. The mask is the only output
        // kept.
        sk::ChainBuilder::measureBreaths(analysis, samples, nullptr, nullptr, nullptr, &mask);
        // These are written into the record by index. The timed calls below read this record, so
        // changing any value changes what is timed.
        settings[2] = 3.0f;
        settings[3] = -45.0f;
        settings[4] = 2.0f;
        settings[6] = -20.0f;
        settings[7] = 5.0f;
        settings[8] = -45.0f;
        settings[9] = 300.0f;
        settings[15] = 90.0f;
        settings[18] = 24.0f;
        // Fourteen values, copied into positions 101 to 114.
        const float comps[14] = {-22, 4, 6, 1.5f, 80, 0, 0, 0, -26, 3, 8, 15, 80, 900};
        std::copy(comps, comps + 14, settings.data() + 101);
        // Eighteen values, copied into positions 129 to 146.
        const float space[18] = {1.0f, 1.9f, 35, 300, 9000, 0.3f, -20, 4, 0.75f, 0.75f, 0, 0.25f, 1, 0.75f, 350, 5500, -20, 8};
        std::copy(space, space + 18, settings.data() + 129);
    }
};

const Take25s& take()
{
    // A function-local static, built on the first call only. Synthesis, analysis and the mask
    // therefore stay outside every timed loop, and all the benchmarks share one take.
    static const Take25s t;
    return t;
}

void BreathTrial25s(benchmark::State& state)
{
    const Take25s& t = take();
    // Every pointer targets a member of the static take, so the inputs stay valid for the whole
    // loop.
    sk::ChainBuilder::BreathTrialInputs in;
    in.take = &t.samples;
    in.analysis = &t.analysis;
    in.sampleRate = kRate;
    in.settings = &t.settings;
    in.expanderRangeDb = 8.0f;
    // 480 frames is 10 ms at 48 kHz.
    in.blockLength = 480;
    in.mask = &t.mask;
    // Each iteration runs a complete trial at 7.0. DoNotOptimize keeps the result from being
    // discarded.
    for (auto _ : state)
        benchmark::DoNotOptimize(sk::ChainBuilder::breathTrial(in, 7.0f));
}
BENCHMARK(BreathTrial25s)->Unit(benchmark::kMillisecond);

void ReverbSendCalibration25s(benchmark::State& state)
{
    const Take25s& t = take();
    for (auto _ : state)
        benchmark::DoNotOptimize(sk::ChainBuilder::calibrateFxLevels(t.settings, t.samples, kRate, 120.0, true));
}
BENCHMARK(ReverbSendCalibration25s)->Unit(benchmark::kMillisecond);

void EchoSendCalibration25s(benchmark::State& state)
{
    const Take25s& t = take();
    for (auto _ : state)
        benchmark::DoNotOptimize(sk::ChainBuilder::calibrateFxLevels(t.settings, t.samples, kRate, 120.0, false));
}
BENCHMARK(EchoSendCalibration25s)->Unit(benchmark::kMillisecond);

void ScorecardOfARender25s(benchmark::State& state)
{
    const Take25s& t = take();
    for (auto _ : state) {
        // A fresh card for each iteration, so nothing carries over from the previous measurement.
        sk::Scorecard card;
        // The final argument (0 here, 1 in the next benchmark) is the only difference between the
        // two scorecard timings.
        sk::measureScorecard(card, t.analysis, t.samples.data(), t.samples.size(), kRate, 1, nullptr, 0);
        benchmark::DoNotOptimize(card.loud);
    }
}
BENCHMARK(ScorecardOfARender25s)->Unit(benchmark::kMillisecond);

void ScorecardOfTheInput25s(benchmark::State& state)
{
    const Take25s& t = take();
    for (auto _ : state) {
        sk::Scorecard card;
        sk::measureScorecard(card, t.analysis, t.samples.data(), t.samples.size(), kRate, 1, nullptr, 1);
        benchmark::DoNotOptimize(card.loud);
    }
}
BENCHMARK(ScorecardOfTheInput25s)->Unit(benchmark::kMillisecond);

} // namespace
