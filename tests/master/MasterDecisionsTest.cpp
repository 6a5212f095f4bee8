#include "master/MasterDecisions.h"
#include "master/MasterSettings.h"
#include "master/Prefs.h"
#include "master/SongAnalysis.h"
#include "tests/master/SettingsFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace ORVA_TEST_FILE {

namespace {

using sk::master::MasterSettings;
using sk::master::Prefs;
using sk::master::SongAnalysis;

using namespace masterfields;

float band(const MasterSettings& s, int b, int k) { return s[kBand0 + 6 * static_cast<std::size_t>(b) + static_cast<std::size_t>(k)]; }

// Sets the tonal-balance deviation of every third-octave band whose centre lies in
// [low, high) Hz, so that the region's weighted mean is that deviation.
void setRegionDeviation(SongAnalysis& a, double low, double high, float d)
{
    static constexpr double kCentres[31] = {19.69, 24.80, 31.25, 39.37, 49.61, 62.5, 78.75, 99.21, 125.0, 157.49,
                                            198.43, 250.0, 314.98, 396.85, 500.0, 629.96, 793.7, 1000.0, 1259.92,
                                            1587.4, 2000.0, 2519.84, 3174.8, 4000.0, 5039.68, 6349.6, 8000.0,
                                            10079.37, 12699.21, 16000.0, 20158.74};
    for (std::size_t j = 0; j < 31; ++j)
        if (kCentres[j] >= low && kCentres[j] < high)
            a[79 + j] = d;
}

// A valid analysis worked through by hand in the tests below.
SongAnalysis typicalSong()
{
    SongAnalysis a;
    a[0] = 1.0f;
    a[2] = 180.0f;
    a[3] = 170.0f;
    a[300] = 1000.0f;
    a[301] = 900.0f;
    a[4] = -20.0f;  // integrated
    a[7] = 6.0f;    // loudness range
    a[8] = -2.0f;   // true peak
    a[10] = 18.0f;  // peak-to-loudness ratio
    a[13] = 0.5f;   // correlation
    a[14] = -14.0f; // low side to mid
    a[15] = -12.0f; // side to mid
    a[16] = -1.0f;  // mid share
    for (std::size_t j = 0; j < 31; ++j)
        a[17 + j] = -15.0f;
    // Almost nothing above 9 kHz: three bands at -60 dB sum to -55 dB.
    a[17 + 27] = a[17 + 28] = a[17 + 29] = -60.0f;
    setRegionDeviation(a, 20, 60, 4.3f);      // sub
    setRegionDeviation(a, 60, 150, -2.7f);    // lows
    setRegionDeviation(a, 150, 400, 2.5f);    // mud
    setRegionDeviation(a, 400, 800, 0.8f);    // box
    setRegionDeviation(a, 800, 2500, -1.5f);  // mids
    setRegionDeviation(a, 2500, 5000, 7.0f);  // presence
    setRegionDeviation(a, 5000, 9000, -3.0f); // sibilance
    setRegionDeviation(a, 9000, 20000, -6.0f); // air
    // Range levels: median and 90th percentile of low, mid and high.
    a[113] = -22.0f, a[116] = -22.0f;
    a[114] = -20.0f, a[117] = -18.0f;
    a[115] = -26.0f, a[118] = -16.0f;
    // Region medians [122 + r] and 95th percentiles [131 + r]: mids, presence/harsh, sibilance.
    a[122 + 4] = -20.0f, a[131 + 4] = -14.0f;
    a[122 + 5] = -22.0f, a[131 + 5] = -10.0f;
    a[122 + 6] = -22.0f, a[131 + 6] = -10.0f;
    a[122 + 7] = -30.0f, a[131 + 7] = -20.0f;
    return a;
}

MasterSettings decide(const SongAnalysis& a, const Prefs& p = Prefs{})
{
    MasterSettings s;
    s[kGain] = 99.0f; // the decisions must fill every field
    sk::master::decideMasterSettings(s, a, p);
    return s;
}

TEST(MasterDecisions, TypicalSongWorkedByHand)
{
    const MasterSettings s = decide(typicalSong());
    EXPECT_EQ(s[kValid], 1.0f);
    EXPECT_EQ(s[kTarget], -14.0f);
    EXPECT_EQ(s[kCeiling], -1.0f);

    struct BandCase {
        int type;
        float hz, q, gain;
    };
    // sub +4.3: -(4.3 - 1.5) x 0.5; lows -2.7: +(1.2 x 0.5); mud +2.5: -(1.5 x 0.6); box
    // within its tolerance; mids -1.5: +(0.5 x 0.6); presence +7: -(6 x 0.6) held at
    // -2.5; sibilance -3: +(1.8 x 0.6) rounded; air -6 would be +2.7 but holds -55 dB.
    const BandCase want[8] = {{1, 55, 0.75f, -1.4f}, {0, 95, 1.0f, 0.6f},  {0, 260, 1.0f, -0.9f},
                              {0, 560, 1.1f, 0.0f},  {0, 1400, 1.0f, 0.3f}, {0, 3300, 1.2f, -2.5f},
                              {0, 7000, 1.3f, 1.1f}, {2, 10500, 0.75f, 0.0f}};
    for (int b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(band(s, b, 0), static_cast<float>(want[b].type));
        EXPECT_EQ(band(s, b, 1), want[b].hz);
        EXPECT_EQ(band(s, b, 3), want[b].q);
        EXPECT_NEAR(band(s, b, 2), want[b].gain, 1e-5);
    }
    // Harsh excess (12 - 6) gives 3.2, presence +7 adds 1 and holds it at 4; sibilance
    // excess (10 - 6) gives 0.8, halved for a light sibilance region.
    EXPECT_NEAR(band(s, 5, 4), 4.0f, 1e-5);
    EXPECT_NEAR(band(s, 6, 4), 0.4f, 1e-5);
    EXPECT_EQ(band(s, 5, 5), 100.0f);
    EXPECT_EQ(band(s, 6, 5), 100.0f);
    for (const int b : {0, 1, 2, 3, 4, 7}) {
        EXPECT_EQ(band(s, b, 4), 0.0f);
        EXPECT_EQ(band(s, b, 5), 0.0f);
    }

    // Compressor bands: spreads 0, 2 and 10 dB.
    //   low:  ratio 1.3, o 0.8, T = -22 + 3 - 0.8 / (1 - 1/1.3) = -22.4667, x = 3.4667 above
    //         the knee: reduction 0.8, make-up 0.7
    //   mid:  ratio 1.3, o 0.8, T = -18.4667, x = 1.4667 in the knee: (4.4667)^2 x 0.23077 / 12
    //         = 0.3837, make-up 0.3
    //   high: ratio 1.78, o 1.8, T = -13 - 1.8 / 0.438202 = -17.1077, x = -5.892: none
    const float ratio[3] = {1.3f, 1.3f, 1.78f};
    const float threshold[3] = {-22.466667f, -18.466667f, -17.107692f};
    const float makeup[3] = {0.7f, 0.3f, 0.0f};
    const float planned[3] = {0.8f, 0.8f, 1.8f};
    const float attack[3] = {30, 10, 5};
    const float release[3] = {250, 150, 80};
    for (std::size_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_NEAR(s[kRatio + b], ratio[b], 1e-5);
        EXPECT_NEAR(s[kThreshold + b], threshold[b], 1e-4);
        EXPECT_NEAR(s[kMakeup + b], makeup[b], 1e-5);
        EXPECT_NEAR(s[kPlanned + b], planned[b], 1e-5);
        EXPECT_EQ(s[kAttack + b], attack[b]);
        EXPECT_EQ(s[kRelease + b], release[b]);
    }
    EXPECT_EQ(s[54], 120.0f);
    EXPECT_EQ(s[55], 3000.0f);

    EXPECT_EQ(s[kLowMonoHz], 100.0f); // low side -14 dB
    EXPECT_EQ(s[kWidthDb], 0.0f);     // side -12 dB, correlation 0.5, mid share -1
    EXPECT_EQ(s[kGlueType], 1.0f);
    EXPECT_NEAR(s[kGlueDrive], 0.75f, 1e-6); // 0.21 + 0.03 x 18
    EXPECT_NEAR(s[kGlueMix], 0.25f, 1e-6);
    EXPECT_EQ(s[kLimiterRelease], 80.0f);
    EXPECT_EQ(s[kLimiterAuto], 1.0f);
    EXPECT_EQ(s[kLimiterKnee], 1.0f);
    // R = 6, overshoot -2 + 6 + 1 = 5: gain 6 + 1.75.
    EXPECT_NEAR(s[kGain], 7.75f, 1e-5);
    EXPECT_EQ(s[kExpectedLufs], -14.0f);
    EXPECT_NEAR(s[kExpectedPeak], -1.0f, 1e-6);
    EXPECT_NEAR(s[kLimiterReduction], 5.0f, 1e-5);
    for (const std::size_t f : {kToneOn, kDynamicsOn, kLowMonoOn, kWidthOn, kGlueOn, kLimiterOn, kDeHarsh})
        EXPECT_EQ(s[f], 1.0f) << f;
}

TEST(MasterDecisions, InvalidAnalysisGivesTheNeutralRecord)
{
    SongAnalysis a = typicalSong();
    a[0] = 0.0f;
    const MasterSettings s = decide(a);
    EXPECT_EQ(s[kValid], 0.0f);
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(band(s, b, 2), 0.0f) << b;
        EXPECT_EQ(band(s, b, 4), 0.0f) << b;
    }
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(s[kPlanned + b], 0.0f);
        EXPECT_EQ(s[kThreshold + b], 0.0f);
        EXPECT_EQ(s[kMakeup + b], 0.0f);
    }
    EXPECT_EQ(s[kLowMonoHz], 0.0f);
    EXPECT_EQ(s[kWidthDb], 0.0f);
    EXPECT_EQ(s[kGain], 0.0f);
    EXPECT_EQ(s[kExpectedLufs], -70.0f);

    // Too little heard is not valid either, however the flag was set.
    SongAnalysis shortSong = typicalSong();
    shortSong[300] = 2.0f;
    EXPECT_EQ(decide(shortSong)[kGain], 0.0f);
}

TEST(MasterDecisions, TargetRowsAndCustom)
{
    struct Case {
        int target;
        float lufs, ceiling;
    };
    const Case cases[] = {{0, -14, -1}, {1, -16, -1}, {2, -9, -1}, {3, -7, -0.3f},
                          {5, -11, -2}, {7, -11, -2}, {-3, -14, -1}, {4, -12.5f, -0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Prefs p;
        p.target = c.target;
        p.loudness = -12.5f; // only Custom reads these
        p.ceiling = -0.5f;
        const MasterSettings s = decide(typicalSong(), p);
        EXPECT_EQ(s[kTarget], c.lufs);
        EXPECT_EQ(s[kCeiling], c.ceiling);
        EXPECT_EQ(s[kExpectedLufs], c.lufs);
        // The first gain follows the target: R plus 0.35 of the overshoot.
        const float r = c.lufs + 20.0f;
        const float v = std::max(0.0f, -2.0f + r - c.ceiling);
        EXPECT_NEAR(s[kGain], r + 0.35f * v, 1e-5);
    }
}

TEST(MasterDecisions, SwitchesAndAmountsComeFromThePrefs)
{
    Prefs p;
    p.tone = p.dynamics = p.lowMono = p.width = p.deHarsh = p.glue = p.limiter = false;
    p.toneAmount = 0.5f;
    p.dynamicsAmount = 2.0f; // held at 1.5
    p.glueAmount = -1.0f;    // negative is 0
    const MasterSettings s = decide(typicalSong(), p);
    for (const std::size_t f : {kToneOn, kDynamicsOn, kLowMonoOn, kWidthOn, kGlueOn, kLimiterOn, kDeHarsh})
        EXPECT_EQ(s[f], 0.0f) << f;
    EXPECT_EQ(s[91], 0.5f);
    EXPECT_EQ(s[92], 1.5f);
    EXPECT_EQ(s[93], 0.0f);
    EXPECT_EQ(s[kGlueMix], 0.0f);
    // Half the tone amount: sub -2.8 x 0.5 x 0.5 = -0.7; the de-harsh depth 4 x 0.5.
    EXPECT_NEAR(band(s, 0, 2), -0.7f, 1e-5);
    EXPECT_NEAR(band(s, 5, 4), 2.0f, 1e-5);
    // 1.5 x the planned reduction of the high band.
    EXPECT_NEAR(s[kPlanned + 2], 2.7f, 1e-5);
    // The decisions still stand behind switches that are off.
    EXPECT_EQ(s[kLowMonoHz], 100.0f);
}

TEST(MasterDecisions, DenseSongsGetHalfTheCompression)
{
    struct Case {
        float range, plr;
        float highPlanned;
    };
    const Case cases[] = {{3.0f, 8.0f, 0.9f}, {3.9f, 9.0f, 1.8f}, {4.0f, 8.0f, 1.8f}, {3.0f, 9.5f, 1.8f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.range << " LU, " << c.plr << " dB");
        SongAnalysis a = typicalSong();
        a[7] = c.range;
        a[10] = c.plr;
        const MasterSettings s = decide(a);
        EXPECT_NEAR(s[kPlanned + 2], c.highPlanned, 1e-5);
        EXPECT_NEAR(s[kPlanned + 0], c.highPlanned / 2.25f, 1e-5); // 0.8 against 1.8
    }
}

TEST(MasterDecisions, QuietRegionsAreNeverBoostedButMayBeCut)
{
    struct Case {
        float airLevel;     // each of the three air bands, dB
        float airDeviation; // dB against the reference
        float gain;
    };
    const Case cases[] = {
        {-60.0f, -6.0f, 0.0f},  // -55 dB in the region: no boost
        {-60.0f, -20.0f, 0.0f}, // however far below the curve
        {-60.0f, 5.0f, -2.1f},  // a cut stays: -(5 - 1.5) x 0.6
        {-48.0f, -6.0f, 2.7f},  // -43.2 dB in the region: boosted, (6 - 1.5) x 0.6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.airLevel << " dB, " << c.airDeviation);
        SongAnalysis a = typicalSong();
        a[17 + 27] = a[17 + 28] = a[17 + 29] = c.airLevel;
        setRegionDeviation(a, 9000, 20000, c.airDeviation);
        EXPECT_NEAR(band(decide(a), 7, 2), c.gain, 1e-5);
    }
}

TEST(MasterDecisions, NoDynamicsAmountPlansNoCompressionButKeepsTheRatios)
{
    Prefs p;
    p.dynamicsAmount = 0.0f;
    const MasterSettings s = decide(typicalSong(), p);
    const float ratio[3] = {1.3f, 1.3f, 1.78f};
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(s[kThreshold + b], 0.0f);
        EXPECT_EQ(s[kMakeup + b], 0.0f);
        EXPECT_EQ(s[kPlanned + b], 0.0f);
        EXPECT_NEAR(s[kRatio + b], ratio[b], 1e-5);
    }
}

TEST(MasterDecisions, LowMonoAndWidthFollowTheStereoPicture)
{
    struct LowCase {
        float lowSide, hz;
    };
    for (const LowCase c : {LowCase{-5, 120}, LowCase{-10, 100}, LowCase{-17.9f, 100}, LowCase{-18, 80},
                            LowCase{-29, 80}, LowCase{-30, 0}, LowCase{-50, 0}}) {
        SongAnalysis a = typicalSong();
        a[14] = c.lowSide;
        EXPECT_EQ(decide(a)[kLowMonoHz], c.hz) << c.lowSide;
    }
    struct WidthCase {
        float midShare, correlation, side, width;
    };
    const WidthCase widths[] = {
        {-4, 0.9f, -25, -2},  // a mono sum loses more than 3 dB
        {0, 0.1f, -25, -2},   // poorly correlated
        {0, 0.9f, -3, -1.5f}, // very wide
        {0, 0.9f, -21, 2},    {0, 0.9f, -16, 1}, {0, 0.9f, -15, 0}, {0, 0.9f, -4, 0},
    };
    for (const WidthCase& c : widths) {
        SCOPED_TRACE(::testing::Message() << c.midShare << " " << c.correlation << " " << c.side);
        SongAnalysis a = typicalSong();
        a[16] = c.midShare;
        a[13] = c.correlation;
        a[15] = c.side;
        EXPECT_EQ(decide(a)[kWidthDb], c.width);
    }
}

TEST(MasterDecisions, DeHarshDepthsFollowTheExcessAndTheRegionBalance)
{
    struct Case {
        float harshLoud, presence, sibilanceLoud, sibilanceDeviation;
        float harshDepth, sibilanceDepth;
    };
    // mids spread 6; harsh median -22, sibilance median -30.
    const Case cases[] = {
        {-18, 0, -26, 0, 0.0f, 0.0f},     // excess 2 and 0: under the offsets
        {-10, 0, -20, 0, 3.2f, 0.8f},     // excess 6 and 4
        {-10, -2, -20, 0, 1.6f, 0.8f},    // light presence halves
        {-10, 2, -20, 2, 4.0f, 0.8f},     // strong presence adds 1, held at 4; strong sibilance keeps
        {-20, 2, -10, 0, 1.0f, 3.0f},     // strong presence alone gives 1; sibilance held at 3
        {-5, 0, -10, -2, 4.0f, 1.5f},     // 0.8 x 11 - 1.6 held at 4; light sibilance halves 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.harshLoud << " " << c.presence << " " << c.sibilanceLoud);
        SongAnalysis a = typicalSong();
        a[131 + 6] = c.harshLoud;
        setRegionDeviation(a, 2500, 5000, c.presence);
        a[131 + 7] = c.sibilanceLoud;
        setRegionDeviation(a, 5000, 9000, c.sibilanceDeviation);
        const MasterSettings s = decide(a);
        EXPECT_NEAR(band(s, 5, 4), c.harshDepth, 1e-5);
        EXPECT_NEAR(band(s, 6, 4), c.sibilanceDepth, 1e-5);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
