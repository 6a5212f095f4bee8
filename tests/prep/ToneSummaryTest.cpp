/*
 * Checks that summariseTone turns a TakeAnalysis into a ToneSummary: the pitch and lowest
 * frequency it keeps, the low-mid band it places from that pitch, and the tone curve shifted so
 * that its 630 to 2500 Hz middle averages 0 dB. It also checks the defaults that an invalid
 * analysis, or one with no middle, leaves behind. The helper analysis builds a valid take whose
 * tone is the reference curve raised 12 dB. note and voicedMap then feed lowMidsDb periodic
 * harmonic notes and frame maps, to show that the measure follows boosts inside the band, ignores
 * overall level and needs eight usable voiced frames.
 */
#include "prep/ToneSummary.h"

#include "engine/records/ThirdOctaveCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// The reference tone curve as the tone decisions are written down.
const float kReference[24] = {7, 7, 7, 7, 7, 7, 8, 8, 7, 3.5f, 0, -0.5f,
                              -1, -4.5f, -5, -7, -8.5f, -12.5f, -16.5f, -19.5f, -21.5f, -24, -28, -32};

// Only valid, f0Median, f0P10, topHz and the grid and tone are set; every other TakeAnalysis field
// keeps its default.
sk::TakeAnalysis analysis(float f0Median, float f0P10)
{
    sk::TakeAnalysis a;
    a.valid = true;
    a.f0Median = f0Median;
    a.f0P10 = f0P10;
    a.topHz = 9000.0f;
    // The grid steps a semitone from 50 Hz and stays below 20 kHz, giving k = 0 to 103: 104
    // points, the last near 19175 Hz.
    for (int k = 0; 50.0 * std::pow(2.0, k / 12.0) < 20000.0; ++k) {
        const float f = static_cast<float>(50.0 * std::pow(2.0, k / 12.0));
        a.gridHz.push_back(f);
        a.toneDb.push_back(12.0f + sk::thirdOctaveCurveAt(kReference, f)); // the reference, 12 dB up
    }
    return a;
}

TEST(ToneSummary, PitchPlacesTheLowMidBand)
{
    struct Case {
        float f0Median, f0P10;
        float f0, lowest, lo, hi;
        bool lowMidValid;
    };
    // Each row holds two inputs, median and tenth-percentile pitch, then the expected f0, lowest,
    // band edges and band validity; in most rows lo is 1.9 × f0, for example 150 gives 285.
    const Case cases[] = {
        {150, 140, 150, 128.8f, 285, 510, true},
        {100, 90, 100, 82.8f, 190, 480, true},
        {250, 200, 250, 184, 475, 760, true},  // 760 >= 688.75
        {300, 250, 300, 230, 570, 760, false}, // 760 < 826.5
        {45, 40, 150, 138, 285, 510, true},    // no usable pitch: 150 Hz
        {200, 40, 200, 184, 380, 680, true},   // no usable low pitch: from the median
        {60, 55, 60, 70, 170, 480, true},
    };
    // A fresh summary for each row, so no row can inherit values from the one before it.
    for (const Case& c : cases) {
        sk::prep::ToneSummary s;
        sk::prep::summariseTone(s, analysis(c.f0Median, c.f0P10));
        ASSERT_EQ(s.valid, 1);
        EXPECT_FLOAT_EQ(s.f0Hz, c.f0) << c.f0Median;
        EXPECT_NEAR(s.lowestHz, c.lowest, 1e-3) << c.f0Median;
        EXPECT_NEAR(s.lowMidLoHz, c.lo, 1e-3) << c.f0Median;
        EXPECT_NEAR(s.lowMidHiHz, c.hi, 1e-3) << c.f0Median;
        EXPECT_EQ(s.lowMidValid != 0, c.lowMidValid) << c.f0Median;
        EXPECT_EQ(s.topHz, 9000.0f);
    }
}

TEST(ToneSummary, ToneIsNormalisedToItsMiddle)
{
    const sk::TakeAnalysis a = analysis(150, 140);
    sk::prep::ToneSummary s;
    sk::prep::summariseTone(s, a);
    // The summary's frequency grid is the analysis grid, copied point for point.
    ASSERT_EQ(s.freqHz, a.gridHz);
    double mean = 0.0, reference = 0.0;
    int n = 0;
    for (std::size_t k = 0; k < s.freqHz.size(); ++k)
        if (s.freqHz[k] >= 630.0f && s.freqHz[k] <= 2500.0f) {
            mean += s.toneDb[k];
            reference += sk::thirdOctaveCurveAt(kReference, s.freqHz[k]);
            ++n;
        }
    // The 12 dB offset that analysis adds is gone: the tone's mean over the middle points is 0.
    EXPECT_NEAR(mean / n, 0.0, 1e-5);
    // the tone is the reference shifted so that its middle reads 0: the low mids
    // stand above the reference by minus the reference's own middle mean
    EXPECT_NEAR(s.lowMidExcessDb, -reference / n, 1e-4);

    sk::TakeAnalysis invalid = a;
    invalid.valid = false;
    // f0Hz is set to a marker first, so the checks below prove that an invalid analysis overwrites
    // it with the 150 Hz default.
    s.f0Hz = 1.0f;
    sk::prep::summariseTone(s, invalid);
    EXPECT_EQ(s.valid, 0);
    EXPECT_TRUE(s.freqHz.empty());
    EXPECT_EQ(s.f0Hz, 150.0f);
    EXPECT_EQ(s.lowestHz, 80.0f);
    EXPECT_EQ(s.topHz, 12000.0f);
    EXPECT_EQ(s.lowMidLoHz, 250.0f);
    EXPECT_EQ(s.lowMidHiHz, 500.0f);

    sk::TakeAnalysis noMiddle = a;
    // Neither 200 nor 3000 Hz falls inside 630 to 2500 Hz, so no point is left to average and the
    // summary is marked invalid.
    noMiddle.gridHz = {100.0f, 200.0f, 3000.0f};
    noMiddle.toneDb = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(sk::prep::summariseTone(s, noMiddle).valid, 0);
}

// A 1 s note at 150 Hz, harmonics falling at 3 dB per octave, those within
// [boostLo, boostHi] raised by boostDb.
std::vector<float> note(double rate, double boostLo, double boostHi, double boostDb, double gain = 0.05)
{
    // 150 Hz divides every rate used here: one period, repeated
    const auto period = static_cast<std::size_t>(std::lround(rate / 150.0));
    std::vector<float> cycle(period);
    for (std::size_t i = 0; i < period; ++i) {
        const double ph = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(period);
        double v = 0.0;
        // Harmonics stop below 5000 Hz and below 0.45 × rate; at all three rates the 5000 Hz limit
        // applies, giving harmonics 1 to 33.
        for (int h = 1; h * 150.0 < std::min(5000.0, 0.45 * rate); ++h) {
            const double f = h * 150.0;
            // An amplitude of 1/√h makes the power fall 3 dB per doubling; the 0.3·h phase offsets
            // keep the harmonics from peaking together.
            v += std::sin(h * ph + 0.3 * h) / std::sqrt(h) * (f >= boostLo && f <= boostHi ? std::pow(10.0, boostDb / 20.0) : 1.0);
        }
        cycle[i] = static_cast<float>(gain * v);
    }
    std::vector<float> x(static_cast<std::size_t>(1.0 * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = cycle[i % period];
    return x;
}

sk::prep::FrameMap voicedMap(std::size_t samples, std::int32_t hop)
{
    sk::prep::FrameMap map;
    map.hop = hop;
    // The frame count is whole hops only: 48000 samples at hop 480 give 100 frames, all marked
    // voiced.
    map.frameCount = static_cast<std::int32_t>(samples / static_cast<std::size_t>(hop));
    map.voiced.assign(static_cast<std::size_t>(map.frameCount), 1);
    return map;
}

TEST(ToneSummary, LowMidMeasureFollowsTheLowMidBand)
{
    sk::prep::ToneSummary s;
    sk::prep::summariseTone(s, analysis(150, 140)); // band 285-510 Hz
    for (double rate : {48000.0, 22050.0, 96000.0}) {
        const auto hop = static_cast<std::int32_t>(std::lround(0.01 * rate));
        const std::vector<float> plain = note(rate, 0.0, 0.0, 0.0);
        const sk::prep::FrameMap map = voicedMap(plain.size(), hop);
        const float base = sk::prep::lowMidsDb(plain, rate, map, s);
        // Inside the 285 to 510 Hz band only the 300 and 450 Hz harmonics sit within the 250 to
        // 560 Hz boost, so the reading should rise by about the full 6 dB.
        const float boosted = sk::prep::lowMidsDb(note(rate, 250.0, 560.0, 6.0), rate, map, s);
        // A gain of 0.5 instead of 0.05 is 20 dB louder, yet the reading must stay within 0.01 dB.
        const float louder = sk::prep::lowMidsDb(note(rate, 0.0, 0.0, 0.0, 0.5), rate, map, s);
        EXPECT_NEAR(boosted - base, 6.0f, 0.6f) << rate;
        EXPECT_NEAR(louder, base, 0.01f) << rate; // a measure of balance, not of level
    }
}

TEST(ToneSummary, LowMidMeasureNeedsEightFramesAndABand)
{
    const double rate = 48000.0;
    const std::vector<float> x = note(rate, 0.0, 0.0, 0.0);
    sk::prep::ToneSummary s;
    sk::prep::summariseTone(s, analysis(150, 140));
    // every fourth frame from 0: frames 0..28 voiced; frame 0's window starts before
    // the signal, which leaves 7 usable frames
    sk::prep::FrameMap map = voicedMap(x.size(), 480);
    // Clearing every flag first leaves only the frames set below voiced, out of the 100 frames of
    // 480 samples.
    map.voiced.assign(map.voiced.size(), 0);
    for (std::size_t j = 0; j <= 28; ++j)
        map.voiced[j] = 1;
    EXPECT_EQ(sk::prep::lowMidsDb(x, rate, map, s), 0.0f);
    // Frame 32 is the next multiple of four, which brings the usable frames to eight, and the
    // measure becomes non-zero.
    map.voiced[32] = 1;
    EXPECT_NE(sk::prep::lowMidsDb(x, rate, map, s), 0.0f);

    sk::prep::ToneSummary high;
    sk::prep::summariseTone(high, analysis(300, 280)); // no valid low-mid band
    // Every frame is voiced here, so the 0 comes from the missing band and not from too few
    // frames.
    EXPECT_EQ(sk::prep::lowMidsDb(x, rate, voicedMap(x.size(), 480), high), 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
