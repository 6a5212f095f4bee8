// The de-esser fit: placement by style, the split search, the range from the esses'
// level over the voice, the threshold search judged by the real unit's output, the
// vowel guard, and a take that needs nothing.
#include "SibilantTakeSignals.h"

#include "builder/ChainBuilder.h"
#include "chain/ChainDeEsser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;

constexpr double kRate = 48000.0;

struct Fitted {
    sk::ChainSettings settings;
    std::vector<float> output;
};

Fitted fit(const SibilantTake& t, int style, float excessTarget, float rangeFloor)
{
    Fitted f;
    f.settings[172] = static_cast<float>(style);
    f.output = t.samples;
    ChainBuilder::fitDeEsser(t.analysis, f.output, kRate, 480, excessTarget, rangeFloor, f.settings);
    return f;
}

// The trial at a threshold on a model built here from the written frequency and split.
struct Replay {
    float excess, essVsVoice, vowelP90;
};

Replay replay(const SibilantTake& t, const sk::ChainSettings& s, float threshold)
{
    const std::size_t n = t.samples.size();
    sk::ChainDeEsser d;
    d.prepare(kRate, 1, 0.8f);
    d.setEssBand(s[117], 1.1);
    std::vector<float> levels(n), weights(n), low(n), high(n), gains(n, 1.0f);
    PlainSection split = highOrLowPass(false, s[118], kRate);
    for (std::size_t i = 0; i < n; ++i) {
        d.detect(t.samples[i], &levels[i], &weights[i]);
        low[i] = split.run(t.samples[i]);
        high[i] = t.samples[i] - low[i];
    }
    const std::vector<float> lowBand = sk::bandPassSignal(low, kRate, s[117]);
    const std::vector<float> highBand = sk::bandPassSignal(high, kRate, s[117]);
    Replay r{};
    float weighted = 0.0f;
    ChainBuilder::DeEsserTrialInputs in;
    in.sampleRate = kRate;
    in.settings = &s;
    in.take = &t.samples;
    in.levels = &levels;
    in.weights = &weights;
    in.lookahead = 38;
    in.gains = &gains;
    in.analysis = &t.analysis;
    in.low = &lowBand;
    in.high = &highBand;
    in.vowelP90Reduction = &r.vowelP90;
    in.vowelWeightedReduction = &weighted;
    in.essVsVoice = &r.essVsVoice;
    in.measure = true;
    in.essOverVoice = sk::EssOverVoice{&t.analysis.frameClasses,
                                       t.analysis.voiceBandLevel(t.samples.data(), n, kRate)};
    r.excess = ChainBuilder::evaluateDeEsser(in, threshold);
    return r;
}

// Per interior vowel frame the gain the output shows on the take's upper part (least
// squares of output minus lower part against the upper part); the 90th percentile of
// the reductions in dB.
float measuredVowelP90(const SibilantTake& t, const Fitted& f)
{
    PlainSection split = highOrLowPass(false, f.settings[118], kRate);
    const std::size_t n = t.samples.size();
    std::vector<float> low(n);
    for (std::size_t i = 0; i < n; ++i)
        low[i] = split.run(t.samples[i]);
    std::vector<float> reductions;
    const auto& c = t.analysis.frameClasses;
    for (std::size_t fr = 1; fr + 1 < c.size(); ++fr) {
        if (c[fr - 1] != 1 || c[fr] != 1 || c[fr + 1] != 1)
            continue;
        double num = 0.0, den = 0.0;
        for (std::size_t i = fr * 1024; i < std::min(fr * 1024 + 2048, n); ++i) {
            const double h = double(t.samples[i]) - low[i];
            num += (double(f.output[i]) - low[i]) * h;
            den += h * h;
        }
        reductions.push_back(static_cast<float>(-20.0 * std::log10(std::max(num / den, 1e-6))));
    }
    std::sort(reductions.begin(), reductions.end());
    return reductions[static_cast<std::size_t>(0.9 * double(reductions.size() - 1))];
}

TEST(DeEsserFit, PlacementAndSplitSearch)
{
    struct Case {
        int style;
        float sibilanceHz;
        double essAmplitude;
        float frequency, split;
    };
    const Case cases[] = {
        {0, 4200.0f, 0.0, 5000.0f, 4500.0f},       // no esses: placement only
        {1, 7500.0f, 0.0, 7500.0f, 5000.0f},
        {0, 4200.0f, 1.5, 5000.0f, 4500.0f},       // esses far too loud, split already at its floor
        {1, 4500.0f, 1.5, 4500.0f, 3000.0f},       // 2/3 x 4500 is the 3000 Hz floor
        {1, 7500.0f, 1.5, 7500.0f, 5000.0f * 0.85f * 0.85f * 0.85f}, // three steps down
    };
    for (const Case& c : cases) {
        SibilantTake t = sibilantTake(3.0, kRate, c.essAmplitude, 0.0, 16, 5, c.sibilanceHz);
        if (c.essAmplitude == 0.0)
            t.analysis.sibilantFrames = 0;
        t.analysis.sibilanceHz = c.sibilanceHz;
        const Fitted f = fit(t, c.style, 12.0f, 6.0f);
        EXPECT_EQ(f.settings[117], c.frequency) << c.style << " " << c.sibilanceHz;
        EXPECT_NEAR(f.settings[118], c.split, 0.01f) << c.style << " " << c.sibilanceHz << " " << c.essAmplitude;
        EXPECT_EQ(f.settings[120], 5.0f);
        EXPECT_EQ(f.settings[159], 12.0f);
        if (c.essAmplitude > 0.0) {
            EXPECT_GT(f.settings[467], f.settings[468] + 3.0f);
        }
    }
}

TEST(DeEsserFit, RangeFollowsTheEssesOverTheVoice)
{
    // Style 0: ess-vs-voice target -8; range floor 6.
    bool sawFloor = false, sawWide = false, sawCap = false;
    for (double ess : {0.05, 0.1, 0.2, 0.3, 0.4, 0.6, 1.2}) {
        const SibilantTake t = sibilantTake(2.0, kRate, ess);
        const Fitted f = fit(t, 0, 12.0f, 6.0f);
        const float u = f.settings[467];
        EXPECT_NEAR(u, sk::measureEssOverVoice(t.analysis, t.samples, kRate, f.settings[117]), 1e-3);
        const float expected = u > -7.5f ? std::clamp(u + 8.0f + 5.0f, 6.0f, 20.0f) : 6.0f;
        EXPECT_NEAR(f.settings[121], expected, 1e-4) << ess;
        sawFloor = sawFloor || (u <= -7.5f && u > -9.0f);
        sawWide = sawWide || (f.settings[121] > 6.0f && f.settings[121] < 20.0f);
        sawCap = sawCap || f.settings[121] == 20.0f;
    }
    EXPECT_TRUE(sawFloor && sawWide && sawCap);

    // A voice level of 0 (too few voiced frames) leaves the measure at -99 and the range at r0.
    SibilantTake t = sibilantTake(3.0, kRate, 0.6);
    int voiced = 0;
    for (auto& c : t.analysis.frameClasses)
        if (c == 1 && ++voiced > 20)
            c = 4;
    const Fitted f = fit(t, 0, 12.0f, 6.0f);
    EXPECT_EQ(f.settings[467], -99.0f);
    EXPECT_EQ(f.settings[121], 6.0f);
    EXPECT_EQ(f.settings[468], -99.0f);
}

TEST(DeEsserFit, TheRealUnitMeetsTheTargetsTheSearchSet)
{
    // Esses 12-15 dB over the -8 dB target, long vowels with some air at the ess band.
    for (double ess : {0.4, 0.55}) {
        const SibilantTake t = sibilantTake(6.0, kRate, ess, 0.01, 40, 6);
        for (float b : {12.0f, 30.0f}) {
            const Fitted f = fit(t, 0, b, 6.0f);
            const float u = f.settings[467];
            ASSERT_GT(u, 4.0f - 0.5f);
            ASSERT_LT(u, 7.0f + 0.5f);
            const Replay lowest = replay(t, f.settings, -30.0f);
            const float o = lowest.excess > b - 0.25f ? lowest.excess + 0.5f : b;
            const float essGoal = lowest.essVsVoice > -8.25f ? lowest.essVsVoice + 0.5f : -8.0f;
            EXPECT_LE(f.settings[162], o + 0.5f) << ess << " " << b;
            EXPECT_LE(f.settings[468], essGoal + 1.0f) << ess << " " << b;
            EXPECT_LT(f.settings[162], f.settings[161] - 3.0f);
            EXPECT_GT(f.settings[119], -30.0f);
            EXPECT_LE(f.settings[119], 10.0f);
            EXPECT_LE(measuredVowelP90(t, f), 2.0f + 0.1f);
            EXPECT_GT(f.settings[122], 1.0f);
            EXPECT_EQ(f.settings[122], f.settings[167]);
        }
    }
}

TEST(DeEsserFit, VowelGuardRaisesTheThreshold)
{
    // Short vowels: the release after each ess reaches into vowel frames.
    const SibilantTake t = sibilantTake(4.0, kRate, 0.4, 0.0, 12, 5);
    const Fitted f = fit(t, 0, 12.0f, 6.0f);
    EXPECT_LE(f.settings[119], 10.0f);
    EXPECT_LE(replay(t, f.settings, f.settings[119]).vowelP90, 2.0f);
    // Well below the written threshold the vowels would lose more than 2 dB.
    EXPECT_GT(replay(t, f.settings, f.settings[119] - 4.0f).vowelP90, 2.0f);
    EXPECT_LE(measuredVowelP90(t, f), 2.0f + 0.1f);
}

TEST(DeEsserFit, ATakeNeedingNoneIsLeftAlone)
{
    // Vowels alone: the threshold stays at 0 dB, far above the ess band in vowels.
    {
        SibilantTake t = sibilantTake(3.0, kRate, 0.0, 0.005);
        std::replace(t.analysis.frameClasses.begin(), t.analysis.frameClasses.end(), std::uint8_t{2}, std::uint8_t{1});
        t.analysis.sibilantFrames = 0;
        const Fitted f = fit(t, 0, 12.0f, 6.0f);
        EXPECT_EQ(f.settings[119], 0.0f);
        const std::vector<float> before = sk::frameEnergies(t.analysis, t.samples);
        const std::vector<float> after = sk::frameEnergies(t.analysis, f.output);
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR(10.0 * std::log10(after[i] / before[i]), 0.0, 0.1) << i;
    }
    // Faint esses under both targets: the threshold sits 1 dB over the esses' 97th
    // percentile, so its 4 dB knee still grazes the loudest of them; vowels keep every
    // frame within 0.1 dB.
    for (bool withSibilantFrames : {false, true}) {
        SibilantTake t = sibilantTake(3.0, kRate, 0.002, 0.005);
        if (!withSibilantFrames)
            t.analysis.sibilantFrames = 0;
        const Fitted f = fit(t, 0, 30.0f, 6.0f);
        ASSERT_LT(f.settings[161], 30.5f);
        const std::vector<float> before = sk::frameEnergies(t.analysis, t.samples);
        const std::vector<float> after = sk::frameEnergies(t.analysis, f.output);
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR(10.0 * std::log10(after[i] / before[i]), 0.0, t.analysis.frameClasses[i] == 1 ? 0.1 : 0.5)
                << i;
    }
    // Empty and silent takes: no NaN anywhere.
    for (std::size_t n : {std::size_t(0), std::size_t(48000)}) {
        SibilantTake t;
        t.samples.assign(n, 0.0f);
        t.analysis = analysisOf(n, kRate, sk::FrameClass::voiced);
        t.analysis.sibilantFrames = 5;
        const Fitted f = fit(t, 0, 12.0f, 6.0f);
        for (int k : {117, 118, 119, 121, 122, 161, 162, 467, 468})
            EXPECT_TRUE(std::isfinite(f.settings[static_cast<std::size_t>(k)])) << n << " " << k;
        EXPECT_EQ(f.settings[467], -99.0f);
        EXPECT_EQ(f.output.size(), n);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
