// Vocal FX: the beat clock and its lanes, the random shapes against a separate
// recomputation (vocal_fx_random_reference.py), the shapes of every effect at hand-worked
// clock positions, the identity when nothing acts, and each effect's sound: stutter
// repeats, tape stop and start by zero crossings, bends by DFT peak, pan, the filters
// against plain cookbook filters. Then the module inside the rack.
#include "suite/Rack.h"
#include "suite/VocalFx.h"

#include "tests/suite/EffectProbe.h"
#include "tests/support/AllocationControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
using sk::suite::VfxEffect;
using sk::suite::VocalFx;
namespace row = sk::suite::row;
using sk::test::bufferOf;

constexpr double kRate = 48000.0;
constexpr int kBeat = 24000; // samples at 120 BPM and 48 kHz
constexpr int kBar = 4 * kBeat;

ParamValues vfxRows() { return sk::test::rowsWith(row::kVfxOn); }

void set(ParamValues& v, int r, float x) { v[static_cast<std::size_t>(r)] = x; }

// A module started from rest with its ramp already at 1, so that the output is the
// chain's alone.
std::unique_ptr<VocalFx> started(const ParamValues& v)
{
    auto fx = std::make_unique<VocalFx>();
    fx->prepare(kRate, sk::suite::defaultValues());
    fx->apply(v, true);
    fx->ramp.current = 1.0f;
    return fx;
}

// Runs [from, to) of the channels in calls whose sizes cycle through `sizes`; `after`
// sees the module and the frames processed so far after every call.
template <class After>
void runPattern(VocalFx& fx, std::vector<float>& left, std::vector<float>& right, std::size_t from, std::size_t to,
                const std::vector<int>& sizes, After after)
{
    std::size_t k = 0;
    for (std::size_t at = from; at < to;) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(sizes[k++ % sizes.size()]), to - at));
        fx.process(bufferOf(left, right, at), n);
        at += static_cast<std::size_t>(n);
        after(fx, at);
    }
}

void runAll(VocalFx& fx, std::vector<float>& left, std::vector<float>& right, int block = 256)
{
    runPattern(fx, left, right, 0, left.size(), {block}, [](VocalFx&, std::size_t) {});
}

std::vector<float> noise(std::size_t frames, unsigned seed, float level = 0.3f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> x(frames);
    for (float& s : x)
        s = u(rng);
    return x;
}

std::vector<float> sine(std::size_t frames, double hz, double amplitude)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    return x;
}

// Upward and downward zero crossings of x in [from, to), linearly interpolated.
std::vector<double> zeroCrossings(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    std::vector<double> at;
    for (std::size_t i = from + 1; i < to; ++i) {
        const double a = x[i - 1], b = x[i];
        if ((a < 0.0 && b >= 0.0) || (a > 0.0 && b <= 0.0))
            at.push_back(static_cast<double>(i - 1) + a / (a - b));
    }
    return at;
}

// ---------------------------------------------------------------------------------------
// Clock and lanes

// Steps and lane indices counted in whole samples: at the tick on frame t (a multiple
// of 16) a lane of L samples is at step (t mod L) x 16 / L of lane t / L. A full fade
// lane (all 16 steps set, depth 0) shows the lane index in its run id.
TEST(VocalFxClock, StepsAndLaneIndexFollowTheSampleCount)
{
    struct Case {
        float length;
        std::int64_t laneFrames;
    };
    const Case cases[] = {{0.0f, kBar / 2}, {1.0f, kBar}, {2.0f, 2 * kBar}, {3.0f, 4 * kBar}};
    for (const Case& c : cases) {
        ParamValues v = vfxRows();
        set(v, row::kVfxLen, c.length);
        set(v, row::kFadeOn, 1.0f);
        set(v, row::kFadeSteps, 65535.0f);
        set(v, row::kFadeDepth, 0.0f);
        auto fx = started(v);
        const std::size_t frames = static_cast<std::size_t>(std::max<std::int64_t>(3 * c.laneFrames, c.laneFrames * 5 / 4));
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
        int failures = 0;
        runPattern(*fx, l, r, 0, frames, {1, 7, 16, 100, 256, 33, 5}, [&](VocalFx& m, std::size_t done) {
            const auto tick = static_cast<std::int64_t>((done - 1) / 16 * 16);
            const std::int64_t step = (tick % c.laneFrames) * 16 / c.laneFrames;
            const std::int64_t lane = tick / c.laneFrames;
            const auto& state = m.lanes[static_cast<int>(VfxEffect::AutoFade)];
            if (failures < 5 && (m.currentStep != step || state.runId != lane * 16)) {
                ++failures;
                ADD_FAILURE() << "length " << c.length << " after " << done << " frames: step " << m.currentStep
                              << " lane " << state.runId / 16 << ", expected " << step << " and " << lane;
            }
        });
    }
}

// With one-frame calls: a 1-bar lane changes step on exactly every 6000th frame, a
// half-bar lane at the first tick on or after every 3000th.
TEST(VocalFxClock, StepEdgesOfOneBarAndHalfBarLanes)
{
    struct Case {
        float length;
        std::vector<std::size_t> edges;
    };
    const Case cases[] = {
        {1.0f, {6000, 12000, 18000, 24000}},
        {0.0f, {3008, 6000, 9008, 12000, 15008, 18000, 21008, 24000}},
    };
    for (const Case& c : cases) {
        ParamValues v = vfxRows();
        set(v, row::kVfxLen, c.length);
        auto fx = started(v);
        std::vector<float> l(24016, 0.0f), r(24016, 0.0f);
        std::vector<std::size_t> edges;
        int last = 0;
        runPattern(*fx, l, r, 0, l.size(), {1}, [&](VocalFx& m, std::size_t done) {
            if (m.currentStep != last)
                edges.push_back(done - 1);
            last = m.currentStep;
        });
        EXPECT_EQ(edges, c.edges) << "length " << c.length;
    }
}

// A position that is not a number, or beyond 1e9 beats, restarts the clock at 0; 1e9
// itself is kept. The clock runs on while the module is off; prepare and reset leave it.
TEST(VocalFxClock, RestartRunWhileOffAndKeptByPrepareAndReset)
{
    const double restart[] = {std::numeric_limits<double>::quiet_NaN(), 1e10, -1e10,
                              std::numeric_limits<double>::infinity()};
    for (double p : restart) {
        auto fx = started(vfxRows());
        fx->position = p;
        fx->barStart = 12.0;
        std::vector<float> l(16, 0.0f), r(16, 0.0f);
        runAll(*fx, l, r);
        EXPECT_EQ(fx->barStart, 0.0) << p;
        EXPECT_EQ(fx->currentStep, 0) << p;
        EXPECT_DOUBLE_EQ(fx->position, 16.0 / kBeat) << p;
    }
    {
        auto fx = started(vfxRows());
        fx->position = 1e9 - 3.5; // an eighth into bar 249999999: step 2
        std::vector<float> l(16, 0.0f), r(16, 0.0f);
        runAll(*fx, l, r);
        EXPECT_NEAR(fx->position, 1e9 - 3.5, 1e-3);
        EXPECT_EQ(fx->currentStep, 2);
        EXPECT_EQ(fx->barStart, 1e9 - 4.0);
    }
    auto fx = std::make_unique<VocalFx>();
    fx->prepare(kRate, sk::suite::defaultValues());
    std::vector<float> l = noise(1000, 3), r = noise(1000, 4);
    const std::vector<float> inL = l;
    runAll(*fx, l, r, 100);
    EXPECT_EQ(l, inL) << "off: the audio is not touched";
    EXPECT_DOUBLE_EQ(fx->position, 1000.0 / kBeat);
    fx->prepare(44100.0, sk::suite::defaultValues());
    fx->reset();
    EXPECT_DOUBLE_EQ(fx->position, 1000.0 / kBeat);
}

// "Beat Walk" steps through the beats of the pan's own meter from hard left to hard
// right: in 6/8 two dotted quarters a bar (36000 samples each), in 3/4 three beats.
TEST(VocalFxClock, BeatWalkFollowsThePanMeter)
{
    struct Case {
        float signature;
        float phase;
        int beatFrames;
        std::vector<double> walk;
    };
    const Case cases[] = {
        {5.0f, 0.0f, 36000, {-1.0, 1.0}},                     // 6/8
        {5.0f, 180.0f, 36000, {1.0, -1.0}},                   // 6/8, half a bar on
        {2.0f, 0.0f, 24000, {-1.0, 0.0, 1.0}},                // 3/4
        {8.0f, 0.0f, 36000, {-1.0, -1.0 / 3, 1.0 / 3, 1.0}},  // 12/8
        {0.0f, 0.0f, 24000, {-1.0, -1.0 / 3, 1.0 / 3, 1.0}},  // Song: the clock's 4/4
        {1.0f, 0.0f, 24000, {-1.0, 1.0}},                     // 2/4
    };
    for (const Case& c : cases) {
        ParamValues v = vfxRows();
        set(v, row::kPanOn, 1.0f);
        set(v, row::kPanSig, c.signature);
        set(v, row::kPanShape, 6.0f);
        set(v, row::kPanDepth, 100.0f);
        set(v, row::kPanPhase, c.phase);
        auto fx = started(v);
        const std::size_t beats = 2 * c.walk.size() + 1;
        std::vector<float> l(beats * static_cast<std::size_t>(c.beatFrames), 0.5f), r = l;
        for (std::size_t j = 0; j < beats; ++j) {
            const std::size_t edge = j * static_cast<std::size_t>(c.beatFrames);
            if (j > 0) {
                fx->process(bufferOf(l, r, edge - 16), 16);
                EXPECT_NEAR(fx->panTarget, c.walk[(j - 1) % c.walk.size()], 1e-12) << c.signature << " beat " << j;
            }
            fx->process(bufferOf(l, r, edge), 16);
            EXPECT_NEAR(fx->panTarget, c.walk[j % c.walk.size()], 1e-12) << c.signature << " beat " << j;
            runPattern(*fx, l, r, edge + 16, edge + static_cast<std::size_t>(c.beatFrames) - 16, {256},
                       [](VocalFx&, std::size_t) {});
        }
        // The sound: in the middle of the first beat of 6/8 the voice is hard left.
        if (c.signature == 5.0f && c.phase == 0.0f) {
            EXPECT_NEAR(l[18000], 0.5 * std::numbers::sqrt2, 1e-5);
            EXPECT_LT(std::fabs(r[18000]), 1e-6);
            EXPECT_NEAR(r[36000 + 18000], 0.5 * std::numbers::sqrt2, 1e-5);
        }
    }
}

// Steps 1-4 and 9-12: two runs a lane, each a new stutter slice, a new tape stop and a
// new bend; all 16 steps set is one run that never ends, not a new one at every lane.
TEST(VocalFxClock, EachRunOfStepsStartsAnew)
{
    ParamValues v = vfxRows();
    for (int r : {row::kStutOn, row::kTapeOn, row::kBendOn})
        set(v, r, 1.0f);
    for (int r : {row::kStutSteps, row::kTapeSteps, row::kBendSteps})
        set(v, r, static_cast<float>(0x0F0F));
    auto fx = started(v);
    std::vector<float> l = noise(2 * kBar + 32, 5), r = noise(2 * kBar + 32, 6);
    std::size_t at = 0;
    for (std::size_t start : {0, 48000, 96000, 144000}) {
        if (start > at)
            runPattern(*fx, l, r, at, start, {256}, [](VocalFx&, std::size_t) {});
        fx->process(bufferOf(l, r, start), 16);
        at = start + 16;
        EXPECT_EQ(fx->sliceCounter, 16) << start;
        EXPECT_EQ(fx->tapeState, 1) << start;
        EXPECT_EQ(fx->tapeCounter, 16) << start;
        EXPECT_EQ(fx->bendCounter, 16) << start;
        EXPECT_EQ(fx->bendRunId, static_cast<std::int64_t>(start / kBar) * 16 + (start % kBar == 0 ? 0 : 8)) << start;
    }

    // The sound of the stutter alone: the second pass of the run on steps 9-12 repeats
    // what came in at step 9, not the slice of step 1.
    ParamValues s = vfxRows();
    set(s, row::kStutOn, 1.0f);
    set(s, row::kStutSteps, static_cast<float>(0x0F0F));
    set(s, row::kStutGate, 100.0f);
    auto stutter = started(s);
    const std::vector<float> in = noise(kBar, 7);
    std::vector<float> a = in, b = in;
    runAll(*stutter, a, b);
    for (std::size_t k = 200; k < 5800; k += 37)
        ASSERT_EQ(a[48000 + 6000 + k], in[48000 + k]) << k;

    // A run across the lane boundary keeps its slice.
    set(s, row::kStutSteps, 65535.0f);
    stutter = started(s);
    std::vector<float> c(kBar + 12000), d(kBar + 12000);
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = d[i] = in[i % in.size()];
    runAll(*stutter, c, d);
    for (std::size_t k = 200; k < 5800; k += 37)
        ASSERT_EQ(c[kBar + 6000 + k], in[k]) << k;
}

// Slice, stop and start lengths at 120 BPM and 48 kHz, for every choice.
TEST(VocalFxClock, SliceStopAndStartLengths)
{
    const std::int32_t slices[] = {24000, 12000, 8000, 6000, 4000, 3000, 1500};
    for (int d = 0; d < 7; ++d) {
        ParamValues v = vfxRows();
        set(v, row::kStutOn, 1.0f);
        set(v, row::kStutDiv, static_cast<float>(d));
        auto fx = started(v);
        std::vector<float> l(16, 0.0f), r(16, 0.0f);
        runAll(*fx, l, r);
        EXPECT_EQ(fx->sliceLength, slices[d]) << d;
    }
    const std::int64_t stops[] = {6000, 12000, 24000, 48000, 96000, 192000};
    const std::int64_t starts[] = {0, 6000, 12000, 24000, 48000};
    for (int t = 0; t < 6; ++t) {
        ParamValues v = vfxRows();
        set(v, row::kTapeOn, 1.0f);
        set(v, row::kTapeTime, static_cast<float>(t));
        set(v, row::kTapeSteps, 1.0f);
        set(v, row::kTapeStart, static_cast<float>(std::min(t, 4)));
        auto fx = started(v);
        std::vector<float> l(6016, 0.0f), r(6016, 0.0f);
        runAll(*fx, l, r);
        EXPECT_EQ(fx->stopLength, stops[t]) << t;
        if (t >= 1 && t <= 4) {
            EXPECT_EQ(fx->tapeState, 2) << t;
            EXPECT_EQ(fx->startLength, starts[t]) << t;
        }
    }
}

// Enumeration rows go through the row reader: a NaN takes the row's default, anything
// else is rounded and held in range. Step masks take the default and range, then are
// truncated.
TEST(VocalFxClock, WildEnumerationsAndMasksAreRead)
{
    struct Case {
        int r;
        float value;
        std::int32_t slice;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {row::kStutDiv, nan, 6000},    {row::kStutDiv, 1e30f, 1500}, {row::kStutDiv, -4.0f, 24000},
        {row::kStutDiv, 5.5f, 1500},   {row::kStutDiv, 0.49f, 24000},
    };
    for (const Case& c : cases) {
        ParamValues v = vfxRows();
        set(v, row::kStutOn, 1.0f);
        set(v, c.r, c.value);
        auto fx = started(v);
        std::vector<float> l(16, 0.0f), r(16, 0.0f);
        runAll(*fx, l, r);
        EXPECT_EQ(fx->sliceLength, c.slice) << c.value;
    }
    struct Mask {
        float value;
        bool activeAtStep1;
        bool stepped;
    };
    const Mask masks[] = {{nan, true, false},  {1.9f, true, true},   {0.9f, true, false},
                          {2.0f, false, true}, {1e30f, true, true}, {-5.0f, true, false}};
    for (const Mask& m : masks) {
        ParamValues v = vfxRows();
        set(v, row::kVfxLen, nan); // the default, 1 bar
        set(v, row::kFadeOn, 1.0f);
        set(v, row::kFadeSteps, m.value);
        auto fx = started(v);
        std::vector<float> l(16, 0.0f), r(16, 0.0f);
        runAll(*fx, l, r);
        const auto& lane = fx->lanes[static_cast<int>(VfxEffect::AutoFade)];
        EXPECT_EQ(lane.active, m.activeAtStep1) << m.value;
        EXPECT_EQ(lane.stepped, m.stepped) << m.value;
    }
}

// ---------------------------------------------------------------------------------------
// Shapes

struct RandomCase {
    std::int64_t cycle;
    std::uint32_t salt;
    std::uint32_t bits;
    float unit;
    float signedValue;
};

// Printed by vocal_fx_random_reference.py.
const RandomCase kRandom[] = {
    {0LL, 72u, 0x925D68u, 0x1.24bad00000000p-1f, 0x1.25d6800000000p-3f},
    {0LL, 76u, 0x45488Du, 0x1.1522340000000p-2f, -0x1.d5bb980000000p-2f},
    {0LL, 80u, 0x2D2B13u, 0x1.6958980000000p-3f, -0x1.4b53b40000000p-1f},
    {1LL, 72u, 0x773076u, 0x1.dcc1d80000000p-2f, -0x1.19f1400000000p-4f},
    {1LL, 76u, 0x58D086u, 0x1.6342180000000p-2f, -0x1.397bd00000000p-2f},
    {1LL, 80u, 0x391F10u, 0x1.c8f8800000000p-3f, -0x1.1b83c00000000p-1f},
    {2LL, 72u, 0xA75DC0u, 0x1.4ebb800000000p-1f, 0x1.3aee000000000p-2f},
    {2LL, 76u, 0x4369A6u, 0x1.0da6980000000p-2f, -0x1.e4b2d00000000p-2f},
    {2LL, 80u, 0x197159u, 0x1.9715900000000p-4f, -0x1.9a3a9c0000000p-1f},
    {3LL, 72u, 0x4C2D13u, 0x1.30b44c0000000p-2f, -0x1.9e97680000000p-2f},
    {3LL, 76u, 0x799597u, 0x1.e6565c0000000p-2f, -0x1.9a9a400000000p-5f},
    {3LL, 80u, 0xB296BFu, 0x1.652d7e0000000p-1f, 0x1.94b5f80000000p-2f},
    {66LL, 72u, 0xE28466u, 0x1.c508cc0000000p-1f, 0x1.8a11980000000p-1f},
    {66LL, 76u, 0x0C5E59u, 0x1.8bcb200000000p-5f, -0x1.ce869c0000000p-1f},
    {66LL, 80u, 0x69A7F8u, 0x1.a69fe00000000p-2f, -0x1.6580800000000p-3f},
    {5000000000LL, 72u, 0x3E86E5u, 0x1.f437280000000p-3f, -0x1.05e46c0000000p-1f},
    {5000000000LL, 76u, 0x1DAB40u, 0x1.dab4000000000p-4f, -0x1.8953000000000p-1f},
    {5000000000LL, 80u, 0x22DA9Au, 0x1.16d4d00000000p-3f, -0x1.7495980000000p-1f},
};

float randomOf(std::int64_t cycle, std::uint32_t salt, bool signedValue)
{
    for (const RandomCase& c : kRandom)
        if (c.cycle == cycle && c.salt == salt)
            return signedValue ? c.signedValue : c.unit;
    ADD_FAILURE() << "no reference value for cycle " << cycle << " salt " << salt;
    return 0.0f;
}

TEST(VocalFxShapes, RandomValuesMatchTheReferenceBitForBit)
{
    for (const RandomCase& c : kRandom) {
        EXPECT_EQ(VocalFx::hashBits(c.cycle, c.salt), c.bits) << c.cycle << "/" << c.salt;
        EXPECT_EQ(VocalFx::randomUnit(c.cycle, c.salt), c.unit) << c.cycle << "/" << c.salt;
        EXPECT_EQ(VocalFx::randomSigned(c.cycle, c.salt), c.signedValue) << c.cycle << "/" << c.salt;
    }
}

enum class Lane { HighPass, LowPass, Fade, Pan };

struct ShapeCase {
    Lane lane;
    float shape;
    float rateChoice;
    float steps;
    double beats; // clock position of the tick
    double value; // the shape's value there, worked by hand
    float signature = 0.0f;
    float phase = 0.0f;
};

// The first tick after an effect engages jumps its filter cutoff to the target, so the
// cutoff readout after one tick at a chosen clock position shows the shape's value
// there; the fade and pan targets show theirs directly.
TEST(VocalFxShapes, ShapeValuesAtChosenClockPositions)
{
    const double pi = std::numbers::pi;
    const double s3 = std::sin(0.3 * pi);
    const std::vector<ShapeCase> cases = {
        // Filters: shapes at a quarter of a 1-bar cycle (beat 1).
        {Lane::HighPass, 0, 2, 0, 1.0, 0.25},
        {Lane::HighPass, 1, 2, 0, 1.0, 0.75},
        {Lane::HighPass, 2, 2, 0, 1.0, 0.5},
        {Lane::HighPass, 3, 2, 0, 1.0, 0.5},
        {Lane::HighPass, 3, 2, 0, 2.0, 1.0},
        {Lane::HighPass, 4, 2, 0, 1.0, 0.0},
        {Lane::HighPass, 4, 2, 0, 3.0, 1.0},
        // Rates: 2 bars at bar 1 halfway, 4 bars at bar 2 halfway, half a bar, 1/8T.
        {Lane::LowPass, 0, 1, 0, 6.0, 0.75},
        {Lane::LowPass, 0, 0, 0, 10.0, 0.625},
        {Lane::LowPass, 0, 3, 0, 3.0, 0.5},
        {Lane::LowPass, 0, 6, 0, 0.5, 0.5},
        {Lane::LowPass, 0, 7, 0, 4.8, 0.2},
        // Random: the cycle number is the bar (1 bar) or bar x 64 + the period (1/16).
        {Lane::HighPass, 5, 2, 0, 13.0, randomOf(3, 72, false)},
        {Lane::LowPass, 5, 2, 0, 13.0, randomOf(3, 76, false)},
        {Lane::HighPass, 5, 7, 0, 4.6, randomOf(66, 72, false)},
        {Lane::LowPass, 5, 2, 0, 0.5, randomOf(0, 76, false)},
        // A stepped sweep follows its run: steps 5-8, halfway through step 7.
        {Lane::HighPass, 0, 2, 0x00F0, 1.5, 0.5},
        {Lane::LowPass, 1, 2, 0x00F0, 1.5, 0.5},
        // Fade at 0.3 of a bar (depth 60 below).
        {Lane::Fade, 0, 2, 0, 1.2, 0.49},
        {Lane::Fade, 1, 2, 0, 1.2, 0.09},
        {Lane::Fade, 2, 2, 0, 1.2, s3 * s3},
        {Lane::Fade, 3, 2, 0, 1.2, 1.0 - s3 * s3},
        {Lane::Fade, 4, 2, 0, 1.2, 1.0},
        {Lane::Fade, 4, 2, 0, 2.4, 0.0},
        {Lane::Fade, 5, 2, 0, 1.2, 0.5 * std::cos(0.6 * pi) + 0.5},
        {Lane::Fade, 0, 2, 0x00F0, 1.5, 0.25},
        {Lane::Fade, 5, 2, 0x00F0, 1.5, 0.5 * std::cos(0.75 * pi) + 0.5}, // Tremolo keeps the bar's phase
        // Pan at 0.3 of a bar of the clock's 4/4.
        {Lane::Pan, 0, 2, 0, 1.2, std::sin(0.6 * pi)},
        {Lane::Pan, 1, 2, 0, 1.2, 0.8},
        {Lane::Pan, 2, 2, 0, 1.2, -1.0},
        {Lane::Pan, 3, 2, 0, 1.2, -0.4},
        {Lane::Pan, 4, 2, 0, 1.2, 0.4},
        {Lane::Pan, 5, 2, 0, 1.2, randomOf(0, 80, true)},
        {Lane::Pan, 0, 2, 0, 1.2, std::sin(1.1 * pi), 0.0f, 90.0f},
        // Pan meters: 3/4 has 3-beat bars; 6/8 has beats of 1.5 quarters.
        {Lane::Pan, 3, 2, 0, 3.75, -0.5, 2.0f},
        {Lane::Pan, 5, 4, 0, 2.25, randomOf(1, 80, true), 5.0f},
        {Lane::Pan, 5, 5, 0, 4.6, randomOf(66, 80, true), 5.0f},
        {Lane::Pan, 3, 1, 0, 10.5, 0.5, 5.0f}, // 2 bars of 3 beats: bar 3, halfway
    };
    int index = 0;
    for (const ShapeCase& c : cases) {
        ParamValues v = vfxRows();
        int onRow = row::kAhpOn;
        double from = 0.0, to = 0.0;
        switch (c.lane) {
        case Lane::HighPass:
            from = 60.0, to = 3000.0;
            set(v, row::kAhpFrom, 60.0f);
            set(v, row::kAhpTo, 3000.0f);
            break;
        case Lane::LowPass:
            onRow = row::kAlpOn;
            from = 12000.0, to = 300.0;
            set(v, row::kAlpFrom, 12000.0f);
            set(v, row::kAlpTo, 300.0f);
            break;
        case Lane::Fade:
            onRow = row::kFadeOn;
            set(v, row::kFadeDepth, 60.0f);
            break;
        case Lane::Pan:
            onRow = row::kPanOn;
            set(v, row::kPanDepth, 100.0f);
            set(v, row::kPanSig, c.signature);
            set(v, row::kPanPhase, c.phase);
            break;
        }
        set(v, onRow, 1.0f);
        set(v, onRow + 1 + (c.lane == Lane::Pan ? 2 : 0), c.shape);
        set(v, onRow + 2, c.rateChoice);
        set(v, onRow + (c.lane == Lane::Fade ? 4 : c.lane == Lane::Pan ? 7 : 6), c.steps);
        auto fx = started(v);
        fx->position = c.beats;
        std::vector<float> l(16, 0.1f), r(16, 0.1f);
        runAll(*fx, l, r);
        switch (c.lane) {
        case Lane::HighPass:
        case Lane::LowPass: {
            const double expected = from * std::pow(to / from, c.value);
            const double got = c.lane == Lane::HighPass ? fx->highPassHz : fx->lowPassHz;
            EXPECT_NEAR(got / expected, 1.0, 2e-5) << "case " << index;
            break;
        }
        case Lane::Fade: EXPECT_NEAR(fx->fadeTarget, 1.0 - 0.6 * (1.0 - c.value), 1e-6) << "case " << index; break;
        case Lane::Pan: EXPECT_NEAR(fx->panTarget, c.value, 1e-6) << "case " << index; break;
        }
        ++index;
    }
}

// "Envelope" follows the voice's level: -45 dB opens the filter at From, -10 dB closes
// it at To, linearly in dB between.
TEST(VocalFxShapes, EnvelopeFollowsTheLevel)
{
    struct Case {
        float level;
        double value;
    };
    const Case cases[] = {{0.1f, 25.0 / 35.0}, {0.5f, 1.0}, {0.001f, 0.0}, {std::pow(10.0f, -1.5f), 15.0 / 35.0}};
    for (const Case& c : cases) {
        ParamValues v = vfxRows();
        auto fx = started(v);
        std::vector<float> l(24000, c.level), r(24000, c.level);
        runAll(*fx, l, r);
        set(v, row::kAhpOn, 1.0f);
        set(v, row::kAhpShape, 6.0f);
        set(v, row::kAhpFrom, 50.0f);
        set(v, row::kAhpTo, 5000.0f);
        fx->apply(v, true);
        std::vector<float> a(16, c.level), b(16, c.level);
        runAll(*fx, a, b);
        EXPECT_NEAR(std::log2(fx->highPassHz / 50.0) / std::log2(100.0), c.value, 2e-4) << c.level;
    }
}

// Targets of the bend shapes against their plain forms: timed over a beat, or over the
// run (stepped) or the lane (not stepped).
TEST(VocalFxShapes, BendTargets)
{
    const double pi = std::numbers::pi;
    struct Case {
        float shape, time, steps, depth;
        std::size_t tick;
        double target;
    };
    auto drop = [](double d, double m) { return -d * std::pow(m, 1.5); };
    const Case cases[] = {
        {0, 3, 0, 12, 6000, drop(12, 0.25)},
        {0, 3, 0, 12, 30000, -12.0},
        {1, 3, 0, 5, 12000, 5 * (1 - 0.25)},
        {1, 3, 0, 5, 30000, 5.0},
        {2, 3, 0, 6, 6000, -6 * std::sin(pi / 4) * std::sin(pi / 4)},
        {3, 3, 0, 6, 12000, -6 * 0.125},
        {4, 3, 0, 8, 6000, 4.0},
        {4, 3, 0, 8, 30000, 4.0}, // taken round: m 1.25 is 0.25
        {0, 1, 0, 12, 2400, drop(12, 0.4)},
        {0, 5, 0, 12, 48000, drop(12, 0.5)},
        {0, 0, 0x000F, 12, 12000, drop(12, 0.5)},
        {0, 0, 0, 12, 48000, drop(12, 0.5)},
        {0, 0, 0x00F0, 30, 30000, drop(12, 0.25)}, // depth held at 12
    };
    for (const Case& c : cases) {
        ParamValues v = vfxRows();
        set(v, row::kBendOn, 1.0f);
        set(v, row::kBendShape, c.shape);
        set(v, row::kBendTime, c.time);
        set(v, row::kBendSteps, c.steps);
        set(v, row::kBendDepth, c.depth);
        auto fx = started(v);
        std::vector<float> l(c.tick + 16, 0.0f), r(c.tick + 16, 0.0f);
        runAll(*fx, l, r);
        EXPECT_NEAR(fx->bendTargetSemitones, c.target, 1e-5) << c.shape << " " << c.time << " " << c.tick;
    }
}

// ---------------------------------------------------------------------------------------
// Sound

// After a reset, with every effect off, or on but outside its steps, and the ramp at 1,
// the output is the input bit for bit.
TEST(VocalFxSound, NothingActingLeavesTheSignalExactly)
{
    for (bool effectsOn : {false, true}) {
        ParamValues v = vfxRows();
        if (effectsOn) {
            for (int r : {row::kStutOn, row::kTapeOn, row::kAhpOn, row::kAlpOn, row::kPanOn, row::kFadeOn,
                          row::kBendOn})
                set(v, r, 1.0f);
            for (int r : {row::kStutSteps, row::kTapeSteps, row::kAhpSteps, row::kAlpSteps, row::kPanSteps,
                          row::kFadeSteps, row::kBendSteps})
                set(v, r, static_cast<float>(0x8000));
        }
        auto fx = started(v);
        const std::vector<float> inL = noise(48000, 8), inR = noise(48000, 9);
        std::vector<float> l = inL, r = inR;
        runPattern(*fx, l, r, 0, l.size(), {100, 3, 256}, [](VocalFx&, std::size_t) {});
        EXPECT_EQ(l, inL) << effectsOn;
        EXPECT_EQ(r, inR) << effectsOn;
    }
}

// The same input in calls of any sizes gives the same output, every effect on.
TEST(VocalFxSound, BlockSizesDoNotChangeTheOutput)
{
    ParamValues v = vfxRows();
    const int on[] = {row::kStutOn, row::kTapeOn, row::kAhpOn, row::kAlpOn, row::kPanOn, row::kFadeOn,
                      row::kBendOn};
    const int steps[] = {row::kStutSteps, row::kTapeSteps, row::kAhpSteps, row::kAlpSteps,
                         row::kPanSteps,  row::kFadeSteps, row::kBendSteps};
    const float masks[] = {0x0003, 0x0030, 0x0F0F, 0x00FF, 0, 0xF0F0, 0x0C00};
    for (int i = 0; i < 7; ++i) {
        set(v, on[i], 1.0f);
        set(v, steps[i], masks[i]);
    }
    set(v, row::kTapeStart, 2.0f);
    set(v, row::kPanShape, 5.0f);
    set(v, row::kPanRate, 5.0f);
    set(v, row::kAlpShape, 2.0f);
    const std::vector<float> inL = noise(kBar + 5000, 10), inR = noise(kBar + 5000, 11);
    std::vector<float> a = inL, b = inR, c = inL, d = inR;
    auto one = started(v);
    auto two = started(v);
    runAll(*one, a, b, 256);
    runPattern(*two, c, d, 0, c.size(), {1, 7, 16, 100, 33, 250, 2}, [](VocalFx&, std::size_t) {});
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
    EXPECT_NE(a, inL);
}

// Pan +1 silences the left channel (at least 140 dB down) and lifts the right by
// sqrt(2); pan -1 the other way round.
TEST(VocalFxSound, PanToEitherSide)
{
    for (float phase : {180.0f, 0.0f}) { // Square: +1 in the first half of the cycle with 180 degrees
        ParamValues v = vfxRows();
        set(v, row::kPanOn, 1.0f);
        set(v, row::kPanShape, 2.0f);
        set(v, row::kPanRate, 0.0f);
        set(v, row::kPanDepth, 100.0f);
        set(v, row::kPanPhase, phase);
        auto fx = started(v);
        const std::vector<float> inL = noise(48000, 12), inR = noise(48000, 13);
        std::vector<float> l = inL, r = inR;
        runAll(*fx, l, r);
        const std::vector<float>& quietIn = phase > 0.0f ? inL : inR;
        const std::vector<float>& loudIn = phase > 0.0f ? inR : inL;
        const std::vector<float>& quiet = phase > 0.0f ? l : r;
        const std::vector<float>& loud = phase > 0.0f ? r : l;
        EXPECT_LT(sk::test::db(sk::test::energyOf(quiet, 24000, 48000) / sk::test::energyOf(quietIn, 24000, 48000)),
                  -140.0);
        double worst = 0.0;
        for (std::size_t i = 24000; i < 48000; ++i)
            if (std::fabs(loudIn[i]) > 1e-3f)
                worst = std::max(worst, std::fabs(loud[i] - std::numbers::sqrt2 * loudIn[i]) / std::fabs(loudIn[i]));
        EXPECT_LT(worst, 1e-6) << phase;
    }
}

// The stutter repeats its windowed first pass, each repeat `decay` dB below the one
// before; the window rises and falls over at most 2 ms and closes at the gate.
TEST(VocalFxSound, StutterRepeatsTheWindowedSlice)
{
    struct Case {
        float division, gate, decay;
        int slice, gateLength, fade;
    };
    const Case cases[] = {
        {3, 80, 12, 6000, 4800, 96},
        {3, 10, 0, 6000, 600, 96},
        {6, 50, 6, 1500, 750, 96},
        {6, 10, 3, 1500, 150, 37},
    };
    for (const Case& c : cases) {
        ParamValues v = vfxRows();
        set(v, row::kStutOn, 1.0f);
        set(v, row::kStutDiv, c.division);
        set(v, row::kStutGate, c.gate);
        set(v, row::kStutDecay, c.decay);
        auto fx = started(v);
        const std::size_t slice = static_cast<std::size_t>(c.slice);
        const std::vector<float> in = noise(5 * slice, 14);
        std::vector<float> l = in, r = in;
        runAll(*fx, l, r, 128);
        auto window = [&](std::size_t k) {
            const double g = c.gateLength, f = c.fade, kk = static_cast<double>(k);
            if (kk >= g)
                return 0.0;
            return kk < f ? kk / f : (g - kk < f ? (g - kk) / f : 1.0);
        };
        std::vector<float> windowed(slice);
        for (std::size_t k = 0; k < slice; ++k)
            windowed[k] = static_cast<float>(in[k] * window(k));
        // The first pass once the blend has settled.
        for (std::size_t k = 1000; k < slice; ++k)
            ASSERT_NEAR(l[k], windowed[k], 1e-7) << c.slice << " " << k;
        for (int rep = 1; rep <= 4; ++rep) {
            const double gain = std::pow(10.0, -c.decay * rep / 20.0);
            std::vector<float> repeat(l.begin() + static_cast<long>(rep * slice),
                                      l.begin() + static_cast<long>((rep + 1) * slice));
            for (std::size_t k = 0; k < slice; ++k)
                ASSERT_NEAR(repeat[k], windowed[k] * gain, 1e-4 * std::fabs(windowed[k] * gain) + 1e-12)
                    << c.slice << " repeat " << rep << " sample " << k;
            EXPECT_NEAR(sk::test::db(sk::test::energyOf(repeat, 0, slice) / sk::test::energyOf(windowed, 0, slice)),
                        -c.decay * rep, 0.1);
        }
    }
}

// A tape stop on a 1 kHz sine: the frequency from the zero crossings follows
// 1 kHz x (1 - t/T)^P while above 1/8 speed; below it the level falls with the speed and
// the tape is silent once stopped.
TEST(VocalFxSound, TapeStopFollowsItsCurve)
{
    for (float curve : {0.0f, 100.0f}) {
        const double power = std::pow(2.0, curve * 0.03 - 1.0);
        ParamValues v = vfxRows();
        set(v, row::kTapeOn, 1.0f);
        set(v, row::kTapeTime, 3.0f); // 2 beats
        set(v, row::kTapeCurve, curve);
        auto fx = started(v);
        const double stop = 2.0 * kBeat;
        const std::vector<float> in = sine(60000, 1000.0, 0.5);
        std::vector<float> l = in, r = in;
        runAll(*fx, l, r);
        auto speedAt = [&](double t) { return t >= stop ? 0.0 : std::pow(1.0 - t / stop, power); };
        const std::vector<double> crossings = zeroCrossings(l, 300, static_cast<std::size_t>(stop));
        int checked = 0;
        for (std::size_t i = 1; i < crossings.size(); ++i) {
            if (speedAt(crossings[i]) < 0.125)
                break;
            const double measured = kRate / (2.0 * (crossings[i] - crossings[i - 1]));
            const double expected = 1000.0 * speedAt(0.5 * (crossings[i] + crossings[i - 1]));
            ASSERT_NEAR(measured / expected, 1.0, 0.02) << "curve " << curve << " at " << crossings[i];
            ++checked;
        }
        EXPECT_GT(checked, 40) << curve;
        // Below 1/8 speed: the level is 8 x speed.
        const double slowFrom = stop * (1.0 - std::pow(0.125, 1.0 / power));
        for (std::size_t at = static_cast<std::size_t>(slowFrom) + 100; at + 200 < stop; at += 200) {
            float peak = 0.0f;
            for (std::size_t i = at; i < at + 200; ++i)
                peak = std::max(peak, std::fabs(l[i]));
            EXPECT_LE(peak, 0.5 * 8.0 * speedAt(static_cast<double>(at)) * 1.01 + 1e-6) << curve << " " << at;
        }
        for (std::size_t i = static_cast<std::size_t>(stop) + 1; i < l.size(); ++i)
            ASSERT_EQ(l[i], 0.0f) << curve << " " << i;
    }
}

// Steps 1-4 with a 1/16 stop: stopped by step 2; at step 5 "Instant" fades back to the
// live signal in a straight line over 8 ms, while a timed start first spins the tape back
// up along its curve and then returns over 20 ms.
TEST(VocalFxSound, TapeReturnsInstantlyOrSpinsUp)
{
    const std::vector<float> in = sine(52000, 1000.0, 0.5);
    {
        ParamValues v = vfxRows();
        set(v, row::kTapeOn, 1.0f);
        set(v, row::kTapeTime, 0.0f);
        set(v, row::kTapeSteps, 15.0f);
        auto fx = started(v);
        std::vector<float> l = in, r = in;
        runAll(*fx, l, r, 100);
        for (std::size_t i = 6001; i < 24000; ++i)
            ASSERT_EQ(l[i], 0.0f) << i;
        for (std::size_t j = 0; j < 380; j += 7) {
            const std::size_t i = 24000 + j;
            if (std::fabs(in[i]) > 0.1f) {
                EXPECT_NEAR(l[i] / in[i], static_cast<double>(j + 1) / 384.0, 1e-4) << j;
            }
        }
        for (std::size_t i = 24000 + 386; i < l.size(); ++i)
            ASSERT_EQ(l[i], in[i]) << i;
    }
    {
        ParamValues v = vfxRows();
        set(v, row::kTapeOn, 1.0f);
        set(v, row::kTapeTime, 0.0f);
        set(v, row::kTapeSteps, 15.0f);
        set(v, row::kTapeStart, 3.0f); // a beat
        auto fx = started(v);
        std::vector<float> l = in, r = in;
        runAll(*fx, l, r, 100);
        const double power = std::sqrt(2.0); // curve 50 %
        const std::vector<double> crossings = zeroCrossings(l, 24000, 48000);
        int checked = 0;
        for (std::size_t i = 1; i < crossings.size(); ++i) {
            const double mid = 0.5 * (crossings[i] + crossings[i - 1]) - 24000.0;
            const double speed = std::pow(mid / kBeat, power);
            if (std::pow((crossings[i - 1] - 24000.0) / kBeat, power) < 0.125)
                continue;
            const double measured = kRate / (2.0 * (crossings[i] - crossings[i - 1]));
            ASSERT_NEAR(measured / (1000.0 * speed), 1.0, 0.02) << crossings[i];
            ++checked;
        }
        EXPECT_GT(checked, 100);
        int differing = 0;
        for (std::size_t i = 48000; i < 48000 + 900; ++i)
            differing += l[i] != in[i] ? 1 : 0;
        EXPECT_GT(differing, 800);
        for (std::size_t i = 48000 + 965; i < l.size(); ++i)
            ASSERT_EQ(l[i], in[i]) << i;
    }
}

// A held bend of d semitones moves a tone from f to f x 2^(d/12) within 5 cents. The
// tone has exactly 5 periods in half the 24 ms window, so that the shifter's two taps
// carry it in the same phase and the shifted tone is a single line; on other tones the
// cross-fade of the taps spreads it into lines a half-window rate (41.7 Hz) apart, and
// the strongest of them need not be the shifted pitch.
TEST(VocalFxSound, BendReachesItsDepth)
{
    struct Case {
        float shape, depth;
        double semitones;
    };
    const Case cases[] = {{0, 12, -12.0}, {1, 12, 12.0}, {0, 7, -7.0}};
    for (const Case& c : cases) {
        ParamValues v = vfxRows();
        set(v, row::kBendOn, 1.0f);
        set(v, row::kBendShape, c.shape);
        set(v, row::kBendDepth, c.depth);
        set(v, row::kBendTime, 1.0f); // over a sixteenth, then held until the next lane
        auto fx = started(v);
        const double tone = 5.0 * kRate / (0.012 * kRate);
        const std::vector<float> in = sine(48000, tone, 0.5);
        std::vector<float> l = in, r = in;
        runAll(*fx, l, r);
        const double expected = tone * std::pow(2.0, c.semitones / 12.0);
        EXPECT_EQ(l, r);
        const double f = sk::test::peakFrequency(l, 12000, 32768, kRate, expected, 30.0);
        EXPECT_NEAR(1200.0 * std::log2(f / expected), 0.0, 5.0) << c.shape << " " << c.depth;
    }
}

// The auto filters with From = To sit still; at full blend they are the plain cookbook
// filters of the same cutoff and Q.
TEST(VocalFxSound, AutoFiltersAreTheCookbookFilters)
{
    for (bool lowPass : {true, false}) {
        ParamValues v = vfxRows();
        const int on = lowPass ? row::kAlpOn : row::kAhpOn;
        set(v, on, 1.0f);
        set(v, on + 3, 1000.0f);
        set(v, on + 4, 1000.0f);
        set(v, on + 5, 0.7071f);
        auto fx = started(v);
        const std::vector<float> in = noise(19200, 15);
        std::vector<float> l = in, r = in;
        runAll(*fx, l, r);
        sk::test::PlainCut plain(!lowPass, 1000.0, kRate);
        double worst = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double y = plain(in[i]);
            if (i >= 9600)
                worst = std::max(worst, std::fabs(y - l[i]));
        }
        EXPECT_LT(worst, 1e-4) << lowPass;
    }
}

// ---------------------------------------------------------------------------------------
// In the rack

ParamValues everyEffect()
{
    ParamValues v = vfxRows();
    for (int r : {row::kStutOn, row::kTapeOn, row::kAhpOn, row::kAlpOn, row::kPanOn, row::kFadeOn, row::kBendOn})
        set(v, r, 1.0f);
    set(v, row::kStutSteps, static_cast<float>(0x0303));
    set(v, row::kTapeSteps, static_cast<float>(0x3030));
    set(v, row::kBendSteps, static_cast<float>(0x0C0C));
    set(v, row::kTapeStart, 2.0f);
    set(v, row::kPanShape, 5.0f);
    set(v, row::kFadeShape, 5.0f);
    return v;
}

// The rack runs the module as it is, whatever the host's wet amount; switched off and
// on again from rest the module starts afresh (a tape that had stopped stops anew).
TEST(VocalFxRack, RunsTheModuleAndIgnoresTheWetAmount)
{
    const ParamValues v = everyEffect();
    const std::vector<float> inL = noise(256 * 60, 16), inR = noise(256 * 60, 17);
    std::vector<float> outs[2];
    for (float wet : {1.0f, 0.0f}) {
        auto rack = std::make_unique<sk::suite::Rack>();
        rack->prepare(kRate, 0, 48);
        rack->setParameters(v);
        rack->setWetAmount(wet);
        std::vector<float> l = inL, r = inR;
        for (std::size_t at = 0; at < l.size(); at += 256) {
            sk::StereoBuffer b = bufferOf(l, r, at);
            rack->process(b, 256);
            rack->processAfterRoom(b, 256);
        }
        outs[wet > 0.0f ? 0 : 1] = l;
    }
    EXPECT_EQ(outs[0], outs[1]);
    auto fx = std::make_unique<VocalFx>();
    fx->prepare(kRate, sk::suite::defaultValues());
    fx->apply(v, true);
    std::vector<float> l = inL, r = inR;
    runAll(*fx, l, r);
    EXPECT_EQ(outs[0], l);

    // Tape always on: stopped for good after a sixteenth, then off and on again.
    ParamValues t = vfxRows();
    set(t, row::kTapeOn, 1.0f);
    set(t, row::kTapeTime, 0.0f);
    auto rack = std::make_unique<sk::suite::Rack>();
    rack->prepare(kRate, 0, 48);
    rack->setParameters(t);
    std::vector<float> a = sine(256 * 40, 1000.0, 0.5), b = a;
    auto block = [&](std::size_t k) {
        sk::StereoBuffer buffer = bufferOf(a, b, 256 * k);
        rack->process(buffer, 256);
        rack->processAfterRoom(buffer, 256);
    };
    for (std::size_t k = 0; k < 30; ++k)
        block(k);
    EXPECT_EQ(a[256 * 30 - 1], 0.0f);
    ParamValues off = t;
    set(off, row::kVfxOn, 0.0f);
    rack->setParameters(off);
    for (std::size_t k = 30; k < 35; ++k)
        block(k);
    EXPECT_TRUE(rack->vocalFx.ramp.atRest());
    rack->setParameters(t);
    for (std::size_t k = 35; k < 40; ++k)
        block(k);
    EXPECT_EQ(rack->vocalFx.tapeState, 1);
    EXPECT_GT(sk::test::energyOf(a, 256 * 39, 256 * 40) / 256.0, 0.05) << "a new stop, still near speed";
}

// Every effect on and one of the module's rows at a time made wild: no value makes a
// conversion undefined (the sanitizer build checks float-to-int conversions), and where
// the row is a toggle, an enumeration or a step mask the output stays finite.
TEST(VocalFxRack, WildRowsAreTakenSafely)
{
    const float wild[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    ParamValues base = vfxRows();
    for (int r : {row::kStutOn, row::kTapeOn, row::kAhpOn, row::kAlpOn, row::kPanOn, row::kFadeOn, row::kBendOn})
        set(base, r, 1.0f);
    set(base, row::kPanShape, 6.0f);
    auto fx = started(base);
    std::vector<float> l = noise(256, 20), r = noise(256, 21);
    std::vector<int> own;
    for (int i = row::kVfxLen; i <= row::kPanSteps; ++i)
        own.push_back(i);
    for (int i = row::kBendOn; i <= row::kBendSteps; ++i)
        own.push_back(i);
    for (int rowIndex : own) {
        const auto& spec = sk::suite::kParamSpecs[static_cast<std::size_t>(rowIndex)];
        const bool read = spec.kind != sk::suite::ParamSpec::kContinuous;
        for (float w : wild) {
            ParamValues v = base;
            set(v, rowIndex, w);
            fx->apply(v, true);
            for (int k = 0; k < 3; ++k) {
                std::vector<float> a = l, b = r;
                fx->position += 0.9; // through steps, runs and bars
                runAll(*fx, a, b, 100);
                bool finite = true;
                for (std::size_t i = 0; i < a.size(); ++i)
                    finite = finite && std::isfinite(a[i]) && std::isfinite(b[i]);
                if (read) {
                    EXPECT_TRUE(finite) << "row " << rowIndex << " value " << w;
                }
                if (!finite)
                    fx->reset(); // a continuous row's NaN stays in the glides
            }
        }
    }
}

// After prepare, neither the module with every effect on nor a change of its rows
// touches the heap.
TEST(VocalFxRack, NoAllocationAfterPrepare)
{
    auto rack = std::make_unique<sk::suite::Rack>();
    rack->prepare(kRate, 0, 48);
    std::vector<float> l = noise(256 * 40, 18), r = noise(256 * 40, 19);
    const ParamValues on = everyEffect();
    ParamValues off = on;
    set(off, row::kVfxOn, 0.0f);
    ParamValues other = on;
    set(other, row::kVfxLen, 0.0f);
    testalloc::watchedAllocations = 0;
    testalloc::watchThisThread = true;
    rack->setParameters(on);
    for (std::size_t k = 0; k < 40; ++k) {
        if (k == 10)
            rack->setParameters(other);
        if (k == 20)
            rack->setParameters(off);
        if (k == 30)
            rack->setParameters(on);
        sk::StereoBuffer b = bufferOf(l, r, 256 * k);
        rack->process(b, 256);
        rack->processAfterRoom(b, 256);
    }
    rack->reset();
    testalloc::watchThisThread = false;
    EXPECT_EQ(testalloc::watchedAllocations.load(), 0);
}

} // namespace

} // namespace ORVA_TEST_FILE
