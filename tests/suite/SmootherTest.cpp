// The Smoother: no depth (or no mix) leaves the signal bit for bit, a sine standing
// out of pink noise is cut at its band within the depth's limit while bands further
// away keep their level, a very quiet signal is never cut, and Delta at mix 0 gives
// exactly what the full smoother removes.
#include "suite/Smoother.h"

#include "tests/suite/SuiteSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
namespace row = sk::suite::row;
using sk::suite::Smoother;

constexpr double kRate = 48000.0;

ParamValues smoothRows(float depth, float mix = 100.0f, bool delta = false)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kSmoothOn] = 1.0f;
    v[row::kSmoothDepth] = depth;
    v[row::kSmoothMix] = mix;
    v[row::kSmoothDelta] = delta ? 1.0f : 0.0f;
    return v;
}

void run(Smoother& s, std::vector<float>& left, std::vector<float>& right)
{
    for (std::size_t at = 0; at < left.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, left.size() - at));
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        s.process(b, n);
    }
}

// Pink noise with a sine at the centre of band k, `aboveDb` over the noise's power in
// that band (the band's share of pink noise: a quarter octave of the total's ten
// octaves, 20 Hz-20 kHz).
std::vector<float> pinkWithTone(int k, double noiseRms, double aboveDb, std::size_t frames)
{
    std::vector<float> x = sk::test::pinkNoise(frames, noiseRms, 31);
    const double bandPower = noiseRms * noiseRms * 0.25 / 10.0;
    const double amplitude = std::sqrt(2.0 * bandPower * std::pow(10.0, aboveDb / 10.0));
    const double f = Smoother::centreHz(k);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] += static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / kRate));
    return x;
}

TEST(SmootherLevels, NoDepthOrNoMixLeavesTheSignalBitForBit)
{
    const std::vector<float> in = pinkWithTone(12, 0.1, 20.0, 256 * 40);
    for (const ParamValues& v : {smoothRows(0.0f), smoothRows(0.04f), smoothRows(100.0f, 0.0f)}) {
        Smoother s;
        s.prepare(kRate, sk::suite::defaultValues());
        s.apply(v, true);
        std::vector<float> l = in, r = in;
        run(s, l, r);
        EXPECT_EQ(l, in) << "depth " << v[row::kSmoothDepth] << ", mix " << v[row::kSmoothMix];
        EXPECT_EQ(r, in);
    }
}

// A sine 20 dB above pink noise at the centre of band 12 (800 Hz): the cut at its band
// stays within (3 + 0.13 x Depth) dB x the band's weight. The band-passes overlap (Q
// 4.6 a quarter octave apart), so the neighbours, which hear the sine 5.5 and 10.7 dB
// down, stand out too and are cut: the sine itself falls further than its own band's
// cut, and two bands away the noise loses up to about 2 dB at Depth 100 and 0.7 dB at
// Depth 50. From three bands away only the knee's small cut of bands that do not stand
// out is left (about 1 dB above Depth 58.3 %, none below).
TEST(SmootherLevels, AStandingSineIsCutWithinTheDepthsLimit)
{
    const int k = 12;
    const double f = Smoother::centreHz(k);
    const std::size_t frames = static_cast<std::size_t>(1.5 * kRate);
    struct Case {
        float depth;
        double nearMaxDb; // two bands away
        double farMaxDb;  // four and six bands away
    };
    for (const Case c : {Case{100.0f, 2.5, 1.0}, Case{50.0f, 1.0, 0.5}}) {
        const std::vector<float> in = pinkWithTone(k, 0.1, 20.0, frames);
        Smoother s;
        s.prepare(kRate, sk::suite::defaultValues());
        s.apply(smoothRows(c.depth), true);
        std::vector<float> l = in, r = in;
        run(s, l, r);
        const std::size_t from = frames / 3;
        const double drop = 20.0 * std::log10(std::abs(sk::test::toneAmplitude(l, f, kRate, from, frames)) /
                                              std::abs(sk::test::toneAmplitude(in, f, kRate, from, frames)));
        const float limit = (3.0f + 0.13f * c.depth) * s.bandWeight[k];
        EXPECT_LE(s.cutDb[k], limit + 1e-4f) << "depth " << c.depth;
        EXPECT_GT(s.cutDb[k], 0.5f * limit) << "depth " << c.depth;
        EXPECT_LT(drop, -3.0) << "depth " << c.depth;
        for (int other : {k - 6, k - 4, k - 2, k + 2, k + 4, k + 6}) {
            const double centre = Smoother::centreHz(other);
            const double change = sk::test::bandChangeDb(in, l, centre * std::pow(2.0, -0.125),
                                                         centre * std::pow(2.0, 0.125), kRate, from, frames);
            const double most = std::abs(other - k) == 2 ? c.nearMaxDb : c.farMaxDb;
            EXPECT_LT(std::abs(change), most) << "depth " << c.depth << ", band " << other;
        }
    }
}

TEST(SmootherLevels, AVeryQuietSignalIsNeverCut)
{
    const int k = 12;
    const std::size_t frames = static_cast<std::size_t>(1.0 * kRate);
    // Noise at -90 dBFS with its sine 20 dB above its band.
    const std::vector<float> in = pinkWithTone(k, std::pow(10.0, -90.0 / 20.0), 20.0, frames);
    Smoother s;
    s.prepare(kRate, sk::suite::defaultValues());
    s.apply(smoothRows(100.0f), true);
    std::vector<float> l = in, r = in;
    run(s, l, r);
    for (int b = 0; b < Smoother::kBands; ++b)
        EXPECT_EQ(s.cutDb[b], 0.0f) << "band " << b;
    double worst = 0.0;
    for (std::size_t i = 0; i < frames; ++i)
        worst = std::max(worst, static_cast<double>(std::abs(l[i] - in[i])));
    EXPECT_LT(worst, 1e-9);
}

// Delta at mix 0 sounds what the full smoother takes away: the two outputs add up to
// the input once the on-ramp (15 ms, reaching 1 at the end of its fourth block) has
// passed.
TEST(SmootherDelta, DeltaAtMixZeroIsWhatWouldBeRemoved)
{
    const std::size_t frames = static_cast<std::size_t>(0.5 * kRate);
    const std::vector<float> in = pinkWithTone(16, 0.1, 20.0, frames);
    Smoother full, delta;
    full.prepare(kRate, sk::suite::defaultValues());
    delta.prepare(kRate, sk::suite::defaultValues());
    full.apply(smoothRows(100.0f), true);
    delta.apply(smoothRows(100.0f, 0.0f, true), true);
    std::vector<float> fl = in, fr = in, dl = in, dr = in;
    run(full, fl, fr);
    run(delta, dl, dr);
    double worst = 0.0, removed = 0.0;
    for (std::size_t i = 1024; i < frames; ++i) {
        worst = std::max(worst, static_cast<double>(std::abs(fl[i] + dl[i] - in[i])));
        removed = std::max(removed, static_cast<double>(std::abs(dl[i])));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(removed, 0.01) << "something was removed";
}

} // namespace

} // namespace ORVA_TEST_FILE
