/*
 * Checks CompressorStage, a compressor configured through public fields, and DetectorFilter, which
 * sets up its detection filter. makeStage fills every field a stage needs before process(), which
 * filters channel buffers in place and updates reduction, maxReduction and meanReduction. The
 * tests cover the static curve through gainComputer and through settled audio, attack and release
 * timing on level steps, mix and make-up, and the one-sample form processSample against the block
 * form. The DetectorFilter test compares its setup against cookbook biquad designs and the
 * coefficients it derives from the rate.
 */
#include "dsp/BiquadDesigner.h"
#include "dsp/CompressorStage.h"
#include "dsp/DetectorFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// All times and coefficients in this file assume 48 kHz.
constexpr double kRate = 48000.0;

// One-pole coefficient for a time constant in milliseconds: 10 ms is 480 samples, giving
// exp(-1/480), about 0.99792.
float coefFromMs(double ms) { return static_cast<float>(std::exp(-1.0 / (ms * kRate / 1000.0))); }

// Attack is held at 0.05 ms or more, release at 1 ms or more, and knee at 0 or more. The ratio is
// held at 1 or more, so slope = 1 - 1/ratio lies in [0, 1). Ratio 4 gives slope 0.75.
sk::CompressorStage makeStage(int powerMode, float threshold, float ratio, float knee, double attackMs,
                              double releaseMs)
{
    sk::CompressorStage c;
    c.sampleRate = kRate;
    c.channels = 2;
    c.powerMode = powerMode;
    c.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / kRate));
    c.attackCoef = coefFromMs(std::max(0.05, attackMs));
    c.releaseCoef = coefFromMs(std::max(1.0, releaseMs));
    c.slowReleaseCoef = coefFromMs(900.0);
    c.mixGlide = static_cast<float>(1.0 - std::exp(-1066.6667 / kRate));
    c.thresholdDb = threshold;
    c.slope = 1.0f - 1.0f / std::max(1.0f, ratio);
    c.kneeDb = std::max(0.0f, knee);
    return c;
}

// Runs a stereo square wave (peak and mean square both steady) that the
// detector reads at levelDb, and returns the last reduction. The mean-square
// detector reads a sine at its peak, so a square reads 3.01 dB above its peak.
float settleOnLevel(sk::CompressorStage& c, float levelDb, int frames)
{
    // In mean-square mode the amplitude is lowered by 3.0103 dB, so the detector still reads
    // levelDb for a square wave.
    const float a = std::pow(10.0f, (levelDb - (c.powerMode != 0 ? 3.0103f : 0.0f)) / 20.0f);
    std::vector<float> l(static_cast<std::size_t>(frames)), r;
    for (int i = 0; i < frames; ++i)
        l[static_cast<std::size_t>(i)] = (i & 1) ? a : -a;
    r = l;
    float* ch[2] = {l.data(), r.data()};
    c.process(ch, frames);
    // The result is the reduction after the last frame of the block.
    return c.reduction;
}

TEST(CompressorStage, StaticCurveWithAndWithoutKnee)
{
    struct Point {
        float knee, level, expected;
    };
    // threshold -20 dB, ratio 4 (slope 0.75)
    const Point points[] = {
        {0, -30, 0},   {0, -20, 0},    {0, -14, 4.5},      {0, -8, 9},        {0, 0, 15},
        {6, -24, 0},   {6, -23, 0},    {6, -20, 0.5625f},  {6, -18, 1.5625f}, {6, -17, 2.25f},
        {6, -10, 7.5}, {12, -26, 0.0f}, {12, -20, 1.125f}, {12, -14, 4.5f},
    };
    // Hard knee: (level - threshold) x 0.75, so -14 dB gives 6 x 0.75 = 4.5. Inside a knee K the
    // curve is 0.75 x (level - threshold + K/2)^2 / (2K). With K = 6, -20 dB gives 0.75 x 9 / 12 =
    // 0.5625, and at -17 dB the knee meets the straight line at 2.25.
    for (int mode : {0, 1})
        for (const Point& p : points) {
            sk::CompressorStage c = makeStage(mode, -20, 4, p.knee, 1, 50);
            const float r = settleOnLevel(c, p.level, 48000);
            EXPECT_NEAR(r, p.expected, 0.01f) << "mode " << mode << " knee " << p.knee << " level " << p.level;
            // gainComputer gives the same curve directly, with no audio run through the stage.
            EXPECT_NEAR(c.gainComputer(p.level), p.expected, 1e-4f);
        }
}

TEST(CompressorStage, SineReadsItsPeakLevelInBothModes)
{
    for (int mode : {0, 1}) {
        sk::CompressorStage c = makeStage(mode, -20, 4, 0, 1, 70);
        const int n = 48000;
        std::vector<float> l(n), r(n);
        for (int i = 0; i < n; ++i)
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] =
                static_cast<float>(std::pow(10.0, -8.0 / 20.0) * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
        float* ch[2] = {l.data(), r.data()};
        c.process(ch, n);
        // -8 dB peak, 12 dB over: 9 dB of reduction, held between the peaks
        EXPECT_NEAR(c.reduction, 9.0f, mode == 0 ? 0.3f : 0.5f) << "mode " << mode;
    }
}

// Attack and release times measured on level steps: the reduction reaches
// 1 - 1/e of a step after the attack time and falls to 1/e of it after the
// release time.
TEST(CompressorStage, AttackAndReleaseTimesOnSteps)
{
    struct Times {
        double attackMs, releaseMs;
    };
    // Ratio 1000 makes the slope almost 1. Stepping from -40 dB (below threshold) to -10 dB then
    // asks for nearly 20 dB of reduction.
    for (const Times t : {Times{5, 100}, Times{20, 300}, Times{1, 50}}) {
        sk::CompressorStage c = makeStage(0, -30, 1000, 0, t.attackMs, 1);
        settleOnLevel(c, -40, 4800);
        const float a = std::pow(10.0f, -10.0f / 20.0f);
        float* ch[2];
        // One-frame buffers let the loops stop on the exact frame. l and r are refilled before
        // each call because process writes the output back into them.
        float l = a, r = a;
        ch[0] = &l;
        ch[1] = &r;
        int frames = 0;
        const float full = 20.0f * c.slope;
        while (c.reduction < full * (1.0f - std::exp(-1.0f)) && frames < 100000) {
            l = r = a;
            c.process(ch, 1);
            ++frames;
        }
        // A 5 ms attack should take about 240 frames at 48 kHz, within 2 frames. The frame caps
        // end the loops if the target is never reached.
        EXPECT_NEAR(frames, t.attackMs * kRate / 1000.0, 2.0) << "attack " << t.attackMs;

        sk::CompressorStage d = makeStage(0, -30, 1000, 0, 0.05, t.releaseMs);
        settleOnLevel(d, -10, 48000);
        const float start = d.reduction;
        frames = 0;
        const float quiet = std::pow(10.0f, -60.0f / 20.0f);
        while (d.reduction > start * std::exp(-1.0f) && frames < 1000000) {
            l = r = quiet;
            d.process(ch, 1);
            ++frames;
        }
        // A 100 ms release should fall to 1/e in about 4800 frames, within 3 frames.
        EXPECT_NEAR(frames, t.releaseMs * kRate / 1000.0, 3.0) << "release " << t.releaseMs;
    }
}

TEST(CompressorStage, MixMakeupAndBlockStatistics)
{
    // mix 0: the signal passes, the maximum stays, the mean still reports
    sk::CompressorStage c = makeStage(0, -20, 4, 0, 1, 50);
    c.mix = c.mixTarget = 0.0f;
    std::vector<float> l(4800, 0.5f), r(4800, -0.5f);
    float* ch[2] = {l.data(), r.data()};
    // The left channel sits 14 dB above threshold, which is 10.5 dB of reduction at slope 0.75.
    // With mix 0 the samples are untouched and maxReduction stays 0, yet the returned mean still
    // reports over 10 dB.
    const float mean = c.process(ch, 4800);
    EXPECT_EQ(l[4000], 0.5f);
    EXPECT_EQ(r[4000], -0.5f);
    EXPECT_EQ(c.maxReduction, 0.0f);
    EXPECT_GT(mean, 10.0f);
    EXPECT_EQ(mean, c.meanReduction);

    // mix 0.5 with 12 dB of reduction: 0.5 + 0.5 x 10^(-12/20), about -4.1 dB
    sk::CompressorStage h = makeStage(0, -20, 4, 0, 0.05, 50);
    h.mix = h.mixTarget = 0.5f;
    const float level = std::pow(10.0f, -4.0f / 20.0f); // 16 dB over, 12 dB of reduction
    std::vector<float> a(4800, level), b(4800, level);
    float* hc[2] = {a.data(), b.data()};
    h.process(hc, 4800);
    // The output is 0.5 + 0.5 x 10^(-0.6), about 0.626 of the input, or about -4.07 dB.
    EXPECT_NEAR(20.0f * std::log10(a[4799] / level), 20.0f * std::log10(0.5f + 0.5f * std::pow(10.0f, -0.6f)), 0.01f);
    EXPECT_NEAR(h.maxReduction, 12.0f, 0.01f);

    // make-up raises the output by its dB
    sk::CompressorStage m = makeStage(0, 0, 4, 0, 1, 50);
    m.makeupDb = 6.0f;
    std::vector<float> q(64, 0.1f);
    float* mc[2] = {q.data(), q.data()};
    // Both pointers name the same buffer, so one channel keeps the make-up from being applied to
    // it twice.
    m.channels = 1;
    m.process(mc, 64);
    EXPECT_NEAR(q[63], 0.1f * std::pow(10.0f, 0.3f), 1e-4f);

    // one channel: the second pointer is never touched
    sk::CompressorStage one = makeStage(0, -20, 4, 0, 1, 50);
    one.channels = 1;
    std::vector<float> left(64, 0.9f);
    float* oc[2] = {left.data(), nullptr};
    one.process(oc, 64);
    // 0.9 is above the -20 dB threshold, so it must come out lower.
    EXPECT_LT(left[63], 0.9f);

    // An empty block returns 0 and sets meanReduction to 0.
    EXPECT_EQ(one.process(oc, 0), 0.0f);
    EXPECT_EQ(one.meanReduction, 0.0f);
    // a ratio below 1 gives slope 0: no reduction
    sk::CompressorStage none = makeStage(0, -40, 0.5f, 0, 1, 50);
    EXPECT_EQ(settleOnLevel(none, 0, 480), 0.0f);
}

TEST(CompressorStage, OneSampleFormMatchesTheBlockForm)
{
    for (int mode : {0, 1}) {
        sk::CompressorStage a = makeStage(mode, -25, 3, 8, 12, 80);
        sk::CompressorStage b = a;
        for (int i = 0; i < 4800; ++i) {
            const float v = static_cast<float>(0.7 * std::sin(i * 0.01) * std::sin(i * 0.0003));
            float l = v, r = 0.5f * v;
            float* ch[2] = {&l, &r};
            a.process(ch, 1);
            // Stage a gets a right channel at half the left's level, yet must match, to the bit,
            // stage b fed only the left's peak |v| and square v^2.
            b.processSample(std::abs(v), v * v);
            ASSERT_EQ(a.reduction, b.reduction) << i;
        }
        // The one-sample form leaves maxReduction at zero.
        EXPECT_EQ(b.maxReduction, 0.0f);
    }
}

TEST(DetectorFilter, CornersAndQ)
{
    sk::DetectorFilter f;
    // Mode 2 with a 30 Hz request matches a cookbook high-pass at 25 Hz and Q 0.7071. The attack
    // and release coefficients come out as exp(-500/rate) and exp(-20/rate).
    f.setup(48000.0, 2, 30.0f, 1.0f);
    const sk::BiquadCoeffs hp = sk::designBiquadCookbook(4, 48000.0, 25.0, 0.7071, 0);
    EXPECT_NEAR(f.b0, hp.b0, 1e-9);
    EXPECT_NEAR(f.a1, hp.a1, 1e-9);
    EXPECT_FLOAT_EQ(f.attackCoef, static_cast<float>(std::exp(-500.0 / 48000.0)));
    EXPECT_FLOAT_EQ(f.releaseCoef, static_cast<float>(std::exp(-20.0 / 48000.0)));
    // Mode 1 at 20 kHz is held to 0.45 x 44100 Hz.
    f.setup(44100.0, 1, 20000.0f, 1.0f);
    const sk::BiquadCoeffs lp = sk::designBiquadCookbook(3, 44100.0, static_cast<float>(0.45 * 44100.0), 0.7071, 0);
    EXPECT_NEAR(f.b0, lp.b0, 1e-9);
    EXPECT_NEAR(f.a2, lp.a2, 1e-9);
    // Mode 0 asks for Q 10 and matches a band-pass designed at Q 4.
    f.setup(48000.0, 0, 2000.0f, 10.0f);
    const sk::BiquadCoeffs bp = sk::designBiquadCookbook(5, 48000.0, 2000.0, 4.0, 0);
    EXPECT_NEAR(f.b0, bp.b0, 1e-12);
    f.setup(48000.0, 2, 1.0f, 1.0f); // corner below 5 Hz designs at 5 Hz
    const sk::BiquadCoeffs low = sk::designBiquadCookbook(4, 48000.0, 5.0, 0.7071, 0);
    EXPECT_NEAR(f.a1, low.a1, 1e-12);
}

} // namespace

} // namespace ORVA_TEST_FILE
