// The Chorus: the dry balance, width, a fixed delay without depth, the decay of its
// feedback in every mode, the fade through a mode change and the host's wet amount.
#include "suite/Chorus.h"

#include "tests/suite/EffectProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Chorus;
using sk::suite::ParamValues;
namespace row = sk::suite::row;
using sk::test::bufferOf;
using sk::test::noise;

constexpr double kRate = 48000.0;

ParamValues chorusRows(float mode = 1.0f)
{
    ParamValues v = sk::test::rowsWith(row::kChoOn);
    v[row::kChoMode] = mode;
    return v;
}

Chorus started(const ParamValues& v)
{
    Chorus c;
    c.prepare(kRate, sk::suite::defaultValues());
    c.apply(v, true);
    return c;
}

// Mix 0 leaves the dry signal bit for bit, in every mode and with feedback.
TEST(Chorus, MixZeroIsTheDrySignal)
{
    for (float mode : {0.0f, 1.0f, 2.0f, 3.0f}) {
        ParamValues v = chorusRows(mode);
        v[row::kChoMix] = 0.0f;
        v[row::kChoFb] = 50.0f;
        Chorus c = started(v);
        std::vector<float> l, r;
        noise(l, r, 4800, 1);
        const std::vector<float> l0 = l, r0 = r;
        sk::test::runInBlocks(c, l, r, 100);
        EXPECT_EQ(l, l0) << mode;
        EXPECT_EQ(r, r0) << mode;
    }
}

// Width 0 sweeps both channels in the same phase: a mono input stays mono. In
// "Ensemble" the fast shimmer keeps its quarter-cycle offset between the channels, so
// there the two sides still differ a little.
TEST(Chorus, WidthZeroKeepsAMonoInputMono)
{
    for (float mode : {0.0f, 1.0f, 2.0f, 3.0f}) {
        ParamValues v = chorusRows(mode);
        v[row::kChoWidth] = 0.0f;
        v[row::kChoFb] = -40.0f;
        v[row::kChoMix] = 60.0f;
        Chorus c = started(v);
        std::vector<float> l, r;
        noise(l, r, 9600, 2);
        r = l;
        sk::test::runInBlocks(c, l, r, 64);
        if (mode == 2.0f)
            EXPECT_NE(l, r);
        else
            EXPECT_EQ(l, r) << mode;
    }
}

// Depth 0: in "Classic" at full mix the output is the band-limited input, `cho_delay`
// late (12 ms: 576 samples), on each channel.
TEST(Chorus, DepthZeroIsAFixedDelay)
{
    ParamValues v = chorusRows(0.0f);
    v[row::kChoDepth] = 0.0f;
    v[row::kChoMix] = 100.0f;
    Chorus c = started(v);
    std::vector<float> l, r;
    noise(l, r, 9600, 3);
    const std::vector<double> bandL = sk::test::plainBand(l, 150.0, 10000.0, kRate);
    const std::vector<double> bandR = sk::test::plainBand(r, 150.0, 10000.0, kRate);
    sk::test::runInBlocks(c, l, r, 256);
    double worst = 0.0;
    for (std::size_t i = 2048; i < l.size(); ++i)
        worst = std::max({worst, std::fabs(l[i] - bandL[i - 576]), std::fabs(r[i] - bandR[i - 576])});
    EXPECT_LT(worst, 2e-5);
}

// Feedback of +-70 % dies away in every mode: the impulse response holds less than
// -80 dB of its energy after 2 s.
TEST(Chorus, FeedbackDecaysInEveryMode)
{
    const std::size_t start = 2048;
    const std::size_t frames = start + static_cast<std::size_t>(2.2 * kRate);
    for (float mode : {0.0f, 1.0f, 2.0f, 3.0f}) {
        for (float feedback : {70.0f, -70.0f}) {
            ParamValues v = chorusRows(mode);
            v[row::kChoFb] = feedback;
            v[row::kChoMix] = 100.0f;
            Chorus c = started(v);
            std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
            l[start] = r[start] = 1.0f;
            sk::test::runInBlocks(c, l, r, 256);
            const double total = sk::test::energyOf(l, start, frames) + sk::test::energyOf(r, start, frames);
            const std::size_t late = start + static_cast<std::size_t>(2.0 * kRate);
            const double tail = sk::test::energyOf(l, late, frames) + sk::test::energyOf(r, late, frames);
            EXPECT_LT(sk::test::db(tail / total), -80.0) << "mode " << mode << ", feedback " << feedback;
        }
    }
}

// A mode change while running fades the chorus signal out over 8 ms (12 sub-blocks),
// swaps the mode, and fades it in over 8 ms. Without depth "Classic" is the delayed
// input and "Dimension" 0.6 of it (voice 0 minus 0.4 x voice 1 at the same delay).
TEST(Chorus, ModeChangeFadesOutAndIn)
{
    ParamValues v = chorusRows(0.0f);
    v[row::kChoDepth] = 0.0f;
    v[row::kChoMix] = 100.0f;
    Chorus c = started(v);
    const std::size_t frames = 6000, switchAt = 4096;
    std::vector<float> l(frames), r(frames);
    for (std::size_t i = 0; i < frames; ++i)
        l[i] = r[i] = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 1000.0 * static_cast<double>(i) / kRate));
    const std::vector<double> band = sk::test::plainBand(l, 150.0, 10000.0, kRate);
    for (std::size_t at = 0; at < switchAt; at += 256)
        c.process(bufferOf(l, r, at), 256);
    v[row::kChoMode] = 1.0f;
    c.apply(v, true);
    for (std::size_t at = switchAt; at < frames; at += 100)
        c.process(bufferOf(l, r, at), static_cast<int>(std::min<std::size_t>(100, frames - at)));

    double worst = 0.0;
    for (std::size_t i = switchAt - 512; i < frames; ++i) {
        double fade = 1.0, gain = 1.0;
        if (i >= switchAt) {
            const double sub = static_cast<double>(i - switchAt) / 32.0; // sub-blocks since the change
            const double along = (static_cast<double>((i - switchAt) % 32) + 1.0) / 32.0;
            const double j = std::floor(sub);
            if (j < 12.0)
                fade = 1.0 - (j + along) / 12.0;
            else
                fade = std::min(1.0, (j - 12.0 + along) / 12.0);
            gain = j >= 11.0 ? 0.6 : 1.0;
        }
        worst = std::max(worst, std::fabs(l[i] - fade * gain * band[i - 576]));
    }
    EXPECT_LT(worst, 1e-4);
    EXPECT_EQ(c.mode, 1);
}

TEST(Chorus, ModeTablesCellByCell)
{
    const int voices[4] = {1, 2, 3, 1};
    const float offsets[4] = {0.25f, 0.5f, 0.25f, 0.25f};
    const float depths[4] = {1.0f, 0.35f, 1.0f, 1.0f};
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(sk::suite::kChorusVoiceCount[m], voices[m]) << m;
        EXPECT_EQ(sk::suite::kChorusPhaseOffset[m], offsets[m]) << m;
        EXPECT_EQ(sk::suite::kChorusDepthScale[m], depths[m]) << m;
    }
}

// Glides, the delay slew and the mode fade run on the 32-frame grid of the running
// total: any split of the same frames gives the same output once the on ramp (which
// moves per call) has settled.
TEST(Chorus, BlockSizesDoNotChangeTheOutput)
{
    ParamValues v = chorusRows(2.0f);
    v[row::kChoFb] = 40.0f;
    ParamValues later = v;
    later[row::kChoMode] = 3.0f;
    later[row::kChoDelay] = 30.0f;
    later[row::kChoRate] = 3.0f;
    std::vector<float> srcL, srcR;
    noise(srcL, srcR, 12000, 8);
    sk::test::expectBlockSizesAgree(
        [&](int block) {
            Chorus c = started(v);
            return sk::test::renderChangingAt(c, later, {srcL, srcR}, 6000, block);
        },
        2048);
}

// The host's wet amount at 0, once glided, gives back the input.
TEST(Chorus, WetAmountZeroGivesTheInput)
{
    std::vector<float> l, r;
    noise(l, r, 256, 5);
    const auto [bl, br] = sk::test::rackBlockAtWetZero(chorusRows(), l, r, kRate);
    EXPECT_EQ(bl, l);
    EXPECT_EQ(br, r);
}

} // namespace

} // namespace ORVA_TEST_FILE
