// The band-bank trace and its block-rate measures: energies against a plain filter
// cascade written here, the marks of short takes and an idle detector, segments, the
// gain law's knee, the level histogram, and how spread and vowel reduction move with
// a trial threshold.
#include "SibilantTakeSignals.h"

#include "builder/BandBankTrace.h"
#include "chain/BandBankProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;

bool near(double a, double b, double relative) { return std::fabs(a - b) <= relative * std::fabs(b) + 1e-12; }

TEST(BandBankTrace, EnergiesMatchAPlainCascadeOfTwoBandPassSections)
{
    for (double rate : {48000.0, 22050.0}) {
        const std::vector<float> x = noise(static_cast<std::size_t>(rate / 2) + 3, 0.1, 5u);
        // The last band sits above 0.45 x rate at 22.05 kHz and is measured there.
        const float bands[3 * 8] = {700, 2, 40, 0, 0.6f, 40, 0, 0.6f,   //
                                    3000, 2, 40, 0, 0.6f, 40, 0, 0.6f,  //
                                    12000, 2, 40, 0, 0.6f, 40, 0, 0.6f};
        for (bool detectorOff : {true, false}) {
            const sk::BandBankTrace t =
                sk::simulateBandDetectors(x.data(), x.size(), rate, bands, 3, sk::kHighBandBankProfile, detectorOff);
            ASSERT_EQ(t.blockCount, x.size() / 4);
            ASSERT_EQ(t.bandCount, 3);
            EXPECT_EQ(t.blockRate, rate / 4);
            for (int b = 0; b < 3; ++b) {
                PlainSection s1 = bandPass(std::min(0.45 * rate, double(bands[8 * b])), 3.78, rate);
                PlainSection s2 = s1;
                int bad = 0;
                for (std::size_t i = 0; i < t.blockCount; ++i) {
                    double e = 0.0;
                    for (int j = 0; j < 4; ++j) {
                        const float y = s2.run(s1.run(x[4 * i + j]));
                        e += double(y) * y;
                    }
                    bad += near(t.bandEnergies(b)[i], e, 1e-4) ? 0 : 1;
                }
                EXPECT_EQ(bad, 0) << rate << " band " << b;
            }
            PlainSection hp = highOrLowPass(true, 200.0, rate);
            PlainSection lp = highOrLowPass(false, std::min(0.45 * rate, 5000.0), rate);
            int bad = 0;
            for (std::size_t i = 0; i < t.blockCount; ++i) {
                double e = 0.0;
                for (int j = 0; j < 4; ++j) {
                    const float y = lp.run(hp.run(x[4 * i + j]));
                    e += double(y) * y;
                }
                bad += near(t.broadband[i], e, 1e-4) ? 0 : 1;
            }
            EXPECT_EQ(bad, 0) << rate;
            if (detectorOff) {
                EXPECT_TRUE(std::all_of(t.levels.begin(), t.levels.end(), [](float v) { return v == -100.0f; }));
                EXPECT_TRUE(std::all_of(t.blend.begin(), t.blend.end(), [](float v) { return v == 0.0f; }));
            } else {
                EXPECT_TRUE(std::all_of(t.levels.begin(), t.levels.end(), [](float v) { return v > -100.0f && std::isfinite(v); }));
            }
        }
    }
}

TEST(BandBankTrace, ShortTakesAndBandCounts)
{
    float bands[10 * 8];
    for (int b = 0; b < 10; ++b) {
        const float r[8] = {500.0f + 500.0f * b, 2, 40, 0, 0.6f, 40, 0, 0.6f};
        std::copy(r, r + 8, bands + 8 * b);
    }
    const std::vector<float> x = noise(4803, 0.1, 3u);
    struct Case {
        std::size_t samples;
        int count;
        std::uint64_t blocks;
        int bandsTraced;
    };
    for (const Case& c : {Case{0, 3, 0, 3}, Case{3, 3, 0, 3}, Case{4, 3, 1, 3}, Case{4803, 9, 1200, 8},
                          Case{4803, 10, 1200, 8}, Case{4803, 0, 1200, 0}}) {
        const sk::BandBankTrace t =
            sk::simulateBandDetectors(x.data(), c.samples, 48000.0, bands, c.count, sk::kHighBandBankProfile, false);
        EXPECT_EQ(t.blockCount, c.blocks) << c.samples;
        EXPECT_EQ(t.bandCount, c.bandsTraced) << c.count;
        EXPECT_EQ(t.blockLength, 4u);
        EXPECT_EQ(t.levels.size(), c.blocks * static_cast<std::size_t>(c.bandsTraced));
        EXPECT_EQ(t.energies.size(), t.levels.size());
        EXPECT_EQ(t.blend.size(), c.blocks);
        EXPECT_EQ(t.broadband.size(), c.blocks);
    }
}

// A trace of known blends and energies, for the segment and level rules.
sk::BandBankTrace handTrace(std::uint64_t blocks, double rate)
{
    sk::BandBankTrace t;
    t.bandCount = 1;
    t.blockCount = blocks;
    t.blockRate = rate / 4;
    t.levels.assign(blocks, 0.0f);
    t.energies.assign(blocks, 0.0f);
    t.blend.assign(blocks, 0.0f);
    t.broadband.assign(blocks, 0.0f);
    return t;
}

TEST(BandBankTrace, SegmentsFollowBlendAndCentreClass)
{
    const double rate = 48000.0;
    // 40 segments of 120 blocks (480 samples); the analysis frames are 480 samples
    // long and 480 apart, so a segment's centre lies in the frame of the same index.
    const std::uint64_t blocks = 40 * 120 + 7;
    sk::BandBankTrace t = handTrace(blocks, rate);
    sk::TakeAnalysis a = analysisOf(blocks * 4, rate, sk::FrameClass::voiced, 480, 480);
    // Segments 0-9 full blend with centres silence, breath, voiced, sibilant, other;
    // 10-34 no blend over voiced frames (broadband 1e-2 per sample); 35-39 blend 0.5.
    const sk::FrameClass centres[5] = {sk::FrameClass::silence, sk::FrameClass::breath, sk::FrameClass::voiced,
                                       sk::FrameClass::sibilant, sk::FrameClass::otherVoice};
    for (int s = 0; s < 40; ++s) {
        const float blend = s < 10 ? 1.0f : (s < 35 ? 0.0f : 0.5f);
        for (int k = 0; k < 120; ++k) {
            t.blend[s * 120 + k] = blend;
            t.broadband[s * 120 + k] = 4.0f * 1e-2f * (1.0f + 0.01f * s);
        }
        if (s < 10)
            a.frameClasses[s] = sk::classByte(centres[s % 5]);
    }
    const sk::BandTraceSegments seg = sk::findBankSegments(a, t);
    EXPECT_EQ(seg.length, 120u);
    const std::vector<std::uint64_t> sibilant = {240, 360, 480, 840, 960, 1080};
    EXPECT_EQ(seg.sibilant, sibilant);
    ASSERT_EQ(seg.voiced.size(), 25u);
    EXPECT_EQ(seg.voiced.front(), 1200u);
    // Lower median of 10 log10(1e-2 x (1 + 0.01 s)) over s = 10..34: s = 22.
    EXPECT_NEAR(seg.medianVoicedLevel, 10.0 * std::log10(1e-2 * 1.22), 1e-4);

    // Fewer than 21 voiced segments: 0; a take shorter than one segment: none at all.
    sk::BandTraceSegments few = seg;
    few.voiced.resize(20);
    EXPECT_EQ(sk::bankReferenceLevel(t, few), 0.0f);
    const sk::BandTraceSegments none = sk::findBankSegments(a, handTrace(119, rate));
    EXPECT_TRUE(none.sibilant.empty() && none.voiced.empty());
    EXPECT_EQ(none.medianVoicedLevel, 0.0f);
}

TEST(BandBankTrace, SibilantBandLevelIsTheNinetyFifthPercentileOverTheVoiceLevel)
{
    sk::BandBankTrace t = handTrace(30 * 10, 4000.0); // 1000 Hz blocks: segments of 10 blocks
    sk::BandTraceSegments seg;
    seg.length = 10;
    seg.medianVoicedLevel = -20.0f;
    for (int s = 0; s < 30; ++s) {
        seg.sibilant.push_back(static_cast<std::uint64_t>(10 * s));
        for (int k = 0; k < 10; ++k)
            t.energies[10 * s + k] = 4.0f * static_cast<float>(std::pow(10.0, -s / 10.0)); // segment s at -s dB
    }
    // 30 values 0, -1 .. -29 dB: index floor(0.95 x 29) = 27 of the ascending list is -2 dB.
    EXPECT_NEAR(sk::sibilantBandLevel(t, seg, 0, nullptr), -2.0f + 20.0f, 1e-4);
    const std::vector<float> halves(t.blockCount, 0.5f);
    EXPECT_NEAR(sk::sibilantBandLevel(t, seg, 0, &halves), -2.0f - 6.0206f + 20.0f, 1e-3);
    seg.sibilant.resize(19);
    EXPECT_EQ(sk::sibilantBandLevel(t, seg, 0, nullptr), -99.0f);
}

TEST(BandBankTrace, GainLawKneeRangeAndNeutralCases)
{
    sk::BandBankProfile instant = sk::kHighBandBankProfile;
    instant.gainAttackMs = 0.0f;
    instant.gainReleaseMs = 0.0f;
    struct Case {
        float level, blend;
        float descriptor[8];
        float reductionDb;
    };
    const Case cases[] = {
        {2.0f, 0.0f, {1000, 2, 0, 10, 0.5f, 40, 0, 0.6f}, 1.0417f},  // knee
        {4.0f, 0.0f, {1000, 2, 0, 10, 0.5f, 40, 0, 0.6f}, 2.0f},     // above the knee
        {-3.0f, 0.0f, {1000, 2, 0, 10, 0.5f, 40, 0, 0.6f}, 0.0f},    // at the knee's foot
        {20.0f, 0.0f, {1000, 2, 0, 3, 0.5f, 40, 0, 0.6f}, 3.0f},     // range
        {20.0f, 0.0f, {1000, 2, 0, 0, 0.5f, 40, 0, 0.6f}, 0.0f},     // range A 0
        {20.0f, 1.0f, {1000, 2, 0, 10, 0.5f, 0, 4, 1.0f}, 4.0f},     // side B only
        {10.0f, 0.5f, {1000, 2, 0, 10, 0.5f, 0, 8, 1.0f}, 6.5f},     // 5 + (8 - 5) x 0.5
    };
    for (const Case& c : cases) {
        sk::BandBankTrace t = handTrace(16, 48000.0);
        std::fill(t.levels.begin(), t.levels.end(), c.level);
        std::fill(t.blend.begin(), t.blend.end(), c.blend);
        std::vector<float> gains;
        sk::simulateBandGain(t, 0, c.descriptor, instant, gains);
        ASSERT_EQ(gains.size(), 16u);
        if (c.reductionDb == 0.0f)
            EXPECT_EQ(gains[15], 1.0f) << c.level;
        else
            EXPECT_NEAR(-20.0 * std::log10(gains[15]), c.reductionDb, 2e-3) << c.level;
    }
    // Smoothed: the 1.5 ms attack at 12 kHz blocks reaches 1 - e^-1 of the target in 18 blocks.
    sk::BandBankTrace t = handTrace(64, 48000.0);
    std::fill(t.levels.begin(), t.levels.end(), 20.0f);
    const float d[8] = {1000, 2, 0, 6, 1.0f, 40, 0, 0.6f};
    std::vector<float> gains;
    sk::simulateBandGain(t, 0, d, sk::kHighBandBankProfile, gains);
    EXPECT_NEAR(-20.0 * std::log10(gains[17]), 6.0 * (1.0 - std::exp(-1.0)), 0.05);
}

TEST(BandBankTrace, LevelHistogramBins)
{
    struct Case {
        float level;
        int bin;
    };
    for (const Case& c : {Case{-3.5f, 8}, Case{0.0f, 12}, Case{11.9f, 23}, Case{30.0f, 23}, Case{-20.0f, 0}}) {
        float out[24];
        sk::levelHistogram({c.level}, 0.0f, out);
        for (int k = 0; k < 24; ++k)
            EXPECT_EQ(out[k], k == c.bin ? 1.0f : 0.0f) << c.level << " bin " << k;
    }
    float out[24];
    sk::levelHistogram({1.0f, 1.5f, 2.0f, 30.0f}, 2.0f, out);
    EXPECT_EQ(out[11], 0.5f);
    EXPECT_EQ(out[12], 0.25f);
    EXPECT_EQ(out[23], 0.25f);
    std::fill(out, out + 24, 7.0f);
    sk::levelHistogram({}, 0.0f, out);
    EXPECT_TRUE(std::all_of(out, out + 24, [](float v) { return v == 0.0f; }));
}

TEST(BandBankTrace, ClassPercentileAndMedian)
{
    sk::TakeAnalysis a = analysisOf(10 * 100, 1000.0, sk::FrameClass::voiced, 100, 200);
    a.frameClasses.resize(10);
    a.frameClasses[0] = sk::classByte(sk::FrameClass::sibilant);
    std::vector<float> v = {50, 7, 3, -200, 9, 1, 5, 2, 8, 4}; // voiced values above -190: 7 3 9 1 5 2 8 4
    EXPECT_EQ(a.classPercentile(v, 1, 50.0f), 4.0f);  // index 3 of 1 2 3 4 5 7 8 9
    EXPECT_EQ(a.classPercentile(v, 1, 100.0f), 9.0f);
    EXPECT_EQ(a.classPercentile(v, 1, 0.0f), 1.0f);
    EXPECT_EQ(a.classPercentile(v, 2, 50.0f), -99.0f); // one value
    std::vector<float> six = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(a.classPercentile(six, 1, 50.0f), -99.0f); // frames 1-5: five values
    // Spans of 50 samples centred on 25 + 50 i: frame (25 + 50 i + 50 - 100) / 100.
    std::vector<float> blocks = {10, 20, 30, 40, 50};
    // Samples -49..149 belong to frame 0, so centres 25, 75 and 125 are sibilant.
    EXPECT_EQ(a.classMedianOfBlocks(blocks, 50, 2), 20.0f);
    EXPECT_EQ(a.classMedianOfBlocks(blocks, 50, 1), 40.0f); // 40, 50: the lower one
    EXPECT_EQ(a.classMedianOfBlocks(blocks, 50, 3), 0.0f);
}

TEST(BandBankTrace, SpreadNeverFallsAndReductionNeverRisesAsTheThresholdRises)
{
    const double rate = 48000.0;
    const std::size_t n = static_cast<std::size_t>(4.0 * rate);
    // A steady voice with a 3 kHz partial whose level swings 30 dB at 0.5 Hz, slow
    // against the gain times, so that a cut follows the swing.
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += 0.1 / h * std::sin(2 * kPi * 220 * h * t + 0.3 * h);
        v += 0.1 * std::pow(10.0, -0.75 * (1 + std::sin(2 * kPi * 0.5 * t))) * std::sin(2 * kPi * 3000 * t);
        x[i] = static_cast<float>(v);
    }
    // A range that never caps the cut: a capped cut flattens the loud frames first and
    // lets the spread dip just above the median as the threshold rises.
    float descriptor[8] = {3000, 2, 40, 40, 0.8f, 40, 0, 0.6f};
    const sk::BandBankTrace trace =
        sk::simulateBandDetectors(x.data(), n, rate, descriptor, 1, sk::kLowBandBankProfile, false);
    const sk::TakeAnalysis a = analysisOf(n, rate, sk::FrameClass::voiced);
    std::vector<float> gains, levels;
    const sk::BandTrial trial{descriptor, 0, &trace, &sk::kLowBandBankProfile, &a, &gains, &levels};
    // The searches start at the median of the band's vowel levels.
    std::vector<float> v(trace.levels.begin(), trace.levels.end());
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    const int median = static_cast<int>(std::floor(v[v.size() / 2]));
    float lastSpread = -1e9f, lastReduction = 1e9f;
    for (int threshold = median; threshold <= median + 40; ++threshold) {
        const float s = sk::processedSpread(trial, float(threshold));
        const float r = sk::medianVowelReduction(trial, float(threshold));
        EXPECT_EQ(descriptor[2], float(threshold));
        EXPECT_GE(s, lastSpread - 0.05f) << threshold;
        EXPECT_LE(r, lastReduction + 0.05f) << threshold;
        lastSpread = s;
        lastReduction = r;
    }
    // Far above: the untouched spread of the swing, and no reduction.
    EXPECT_GT(lastSpread, 6.0f);
    EXPECT_LT(lastReduction, 0.01f);
    EXPECT_LT(sk::processedSpread(trial, float(median)), lastSpread - 2.0f);
    // Range A 0 with a blend of 0: exactly unity gains.
    descriptor[3] = 0.0f;
    sk::BandBankTrace still = trace;
    std::fill(still.blend.begin(), still.blend.end(), 0.0f);
    const sk::BandTrial neutral{descriptor, 0, &still, &sk::kLowBandBankProfile, &a, &gains, &levels};
    EXPECT_LT(sk::medianVowelReduction(neutral, -60.0f), 0.01f);
    EXPECT_TRUE(std::all_of(gains.begin(), gains.end(), [](float g) { return g == 1.0f; }));
}

TEST(BandBankTrace, VerificationCorrection)
{
    struct Case {
        float miss, expected;
    };
    for (const Case& c : {Case{0.2f, -10.0f}, Case{1.0f, -11.2f}, Case{-2.0f, -8.8f}, Case{-0.9f, -10.0f},
                          Case{5.0f, -13.0f}, Case{-8.0f, -7.0f}})
        EXPECT_NEAR(sk::correctedBandThreshold(-10.0f, c.miss, -13.0f, -7.0f), c.expected, 1e-5) << c.miss;
}

} // namespace

} // namespace ORVA_TEST_FILE
