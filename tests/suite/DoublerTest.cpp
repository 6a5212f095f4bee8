// The Doubler: its voice table, a plain delayed copy, the pitch of a detuned voice,
// the placing of the voices, block-size independence and the host's wet amount.
#include "suite/Doubler.h"

#include "tests/suite/EffectProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Doubler;
using sk::suite::ParamValues;
namespace row = sk::suite::row;
using sk::test::bufferOf;
using sk::test::noise;

constexpr double kRate = 48000.0;

ParamValues doublerRows() { return sk::test::rowsWith(row::kDblOn); }

TEST(Doubler, VoiceTableCellByCell)
{
    struct Cell {
        float pan, sign, pitchHz, delayHz, levelHz, factor;
        unsigned pitchSeed, delaySeed, levelSeed;
    };
    const Cell typed[4] = {
        {-1.0f, -1.0f, 0.70f, 0.40f, 0.50f, 1.00f, 4660, 33153, 16962},
        {1.0f, 1.0f, 0.83f, 0.47f, 0.55f, 1.31f, 5637, 33284, 16999},
        {-0.45f, -0.62f, 0.96f, 0.54f, 0.60f, 1.62f, 6614, 33415, 17036},
        {0.45f, 0.62f, 1.09f, 0.61f, 0.65f, 1.93f, 7591, 33546, 17073},
    };
    for (int i = 0; i < 4; ++i) {
        const auto& v = sk::suite::kDoublerVoiceTable[i];
        const Cell& t = typed[i];
        EXPECT_EQ(v.pan, t.pan) << i;
        EXPECT_EQ(v.detuneSign, t.sign) << i;
        EXPECT_EQ(v.pitchDriftHz, t.pitchHz) << i;
        EXPECT_EQ(v.delayDriftHz, t.delayHz) << i;
        EXPECT_EQ(v.levelDriftHz, t.levelHz) << i;
        EXPECT_EQ(v.delayFactor, t.factor) << i;
        EXPECT_EQ(v.pitchSeed, t.pitchSeed) << i;
        EXPECT_EQ(v.delaySeed, t.delaySeed) << i;
        EXPECT_EQ(v.levelSeed, t.levelSeed) << i;
        // The rules the table follows.
        EXPECT_FLOAT_EQ(v.pitchDriftHz, 0.7f + 0.13f * static_cast<float>(i)) << i;
        EXPECT_FLOAT_EQ(v.delayDriftHz, 0.4f + 0.07f * static_cast<float>(i)) << i;
        EXPECT_FLOAT_EQ(v.levelDriftHz, 0.5f + 0.05f * static_cast<float>(i)) << i;
        EXPECT_FLOAT_EQ(v.delayFactor, 1.0f + 0.31f * static_cast<float>(i)) << i;
        EXPECT_EQ(v.pitchSeed, static_cast<unsigned>(i) * 977u + 4660u) << i;
        EXPECT_EQ(v.delaySeed, static_cast<unsigned>(i) * 131u + 33153u) << i;
        EXPECT_EQ(v.levelSeed, static_cast<unsigned>(i) * 37u + 16962u) << i;
    }
}

// Mix 0 adds nothing; off at rest the block is not touched.
TEST(Doubler, MixZeroAndOffLeaveTheSignal)
{
    for (bool on : {true, false}) {
        ParamValues v = doublerRows();
        v[row::kDblOn] = on ? 1.0f : 0.0f;
        v[row::kDblMix] = 0.0f;
        v[row::kDblVoices] = 4.0f;
        Doubler d;
        d.prepare(kRate, sk::suite::defaultValues());
        d.apply(v, on);
        std::vector<float> l, r;
        noise(l, r, 9600, 3);
        const std::vector<float> l0 = l, r0 = r;
        sk::test::runInBlocks(d, l, r, 256);
        EXPECT_EQ(l, l0) << on;
        EXPECT_EQ(r, r0) << on;
    }
}

// One voice, no detune, no variation, cuts at the ends of the band: the added part is
// the band-limited mono input at 1.15 x mix x sqrt(1/2) on each side, 12 ms of base
// delay plus half the 20 ms window late (1056 samples at 48 kHz).
TEST(Doubler, OneStillVoiceIsTheInputDelayed)
{
    ParamValues v = doublerRows();
    v[row::kDblVoices] = 1.0f;
    v[row::kDblDetune] = 0.0f;
    v[row::kDblVar] = 0.0f;
    v[row::kDblLo] = 20.0f;
    v[row::kDblHi] = 20000.0f;
    v[row::kDblMix] = 50.0f;
    Doubler d;
    d.prepare(kRate, sk::suite::defaultValues());
    d.apply(v, true);

    std::vector<float> l, r;
    noise(l, r, 9600, 5);
    std::vector<float> mono(l.size());
    for (std::size_t i = 0; i < l.size(); ++i)
        mono[i] = (l[i] + r[i]) * 0.5f;
    const std::vector<double> band = sk::test::plainBand(mono, 20.0, 20000.0, kRate);
    const std::vector<float> l0 = l, r0 = r;
    sk::test::runInBlocks(d, l, r, 256);

    const double gain = 1.15 * 0.5 * std::sqrt(0.5);
    const std::size_t lag = 1056;
    double worst = 0.0, worstOther = 0.0;
    for (std::size_t i = 2048; i < l.size(); ++i) {
        const double expected = gain * band[i - lag];
        worst = std::max({worst, std::fabs(l[i] - l0[i] - expected), std::fabs(r[i] - r0[i] - expected)});
        worstOther = std::max(worstOther, std::fabs(l[i] - l0[i] - gain * band[i - lag - 1]));
    }
    EXPECT_LT(worst, 2e-5);
    EXPECT_GT(worstOther, 1e-2) << "a sample off shows";
}

// Detune moves the pitch by the voice's read rate: voice 0 down, voice 1 up; at full
// width voice 0 sits alone on the left and voice 1 on the right. The two taps of a
// voice lie half a window (480 samples) apart, so unless the tone has a whole number of
// cycles in that span, the sum steps in phase at each hand-over from one tap to the
// other: a 440 Hz tone then peaks about two cents off the read rate (lines at the
// window's sweep rate around it). A 400 Hz tone (4 cycles in 480 samples) shows the
// read rate alone. The spectrum spans two whole sweeps.
TEST(Doubler, DetunedVoicesSoundAtTheirReadRate)
{
    ParamValues v = doublerRows();
    v[row::kDblVoices] = 2.0f;
    v[row::kDblDetune] = 20.0f;
    v[row::kDblVar] = 0.0f;
    v[row::kDblMix] = 100.0f;
    const double rates[2] = {1.0 - 0.00057779 * 20.0, 1.0 + 0.00057779 * 20.0};
    const std::size_t sweep = static_cast<std::size_t>(std::lround(960.0 / (0.00057779 * 20.0)));
    const std::size_t frames = 48000 + 2 * sweep;
    struct Case {
        int side;
        double inputHz;
        double toleranceCents;
    };
    const Case cases[] = {{0, 400.0, 0.1}, {1, 400.0, 0.1}, {0, 440.0, 2.5}, {1, 440.0, 2.5}};
    for (const Case& c : cases) {
        Doubler d;
        d.prepare(kRate, sk::suite::defaultValues());
        d.apply(v, true);
        std::vector<float> l(frames), r(frames);
        for (std::size_t i = 0; i < frames; ++i)
            l[i] = r[i] = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * c.inputHz * static_cast<double>(i) / kRate));
        const std::vector<float> dry = l;
        sk::test::runInBlocks(d, l, r, 256);
        std::vector<float>& side = c.side == 0 ? l : r;
        for (std::size_t i = 0; i < frames; ++i)
            side[i] -= dry[i];
        const double expected = c.inputHz * rates[c.side];
        const double found = sk::test::peakFrequency(side, 48000, 2 * sweep, kRate, expected, 3.0);
        EXPECT_NEAR(1200.0 * std::log2(found / expected), 0.0, c.toleranceCents)
            << "voice " << c.side << " from " << c.inputHz << " Hz at " << found << " Hz";
    }
}

// The gains of each voice on the two sides, worked by hand from the pan and gain rules.
TEST(Doubler, VoicesSitAtTheirPansAndGains)
{
    struct Case {
        float voices;
        std::vector<float> left, right;
    };
    const Case cases[] = {
        {1.0f, {0.81317280f, 0, 0, 0}, {0.81317280f, 0, 0, 0}},
        {4.0f, {0.575f, 0.0f, 0.52218232f, 0.24072935f}, {0.0f, 0.575f, 0.24072935f, 0.52218232f}},
    };
    for (const Case& c : cases) {
        ParamValues v = doublerRows();
        v[row::kDblVoices] = c.voices;
        v[row::kDblVar] = 0.0f;
        v[row::kDblWidth] = 100.0f;
        Doubler d;
        d.prepare(kRate, sk::suite::defaultValues());
        d.apply(v, true);
        std::vector<float> l(64, 0.1f), r(64, 0.1f);
        sk::test::runInBlocks(d, l, r, 64);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(d.leftGain[i] * (d.active[i] ? 1.0f : 0.0f), c.left[static_cast<std::size_t>(i)], 1e-6f)
                << c.voices << " voices, voice " << i;
            EXPECT_NEAR(d.rightGain[i] * (d.active[i] ? 1.0f : 0.0f), c.right[static_cast<std::size_t>(i)], 1e-6f)
                << c.voices << " voices, voice " << i;
            EXPECT_EQ(d.active[i], i < static_cast<int>(c.voices)) << c.voices << " voices, voice " << i;
        }
    }
}

// Controls, drifts and glides run on a grid of 32 frames of the running total, so any
// split of the same frames gives the same output once the on ramp (which moves per
// call) has settled; a change of settings midway lands on the same frame in each run.
TEST(Doubler, BlockSizesDoNotChangeTheOutput)
{
    ParamValues v = doublerRows();
    v[row::kDblVoices] = 4.0f;
    ParamValues later = v;
    later[row::kDblDetune] = 30.0f;
    later[row::kDblDelay] = 60.0f;
    later[row::kDblVoices] = 2.0f;
    std::vector<float> srcL, srcR;
    noise(srcL, srcR, 24000, 9);

    sk::test::expectBlockSizesAgree(
        [&](int block) {
            Doubler d;
            d.prepare(kRate, sk::suite::defaultValues());
            d.apply(v, true);
            return sk::test::renderChangingAt(d, later, {srcL, srcR}, 12000, block);
        },
        2048);
}

// The host's wet amount at 0, once glided, leaves the voices silent.
TEST(Doubler, WetAmountZeroSilencesTheVoices)
{
    std::vector<float> l, r;
    noise(l, r, 256, 4);
    const auto out = sk::test::rackBlockAtWetZero(doublerRows(), l, r, kRate);
    EXPECT_LT(sk::test::largestChange(out, l, r), 1e-7f);
}

} // namespace

} // namespace ORVA_TEST_FILE
