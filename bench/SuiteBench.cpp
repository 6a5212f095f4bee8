// Throughput of the SUITE rack on one core, 48 kHz stereo in 256-frame blocks, driven
// slot by slot as the vocal chain drives it. The "x_realtime" counter is seconds of
// audio processed per second of wall time.
#include "dsp/BrickwallLimiter.h"
#include "dsp/DenormalGuard.h"
#include "suite/Rack.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using sk::suite::ParamValues;
using sk::suite::Rack;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kBlocks = 64;

struct Voice {
    std::vector<float> left, right;
    explicit Voice(float level = 0.3f)
        : left(kBlock * kBlocks), right(kBlock * kBlocks)
    {
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float t = static_cast<float>(i) / 48000.0f;
            const float env = level * (1.0f + 0.8f * std::sin(t * 7.0f));
            float v = 0.0f;
            for (int h = 1; h <= 12; ++h)
                v += std::sin(6.2831853f * 180.0f * static_cast<float>(h) * t) / static_cast<float>(h);
            left[i] = env * v + noise(rng);
            right[i] = env * v + noise(rng);
        }
    }
};

const int kOnRows[] = {row::kHissOn, row::kMicOn, row::kCompOn, row::kSmoothOn, row::kSoftOn, row::kDblOn,
                       row::kChoOn,  row::kWidOn, row::kRoomOn, row::kVfxOn,    row::kLimOn,  row::kTuneOn,
                       row::kMbOn,   row::kDeOn,  row::kLevOn,  row::kSatOn,    row::kBalOn,  row::kBotOn};

// The slots of one block as the chain calls them. The host's own limiter runs only
// where the rack runs it (inside its final slot), so the figures are the rack's.
struct Driver {
    std::unique_ptr<Rack> rack = std::make_unique<Rack>();
    sk::BrickwallLimiter host;

    explicit Driver(const ParamValues* values)
    {
        rack->prepare(kRate, 1349, 48);
        host.prepare(kRate, 2, -0.5f);
        if (values != nullptr)
            rack->setParameters(*values);
    }

    void block(float* left, float* right)
    {
        sk::StereoBuffer b;
        b.channels[0] = left;
        b.channels[1] = right;
        rack->analyse(left, right, kBlock);
        if (rack->isActive()) {
            rack->setWetAmount(1.0f);
            rack->process(b, kBlock);
            rack->processAfterRoom(b, kBlock);
            (void)rack->processFinal(b, kBlock, host);
        } else {
            rack->observe(left, right, kBlock);
        }
    }
};

void runSignal(benchmark::State& state, Driver& driver, const Voice& source, bool guard)
{
    Voice work;
    for (auto _ : state) {
        work.left = source.left;
        work.right = source.right;
        if (guard) {
            const sk::DenormalGuard g;
            for (int b = 0; b < kBlocks; ++b)
                driver.block(work.left.data() + b * kBlock, work.right.data() + b * kBlock);
        } else {
            for (int b = 0; b < kBlocks; ++b)
                driver.block(work.left.data() + b * kBlock, work.right.data() + b * kBlock);
        }
        benchmark::DoNotOptimize(work.left.data());
    }
    const double seconds = static_cast<double>(kBlock * kBlocks) / kRate;
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Never given parameters: the host only analyses and observes.
void BM_RackAtRest(benchmark::State& state)
{
    Driver driver(nullptr);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackAtRest);

// One module on (by its id; 11 is the limiter), everything else off.
void BM_RackModuleAlone(benchmark::State& state)
{
    ParamValues v = sk::suite::defaultValues();
    v[static_cast<std::size_t>(kOnRows[state.range(0) - 1])] = 1.0f;
    Driver driver(&v);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackModuleAlone)->DenseRange(1, 18);

// The Multiband alone at each band count (0-4: 3, 4, 6, 8 and 16 bands).
void BM_RackMultibandBands(benchmark::State& state)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kMbOn] = 1.0f;
    v[row::kMbBands] = static_cast<float>(state.range(0));
    Driver driver(&v);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackMultibandBands)->DenseRange(0, 4);

// Vocal FX alone with all seven effects on: lanes without steps (arg 0: every effect on
// for ever, the tape stopped after its first stop) and with runs of steps that keep
// starting stutters, tape stops and starts, and bends (arg 1).
void BM_RackVocalFxEveryEffect(benchmark::State& state)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kVfxOn] = 1.0f;
    const int on[] = {row::kStutOn, row::kTapeOn, row::kAhpOn, row::kAlpOn,
                      row::kPanOn,  row::kFadeOn, row::kBendOn};
    const int steps[] = {row::kStutSteps, row::kTapeSteps, row::kAhpSteps, row::kAlpSteps,
                         row::kPanSteps,  row::kFadeSteps, row::kBendSteps};
    const float masks[] = {0x0303, 0x3030, 0x0F0F, 0xFF00, 0x00FF, 0xF0F0, 0x0C0C};
    for (int i = 0; i < 7; ++i) {
        v[static_cast<std::size_t>(on[i])] = 1.0f;
        v[static_cast<std::size_t>(steps[i])] = state.range(0) != 0 ? masks[i] : 0.0f;
    }
    v[row::kVfxLen] = 0.0f; // half-bar lanes: a new run every 1/8 bar or so
    v[row::kTapeStart] = 1.0f;
    v[row::kPanShape] = 0.0f;
    v[row::kPanRate] = 5.0f;
    Driver driver(&v);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackVocalFxEveryEffect)->Arg(0)->Arg(1);

void BM_RackGateAlone(benchmark::State& state)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kGateOn] = 1.0f;
    Driver driver(&v);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackGateAlone);

// Mic with every tone control set and the cut following the voice.
void BM_RackMicAlone(benchmark::State& state)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kMicOn] = 1.0f;
    v[row::kMicGain] = 6.0f;
    v[row::kMicProx] = -3.0f;
    v[row::kMicMud] = -2.0f;
    v[row::kMicPres] = 3.0f;
    v[row::kMicAir] = 4.0f;
    v[row::kMicAutocut] = 1.0f;
    Driver driver(&v);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackMicAlone);

// Tune correcting in a key with a shift of 2 semitones; range 1 adds a formant shift of
// 3 semitones (resampled grains).
void BM_RackTuneAlone(benchmark::State& state)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kTuneOn] = 1.0f;
    v[sk::suite::row::kTuneScale] = 1.0f; // major
    v[sk::suite::row::kTuneShift] = 2.0f;
    if (state.range(0) == 1)
        v[sk::suite::row::kTuneFormant] = 3.0f;
    Driver driver(&v);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackTuneAlone)->Arg(0)->Arg(1);

// In The Mix without a reference: its analysis and the level path on every sample.
void BM_RackInTheMixAlone(benchmark::State& state)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kCtxOn] = 1.0f;
    Driver driver(&v);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackInTheMixAlone);

ParamValues everythingOn()
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kGateOn] = 1.0f;
    v[row::kCtxOn] = 1.0f;
    for (int r : kOnRows)
        v[static_cast<std::size_t>(r)] = 1.0f;
    return v;
}

void BM_RackAllOn(benchmark::State& state)
{
    const ParamValues v = everythingOn();
    Driver driver(&v);
    runSignal(state, driver, Voice(), true);
}
BENCHMARK(BM_RackAllOn);

// Everything on, a loud burst and then a long quiet tail, so that releases and
// feedback decay toward zero: with the denormal guard (arg 1) and without (arg 0).
void BM_RackDecayingTail(benchmark::State& state)
{
    const ParamValues v = everythingOn();
    Voice tail(0.3f);
    for (std::size_t i = kBlock * 4; i < tail.left.size(); ++i) {
        tail.left[i] *= 1e-30f;
        tail.right[i] *= 1e-30f;
    }
    Driver driver(&v);
    runSignal(state, driver, tail, state.range(0) != 0);
}
BENCHMARK(BM_RackDecayingTail)->Arg(1)->Arg(0);

} // namespace
