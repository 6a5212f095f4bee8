// Times of the chain builder's sibilance stages over a 30 s take at 48 kHz: the high
// bank's segments and spread fit (eight bands, the shipped style row) and the de-esser
// fit with its threshold search and the real de-esser run.
#include "builder/ChainBuilder.h"
#include "chain/BandBankProfile.h"
#include "dsp/FrameClass.h"
#include "engine/records/VocalStyle.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

// Sung phrases of harmonics with a burst of high noise every 0.45 s.
struct SibilantTake30s {
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
    SibilantTake30s()
        : samples(static_cast<std::size_t>(30.0 * kRate))
    {
        // A fixed seed makes every run build the same take, so timings compare across runs.
        std::mt19937 rng(7u);
        std::normal_distribution<double> g(0.0, 0.3);
        double phase = 0.0, hp = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // True in the last 0.09 s of each 0.45 s period: t = 0.40 s gives fmod 0.40 and plays
            // noise, while t = 0.50 s gives 0.05 and plays voice.
            const bool ess = std::fmod(t, 0.45) > 0.36;
            // The phase is accumulated rather than computed from t, so the pitch can glide between
            // 140 and 200 Hz without jumps.
            phase += 2.0 * std::numbers::pi * (170.0 + 30.0 * std::sin(0.7 * t)) / kRate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin(h * phase) / h;
            const double n = g(rng);
            const double high = n - hp; // a first difference: a rising noise for the esses
            hp = n;
            samples[i] = static_cast<float>(ess ? 0.5 * high : 0.2 * (0.6 + 0.4 * std::sin(2.1 * t)) * v);
        }
        analysis.valid = true;
        analysis.sampleRate = kRate;
        analysis.frameLength = 2048;
        analysis.hop = 1024;
        analysis.sibilanceHz = 7000.0f;
        for (std::size_t f = 0; f * 1024 < samples.size(); ++f) {
            // Each frame is classed by the time at the end of its first hop. Frame 17 ends at
            // 18432 / 48000 = 0.384 s, which is past 0.36, so it is sibilant.
            const bool ess = std::fmod((static_cast<double>(f) * 1024.0 + 1024.0) / kRate, 0.45) > 0.36;
            analysis.frameClasses.push_back(sk::classByte(ess ? sk::FrameClass::sibilant : sk::FrameClass::voiced));
            analysis.sibilantFrames += ess ? 1 : 0;
        }
    }
};

const SibilantTake30s& take()
{
    // Built once on first call and shared by both benchmarks, which keeps the 30 s synthesis out
    // of the timed loops.
    static const SibilantTake30s t;
    return t;
}

void HighBankSpreadFit30s(benchmark::State& state)
{
    const SibilantTake30s& t = take();
    const auto& row = sk::kStyleBankTargets[0];
    const float frequencies[8] = {2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500};
    for (auto _ : state) {
        // A fresh copy each iteration, because the fit writes into w and must start from the clean
        // take every time.
        std::vector<float> w = t.samples;
        // Eight groups of eight values, one group per band. Only the centre and the 2.0 beside it
        // are set; the rest stay zero.
        float slots[64] = {};
        for (int b = 0; b < 8; ++b) {
            slots[8 * b] = frequencies[b];
            slots[8 * b + 1] = 2.0f;
        }
        sk::ChainBuilder::HighBandsResult segments;
        // Measured on the untouched samples, not on w, and inside the loop, so its cost is part of
        // the time. The result reaches the fit through &segments.
        sk::ChainBuilder::measureHighBands(segments, t.analysis, t.samples, kRate);
        float vowel = 0.0f, sibilant = 0.0f;
        // The row pointers step by eight floats, the same as the band count passed.
        sk::ChainBuilder::fitBandSpread(t.analysis, w, kRate, 480, slots, 8, sk::kHighBandBankProfile,
                                        row.data() + 13, row.data() + 21, row.data() + 29, row.data() + 37, vowel,
                                        sibilant, "high bank", &segments, row.data() + 45);
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(HighBankSpreadFit30s)->Unit(benchmark::kMillisecond);

void DeEsserFit30s(benchmark::State& state)
{
    const SibilantTake30s& t = take();
    for (auto _ : state) {
        std::vector<float> w = t.samples;
        sk::ChainSettings s;
        s[172] = 0.0f;
        sk::ChainBuilder::fitDeEsser(t.analysis, w, kRate, 480, 12.0f, 6.0f, s);
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(DeEsserFit30s)->Unit(benchmark::kMillisecond);

} // namespace
