// Throughput of the vocal chain's filter units on one core, 48 kHz stereo in
// blocks of 256 frames with every band engaged. The "x_realtime" counter is
// seconds of audio processed per second of wall time.
#include "chain/ButterworthFilter.h"
#include "chain/ChainEq.h"
#include "chain/DynamicBandBank.h"
#include "chain/DynamicEqBands.h"
#include "chain/ToneHold.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
// 256 × 64 = 16384 frames per iteration, about 0.341 s at 48 kHz.
constexpr int kBlocks = 64;

// A voice-like signal: a harmonic tone with a wandering level and some noise, so
// that the dynamic bands keep detecting and cutting.
struct Voice {
    std::vector<float> left, right;
    Voice()
        : left(kBlock * kBlocks), right(kBlock * kBlocks)
    {
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float t = static_cast<float>(i) / 48000.0f;
            // The level swings between 0.06 and 0.54 at 7 rad/s.
            const float env = 0.3f * (1.0f + 0.8f * std::sin(t * 7.0f));
            float v = 0.0f;
            // Twelve harmonics of 180 Hz, reaching up to 2160 Hz, each at 1/h level.
            for (int h = 1; h <= 12; ++h)
                v += std::sin(6.2831853f * 180.0f * static_cast<float>(h) * t) / static_cast<float>(h);
            left[i] = env * v + noise(rng);
            // Each channel draws its own noise, so left and right differ.
            right[i] = env * v + noise(rng);
        }
    }
};

// Fills an enabled band descriptor of the given kind. Notches get a range of 0 and every other
// kind gets 6; all share a threshold of -20.
sk::BandDescriptor band(int kind, float hz, float gain, float q)
{
    sk::BandDescriptor d;
    d.enabled = 1.0f;
    d.type = static_cast<float>(kind);
    d.frequency = hz;
    d.gain = gain;
    d.q = q;
    d.range = kind == sk::kEqNotch ? 0.0f : 6.0f;
    d.threshold = -20.0f;
    return d;
}

// Unit needs a process(StereoBuffer, int) method. The input is restored every iteration, but the
// unit is never reset, so its state carries from one iteration to the next.
template <class Unit>
void runBlocks(benchmark::State& state, Unit& unit)
{
    const Voice source;
    Voice work;
    for (auto _ : state) {
        work.left = source.left;
        work.right = source.right;
        for (int b = 0; b < kBlocks; ++b) {
            // Each block gets a buffer pointing 256 frames further into the work copy.
            sk::StereoBuffer buffer;
            buffer.channels[0] = work.left.data() + b * kBlock;
            buffer.channels[1] = work.right.data() + b * kBlock;
            unit.process(buffer, kBlock);
        }
        benchmark::DoNotOptimize(work.left.data());
    }
    // Credits 16384 / 48000 ≈ 0.341 s of audio per iteration, which the framework turns into a
    // rate.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kBlock * kBlocks) / kRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void butterworthCut(benchmark::State& state)
{
    sk::ButterworthFilter cut;
    cut.prepare(kRate, 2, true);
    cut.configure(true, 90.0f, 48.0f, true);
    runBlocks(state, cut);
}

// The cutoff moving all the time: a redesign every 32 frames.
void butterworthCutGliding(benchmark::State& state)
{
    // Wraps the filter with the process signature runBlocks needs. reset is defined, but runBlocks
    // never calls it.
    struct Sweeping {
        sk::ButterworthFilter cut;
        bool up = false;
        double rate = kRate;
        void reset() noexcept { cut.reset(); }
        void process(const sk::StereoBuffer& b, int frames) noexcept
        {
            // Once the cutoff is within 0.01 octave of its target (about 0.7% in frequency), the
            // target flips between 60 and 400 Hz. up starts false, so the first flip aims at 400
            // Hz.
            if (std::fabs(cut.currentLog2Frequency - cut.targetLog2Frequency) < 0.01) {
                up = !up;
                cut.configure(true, up ? 400.0f : 60.0f, 48.0f, false);
            }
            cut.process(b, frames);
        }
    } unit;
    unit.cut.prepare(kRate, 2, true);
    unit.cut.configure(true, 60.0f, 48.0f, true);
    runBlocks(state, unit);
}

void humNotches(benchmark::State& state)
{
    sk::ChainEq eq;
    eq.prepare(kRate, 2);
    sk::ChainEq::Band bands[8];
    // Eight bands at 50, 100, … 400 Hz, the first eight multiples of 50 Hz.
    for (int b = 0; b < 8; ++b)
        bands[b] = {50.0f * static_cast<float>(b + 1), 18.0f, 10.0f};
    eq.setBands(bands, 8, 0.8f, true);
    runBlocks(state, eq);
}

void correctiveEq(benchmark::State& state)
{
    sk::CorrectiveEq eq;
    eq.prepare(kRate, 2);
    eq.setBand(0, band(sk::kEqLowShelf, 150.0f, -2.0f, 0.7f), true);
    eq.setBand(1, band(sk::kEqBell, 300.0f, -2.0f, 1.2f), true);
    eq.setBand(2, band(sk::kEqBell, 500.0f, -1.5f, 1.5f), true);
    for (int b = 3; b < 6; ++b)
        eq.setBand(b, band(sk::kEqNotch, 900.0f * static_cast<float>(b), 0.0f, 8.0f), true);
    runBlocks(state, eq);
}

void toneEq(benchmark::State& state)
{
    sk::ToneEq eq;
    eq.prepare(kRate, 2);
    eq.setBand(0, band(sk::kEqBell, 250.0f, 1.5f, 1.0f), true);
    eq.setBand(1, band(sk::kEqBell, 3500.0f, 2.0f, 1.0f), true);
    eq.setBand(2, band(sk::kEqHighShelf, 10000.0f, 2.5f, 0.7f), true);
    runBlocks(state, eq);
}

void dynamicBand(benchmark::State& state)
{
    sk::DynamicBand eq;
    eq.prepare(kRate, 2);
    eq.setBand(0, band(sk::kEqBell, 320.0f, 0.0f, 1.2f), true);
    runBlocks(state, eq);
}

void toneHold(benchmark::State& state)
{
    sk::ToneHold hold;
    hold.prepare(kRate, 2);
    hold.reachDb = 4.0f;
    hold.targetDb = 2.0f;
    runBlocks(state, hold);
}

void bandBank(benchmark::State& state, const sk::BandBankProfile& profile, int count, float lowest)
{
    sk::DynamicBandBank bank;
    bank.prepare(kRate, 2, profile);
    // Room for eight rows of eight values, so count must stay at or below 8; the two callers pass
    // 6 and 8.
    float bands[64];
    for (int b = 0; b < count; ++b) {
        // Centres rise in half-octave steps from the lowest. The low bank gets 200, 283, 400, 566,
        // 800 and 1131 Hz.
        const float r[8] = {lowest * std::exp2(0.5f * static_cast<float>(b)), 2.0f, -25.0f, 4.0f, 0.6f, -25.0f, 6.0f,
                            0.8f};
        std::copy(r, r + 8, bands + 8 * b);
    }
    bank.setBands(bands, count, 1.0f, 1.0f, 0.0f);
    runBlocks(state, bank);
}

void lowBandBank(benchmark::State& state) { bandBank(state, sk::kLowBandBankProfile, 6, 200.0f); }
void highBandBank(benchmark::State& state) { bandBank(state, sk::kHighBandBankProfile, 8, 2500.0f); }

} // namespace

// These register with the default time unit and no fixed iteration count.
BENCHMARK(butterworthCut);
BENCHMARK(butterworthCutGliding);
BENCHMARK(humNotches);
BENCHMARK(correctiveEq);
BENCHMARK(toneEq);
BENCHMARK(dynamicBand);
BENCHMARK(toneHold);
BENCHMARK(lowBandBank);
BENCHMARK(highBandBank);
