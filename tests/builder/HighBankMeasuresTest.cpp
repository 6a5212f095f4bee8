// The high-bank segments against known ess bursts, the sample-level histogram, and the
// place and ess level of the upper de-esser.
#include "SibilantTakeSignals.h"

#include "builder/ChainBuilder.h"
#include "dsp/ChainModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;

TEST(HighBankMeasures, SibilantSegmentsFallInsideTheBursts)
{
    const double rate = 48000.0;
    const SibilantTake t = sibilantTake(4.0, rate, 0.3, 0.0);
    ChainBuilder::HighBandsResult r;
    ChainBuilder::measureHighBands(r, t.analysis, t.samples, rate);
    EXPECT_EQ(r.length, 120u);
    ASSERT_GE(r.sibilant.size(), 20u);
    // A segment just after a burst may still hear its release (the blend's 12 ms); none
    // lies in a vowel away from every burst.
    const std::size_t reach = 720; // 15 ms
    std::size_t inside = 0;
    for (std::uint64_t c : r.sibilant) {
        const std::size_t first = static_cast<std::size_t>(c * 4);
        const std::size_t centre = static_cast<std::size_t>((c + r.length / 2) * 4);
        inside += t.essAt[centre] ? 1 : 0;
        bool nearBurst = false;
        for (std::size_t i = first >= reach ? first - reach : 0; i < first + r.length * 4 && !nearBurst; ++i)
            nearBurst = t.essAt[i];
        EXPECT_TRUE(nearBurst) << c;
    }
    EXPECT_GE(inside * 10, r.sibilant.size() * 9);
    for (std::uint64_t c : r.voiced)
        EXPECT_FALSE(t.essAt[static_cast<std::size_t>((c + r.length / 2) * 4)]) << c;
    EXPECT_GE(r.voiced.size(), 21u);
    EXPECT_LT(r.medianVoicedLevel, 0.0f);

    ChainBuilder::HighBandsResult empty;
    ChainBuilder::measureHighBands(empty, analysisOf(0, rate, sk::FrameClass::voiced), {}, rate);
    EXPECT_TRUE(empty.sibilant.empty() && empty.voiced.empty());
    EXPECT_EQ(empty.medianVoicedLevel, 0.0f);
}

TEST(HighBankMeasures, LevelHistogramBins)
{
    // Samples at even positions are counted; odd ones are never read.
    struct Case {
        float sample;
        int bin; // -1: not counted
    };
    const Case cases[] = {{2e-5f, 0},  {-2e-5f, 0}, {1.0f, 37}, {-1.0f, 37}, {1.3f, 38},
                          {2.0f, 39}, {8.0f, 39},  {1e-5f, -1}, {0.0f, -1}, {0.1f, 29}};
    for (const Case& c : cases) {
        std::vector<float> x(4000, 0.5f); // odd samples: 0.5 would land in bin 35
        for (std::size_t i = 0; i < x.size(); i += 2)
            x[i] = c.sample;
        const sk::TakeAnalysis a = analysisOf(x.size(), 48000.0, sk::FrameClass::voiced, 100, 100);
        sk::ChainSettings s;
        s[181 + 35] = 9.0f;
        ChainBuilder::measureLevelHistogram(a, x, 0, s);
        for (int k = 0; k < 40; ++k)
            EXPECT_EQ(s[181 + static_cast<std::size_t>(k)], k == c.bin ? 1.0f : 0.0f) << c.sample << " bin " << k;
    }
    // Breath and silence frames are left out; the bins share out the rest.
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = i < 500 ? 1.0f : 0.1f;
    sk::TakeAnalysis a = analysisOf(x.size(), 48000.0, sk::FrameClass::voiced, 100, 100);
    a.frameClasses[5] = sk::classByte(sk::FrameClass::breath);  // samples 500-599
    a.frameClasses[6] = sk::classByte(sk::FrameClass::silence); // 600-699
    a.frameClasses[7] = sk::classByte(sk::FrameClass::sibilant);
    sk::ChainSettings s;
    ChainBuilder::measureLevelHistogram(a, x, 0, s);
    EXPECT_FLOAT_EQ(s[181 + 37], 250.0f / 400.0f);
    EXPECT_FLOAT_EQ(s[181 + 29], 150.0f / 400.0f);
    float sum = 0.0f;
    for (int k = 0; k < 40; ++k)
        sum += s[181 + static_cast<std::size_t>(k)];
    EXPECT_FLOAT_EQ(sum, 1.0f);
}

TEST(HighBankMeasures, UpperDeEsserPlacement)
{
    struct Case {
        double rate;
        float first, centre, split;
    };
    for (const Case& c : {Case{48000.0, 6500.0f, 9425.0f, 7068.75f}, Case{48000.0, 3000.0f, 7000.0f, 5250.0f},
                          Case{22050.0, 6500.0f, 9425.0f, 7068.75f}, Case{22050.0, 9000.0f, 11500.0f, 8625.0f},
                          Case{96000.0, 12000.0f, 11500.0f, 8625.0f}, Case{16000.0, 6500.0f, 9425.0f, 7068.75f}}) {
        sk::ChainSettings s;
        s[117] = c.first;
        s[232] = 5.0f;
        const std::vector<float> x = noise(4800, 0.1, 1u);
        ChainBuilder::fitUpperSibilance(analysisOf(x.size(), c.rate, sk::FrameClass::voiced), x, c.rate, s);
        EXPECT_NEAR(s[229], c.centre, 0.01f) << c.rate << " " << c.first;
        EXPECT_NEAR(s[230], c.split, 0.01f) << c.rate << " " << c.first;
        EXPECT_EQ(s[232], 0.0f);
        // No sibilant frames: the defaults.
        EXPECT_EQ(s[235], -6.0f);
        EXPECT_EQ(s[231], -6.0f);
        float gaussian[24];
        sk::gaussianBandWeights(gaussian, 0.0f, 4.0f);
        for (int k = 0; k < 24; ++k)
            EXPECT_EQ(s[288 + static_cast<std::size_t>(k)], gaussian[k]);
    }
}

TEST(HighBankMeasures, UpperSibilanceLevelNeedsMoreThanFiftyValues)
{
    // One analysis frame per 8 samples, so that each sibilant frame holds exactly one
    // of the samples the measure looks at; a 9.9225 kHz tone at 22.05 kHz sits at the
    // held band-pass centre (0.45 x rate) although the written centre is 11.5 kHz.
    const double rate = 22050.0;
    const std::vector<float> x = sine(9922.5, 0.3, 4000, rate);
    for (int count : {50, 51, 200}) {
        sk::TakeAnalysis a = analysisOf(x.size(), rate, sk::FrameClass::voiced, 8, 8);
        for (int k = 0; k < count; ++k)
            a.frameClasses[static_cast<std::size_t>(100 + k)] = sk::classByte(sk::FrameClass::sibilant);
        sk::ChainSettings s;
        s[117] = 9000.0f;
        ChainBuilder::fitUpperSibilance(a, x, rate, s);
        EXPECT_EQ(s[229], 11500.0f);
        if (count == 50) {
            EXPECT_EQ(s[235], -6.0f);
        } else {
            // The band holds the whole tone: its level against the broadband is near 0 dB.
            EXPECT_NEAR(s[235], 0.0f, 0.5f) << count;
            EXPECT_EQ(s[231], s[235]);
            float sum = 0.0f;
            for (int k = 0; k < 24; ++k)
                sum += s[288 + static_cast<std::size_t>(k)];
            EXPECT_NEAR(sum, 1.0f, 1e-5f);
            EXPECT_GT(s[288 + 12] + s[288 + 11], 0.5f);
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
