// The chain builder's stages on a 30 s sung take at 48 kHz with a noise
// bed (so the spectral clean-up renders): seconds per build, each of the first eight
// stages' time with the spectral stage's share, and the later stages by group.
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "dsp/TakeAnalyser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

struct Take {
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
    Take()
        : samples(static_cast<std::size_t>(30.0 * kRate))
    {
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0.0, 1e-3);
        double phase = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // The pitch is 150 Hz times 2 raised to a 0.4 Hz sine, so it sweeps one octave each
            // way, from 75 to 300 Hz.
            phase += 2.0 * std::numbers::pi * 150.0 * std::exp2(std::sin(2.0 * std::numbers::pi * 0.4 * t)) / kRate;
            double v = 0.0;
            // Harmonics 1 to 29 at 1/h level, each with a fixed phase offset of 0.7·h² radians.
            for (int h = 1; h < 30; ++h)
                v += std::sin(h * phase + 0.7 * h * h) / h;
            const double phrase = std::fmod(t, 4.0) < 3.4 ? 0.75 + 0.25 * std::sin(2.0 * std::numbers::pi * 1.7 * t)
                                                            : 0.0;
            // The noise runs through the pauses too, so silent frames still hold the bed.
            samples[i] = static_cast<float>(0.1 * phrase * v + noise(rng));
        }
        // The analysis comes from analyseTake on these samples rather than being filled in by
        // hand.
        analysis = sk::analyseTake(samples.data(), samples.size(), kRate, nullptr);
    }
};

const Take& take()
{
    static const Take t;
    return t;
}

void BuilderFrontEnd30s(benchmark::State& state)
{
    const Take& t = take();
    double total = 0.0;
    std::vector<double> perStage(sk::ChainBuilder::buildStages().size(), 0.0);
    std::int64_t runs = 0;
    for (auto _ : state) {
        sk::ChainSettings s;
        sk::RenderedTake rendered;
        sk::ChainBuildState build;
        // startBuild prepares the state. The stages below then run in list order, each timed on
        // its own.
        sk::ChainBuilder::startBuild(build, s, t.analysis, t.samples.data(), t.samples.size(), kRate, 90.0, 1,
                                     nullptr, nullptr, &rendered, nullptr, 0.0f);
        std::size_t k = 0;
        for (const auto& stage : sk::ChainBuilder::buildStages()) {
            const auto a = std::chrono::steady_clock::now();
            stage.run(build);
            const auto b = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(b - a).count();
            // Summed over all iterations and divided by the run count when the counters are set.
            perStage[k++] += seconds;
            total += seconds;
        }
        benchmark::DoNotOptimize(s[0]);
        ++runs;
    }
    // At least one, so the averages never divide by zero.
    const double n = static_cast<double>(std::max<std::int64_t>(runs, 1));
    state.counters["seconds"] = total / n;
    // The fifth stage, index 4, divided by the total of all stages across all runs.
    state.counters["spectral_share"] = total > 0.0 ? perStage[4] / total : 0.0;
    // Reads the first eight entries, so buildStages must return at least eight stages.
    for (std::size_t k = 0; k < 8; ++k)
        state.counters["stage" + std::to_string(k + 1)] = perStage[k] / n;
    // The later stages by group: dynamics 9-13, tone and output 14-17, breaths 18,
    // space and effect levels 19-20.
    auto group = [&](std::size_t first, std::size_t last) {
        double sum = 0.0;
        // first and last are 1-based and inclusive: group(9, 13) sums indices 8 to 12, and indices
        // past the end of the stage list add nothing.
        for (std::size_t k = first - 1; k < last && k < perStage.size(); ++k)
            sum += perStage[k];
        return sum / n;
    };
    state.counters["dynamics"] = group(9, 13);
    state.counters["tone_output"] = group(14, 17);
    state.counters["breaths"] = group(18, 18);
    state.counters["space_levels"] = group(19, 20);
}
BENCHMARK(BuilderFrontEnd30s)->Unit(benchmark::kMillisecond)->Iterations(3);

void Build30s(benchmark::State& state)
{
    const Take& t = take();
    for (auto _ : state) {
        sk::ChainSettings s;
        sk::RenderedTake rendered;
        // The same take built in one call, timed by the framework as a whole instead of per stage.
        sk::ChainBuilder::build(s, t.analysis, t.samples.data(), t.samples.size(), kRate, 90.0, 1, nullptr, nullptr,
                                &rendered, nullptr, 0.0f);
        benchmark::DoNotOptimize(s[0]);
    }
}
BENCHMARK(Build30s)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
