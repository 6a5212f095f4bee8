// Time of one full knob re-fit with its level match at 48 kHz: a learned set with an
// FX preset laid over it, the knob offsets, and the two 6 s renders that measure the
// base and the working chain on the take's level window.
#include "builder/ChainRefit.h"
#include "builder/PresetChains.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

void FullRefitWithLevelMatch(benchmark::State& state)
{
    std::vector<float> window(static_cast<std::size_t>(6.0 * kRate));
    double phase = 0.0;
    for (std::size_t i = 0; i < window.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2.0 * std::numbers::pi * (170.0 + 30.0 * std::sin(0.7 * t)) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(h * phase) / h;
        window[i] = static_cast<float>(0.2 * (0.6 + 0.4 * std::sin(2.1 * t)) * v);
    }
    std::vector<sk::ChainSettings> sets(10);
    sk::buildPresetChain(sets[0], 0, 0, 90.0);
    sets[0][1] = 0.0f;
    sk::RefitInputs in;
    in.fxPreset = 7;
    in.vocalPreset = 12;
    in.rate = kRate;
    sk::VoiceModel model;
    for (auto _ : state) {
        sk::RefitChoice choice = sk::chooseRefitChain(in, sets.data(), sets.size(), model, 4, true, 90.0);
        sk::applyKnobBlock(choice.working, in.knobs.amounts, in.eq, choice.model, kRate);
        const float base = sk::renderChainLoudness(choice.base, window.data(), window.size(), kRate, nullptr, nullptr);
        const float now = sk::renderChainLoudness(choice.working, window.data(), window.size(), kRate, nullptr, nullptr);
        benchmark::DoNotOptimize(sk::matchPresetLevel(choice.working, base, now));
    }
}
BENCHMARK(FullRefitWithLevelMatch)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
