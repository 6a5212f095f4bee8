// The Widener: mono safety, width, plain delays without detune, the pitch of the two
// voices, block-size independence and the host's wet amount.
#include "suite/Widener.h"

#include "tests/suite/EffectProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
using sk::suite::Widener;
namespace row = sk::suite::row;
using sk::test::bufferOf;
using sk::test::noise;

constexpr double kRate = 48000.0;

ParamValues widenerRows() { return sk::test::rowsWith(row::kWidOn); }

Widener started(const ParamValues& v)
{
    Widener w;
    w.prepare(kRate, sk::suite::defaultValues());
    w.apply(v, true);
    return w;
}

// Mono safe turned on while running fades in over 10 ms; from then on the added
// signal cancels in the mono sum.
TEST(Widener, MonoSafeKeepsTheMonoSum)
{
    ParamValues v = widenerRows();
    v[row::kWidMix] = 100.0f;
    Widener w = started(v);
    std::vector<float> l, r;
    noise(l, r, 9600, 2);
    const std::vector<float> l0 = l, r0 = r;
    const std::size_t switchAt = 2016;
    for (std::size_t at = 0; at < switchAt; at += 224)
        w.process(bufferOf(l, r, at), 224);
    v[row::kWidMono] = 1.0f;
    w.apply(v, true);
    for (std::size_t at = switchAt; at < l.size(); at += 100)
        w.process(bufferOf(l, r, at), static_cast<int>(std::min<std::size_t>(100, l.size() - at)));

    auto sumError = [&](std::size_t from, std::size_t to) {
        double worst = 0.0;
        for (std::size_t i = from; i < to; ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(l[i]) + r[i] - l0[i] - r0[i]));
        return worst;
    };
    EXPECT_GT(sumError(1000, switchAt), 1e-2) << "without mono safe the voices change the mono sum";
    EXPECT_GT(sumError(switchAt + 320, switchAt + 400), 1e-3) << "the change fades in";
    EXPECT_LT(sumError(switchAt + 480, l.size()), 1e-6);
}

// Width 0 gives both sides the same added signal: a mono input stays mono.
TEST(Widener, WidthZeroAddsTheSameToBothSides)
{
    ParamValues v = widenerRows();
    v[row::kWidWidth] = 0.0f;
    Widener w = started(v);
    std::vector<float> l, r;
    noise(l, r, 4800, 3);
    r = l;
    sk::test::runInBlocks(w, l, r, 77);
    EXPECT_EQ(l, r);
}

// Detune 0: each voice is the band-limited mono sum, delayed. At full width voice A
// (delay - 5 ms + half the 10 ms window = 12 ms) is on the left and voice B (offset
// 6 ms more, 18 ms) on the right, each at the mix.
TEST(Widener, WithoutDetuneTheVoicesArePlainDelays)
{
    ParamValues v = widenerRows();
    v[row::kWidDetune] = 0.0f;
    Widener w = started(v);
    std::vector<float> l, r;
    noise(l, r, 9600, 4);
    std::vector<float> mono(l.size());
    for (std::size_t i = 0; i < l.size(); ++i)
        mono[i] = (l[i] + r[i]) * 0.5f;
    const std::vector<double> band = sk::test::plainBand(mono, 200.0, 14000.0, kRate);
    const std::vector<float> l0 = l, r0 = r;
    sk::test::runInBlocks(w, l, r, 256);
    double worst = 0.0;
    for (std::size_t i = 2048; i < l.size(); ++i) {
        worst = std::max(worst, std::fabs(l[i] - l0[i] - 0.3 * band[i - 576]));
        worst = std::max(worst, std::fabs(r[i] - r0[i] - 0.3 * band[i - 864]));
    }
    EXPECT_LT(worst, 2e-5);
}

// Detune 20 ct at full width: the left voice sounds 20 cents low, the right one 20
// cents high. A 400 Hz tone has whole cycles between the two taps of a voice (240
// samples), so the peak shows the voice's rate alone; the spectrum spans two sweeps
// of the window.
TEST(Widener, DetunedVoicesSitLowLeftAndHighRight)
{
    ParamValues v = widenerRows();
    v[row::kWidDetune] = 20.0f;
    v[row::kWidMix] = 100.0f;
    const std::size_t sweep = static_cast<std::size_t>(std::lround(480.0 / (0.00057779 * 20.0)));
    const std::size_t frames = 24000 + 2 * sweep;
    Widener w = started(v);
    std::vector<float> l(frames), r(frames);
    for (std::size_t i = 0; i < frames; ++i)
        l[i] = r[i] = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 400.0 * static_cast<double>(i) / kRate));
    const std::vector<float> dry = l;
    sk::test::runInBlocks(w, l, r, 256);
    for (std::size_t i = 0; i < frames; ++i) {
        l[i] -= dry[i];
        r[i] -= dry[i];
    }
    const double low = sk::test::peakFrequency(l, 24000, 2 * sweep, kRate, 395.4, 3.0);
    const double high = sk::test::peakFrequency(r, 24000, 2 * sweep, kRate, 404.6, 3.0);
    EXPECT_NEAR(1200.0 * std::log2(low / 400.0), -20.0, 0.5) << low;
    EXPECT_NEAR(1200.0 * std::log2(high / 400.0), 20.0, 0.5) << high;
}

// Glides, slews and the mono-safe fade run on the 32-frame grid of the running total.
TEST(Widener, BlockSizesDoNotChangeTheOutput)
{
    ParamValues v = widenerRows();
    ParamValues later = v;
    later[row::kWidDelay] = 30.0f;
    later[row::kWidMono] = 1.0f;
    later[row::kWidDetune] = 3.0f;
    std::vector<float> srcL, srcR;
    noise(srcL, srcR, 12000, 6);
    sk::test::expectBlockSizesAgree(
        [&](int block) {
            Widener w = started(v);
            return sk::test::renderChangingAt(w, later, {srcL, srcR}, 6000, block);
        },
        2048);
}

TEST(Widener, WetAmountZeroSilencesTheVoices)
{
    std::vector<float> l, r;
    noise(l, r, 256, 4);
    const auto out = sk::test::rackBlockAtWetZero(widenerRows(), l, r, kRate);
    EXPECT_LT(sk::test::largestChange(out, l, r), 1e-7f);
}

} // namespace

} // namespace ORVA_TEST_FILE
