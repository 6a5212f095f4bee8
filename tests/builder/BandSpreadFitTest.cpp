// The band-spread fit: which curves engage, where the searches land when a target is
// out of reach, a take that needs nothing, and, judged by filters and percentiles
// written here, the spread and vowel reduction the calibrated bank leaves.
#include "SibilantTakeSignals.h"

#include "builder/ChainBuilder.h"
#include "engine/records/VocalStyle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;

// Every helper here that filters a signal designs its filters at this rate. That holds for
// plainFrameLevels, so it is only called on 48 kHz takes; the second case of the first test builds
// its own 16 kHz rate.
constexpr double kRate = 48000.0;

// A steady voice (harmonics of 220 Hz) with a 3 kHz partial that swings 30 dB at 0.5 Hz.
std::vector<float> swingingTake(double seconds, double rate)
{
    // The sample count is truncated. For example, 3 s at 16 kHz gives 48000 samples and 4 s at 48
    // kHz gives 192000.
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += 0.1 / h * std::sin(2 * kPi * 220 * h * t + 0.3 * h);
        // The exponent runs from 0 (sine at -1) to -1.5 (sine at +1). The partial's amplitude
        // therefore goes from 0.1 down to about 0.0032, which is 20 × 1.5 = 30 dB, once every 2 s.
        v += 0.1 * std::pow(10.0, -0.75 * (1 + std::sin(2 * kPi * 0.5 * t))) * std::sin(2 * kPi * 3000 * t);
        x[i] = static_cast<float>(v);
    }
    return x;
}

void setBand(float* slot, float frequency, float q)
{
    // Only frequency and Q are set; the other six fields start at zero. The tests below read
    // indices 2 and 3 as curve A's threshold and range, and 5 and 6 as curve B's threshold and
    // range.
    const float r[8] = {frequency, q, 0, 0, 0, 0, 0, 0};
    std::copy(r, r + 8, slot);
}

// Per frame the level of a band (two cookbook band-pass sections at Q), as measured here.
std::vector<double> plainFrameLevels(const std::vector<float>& x, const sk::TakeAnalysis& a, double f, double q)
{
    // s2 is a copy of s1, so both sections start with the same coefficients and state. Running
    // them in cascade gives a steeper band than one section.
    PlainSection s1 = bandPass(f, q, kRate), s2 = s1;
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = s2.run(s1.run(x[i]));
    std::vector<double> out;
    for (std::size_t fr = 0; fr < a.frameClasses.size(); ++fr) {
        double e = 0.0;
        // The window is fixed at 2048 samples every 1024, whatever hop the analysis has. It is
        // clipped at the end of the signal, so a frame starting past the end sums nothing.
        for (std::size_t i = fr * 1024; i < std::min(fr * 1024 + 2048, y.size()); ++i)
            e += double(y[i]) * y[i];
        // The 1e-30 floor keeps an empty or silent window finite: it reads 10·log10(1e-30) = -300
        // dB instead of minus infinity.
        out.push_back(10.0 * std::log10(e + 1e-30));
    }
    return out;
}

// v is taken by value so sorting leaves the caller's list in order.
double sortedAt(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    // The index is floored. For example, 100 values with p = 0.97 give index floor(0.97 × 99) =
    // 96.
    return v[static_cast<std::size_t>(p * double(v.size() - 1))];
}

TEST(BandSpreadFit, CurvesStayOffWhereTheyMust)
{
    // The low-mid profile has no sibilance blend: curve B never engages even on loud esses.
    {
        const SibilantTake t = sibilantTake(3.0, kRate, 0.6, 0.01);
        float slots[6 * 8];
        const float freqs[6] = {250, 400, 700, 1200, 3000, 7000};
        for (int b = 0; b < 6; ++b)
            setBand(slots + 8 * b, freqs[b], 2.0f);
        const float floors[6] = {-60, -60, -60, -60, -60, -60};
        // Floors of -60 and B limits of 10 would let a curve B engage. So B staying at 0 below is
        // due to the profile, while A limits of 0 and targets of 99 keep A idle.
        const float limitsB[6] = {10, 10, 10, 10, 10, 10};
        const float targets[6] = {99, 99, 99, 99, 99, 99};
        const float limitsA[6] = {0, 0, 0, 0, 0, 0};
        std::vector<float> w = t.samples;
        float vowel = -1, sibilant = -1;
        ChainBuilder::fitBandSpread(t.analysis, w, kRate, 480, slots, 6, sk::kLowBandBankProfile, targets, limitsA,
                                    floors, limitsB, vowel, sibilant, "low bank ", nullptr, nullptr);
        for (int b = 0; b < 6; ++b) {
            EXPECT_EQ(slots[8 * b + 6], 0.0f) << b;
            // An idle curve is left with range 0 and threshold 40.
            EXPECT_EQ(slots[8 * b + 5], 40.0f) << b;
        }
        // With all ranges 0 the bank passes the take bit for bit.
        EXPECT_TRUE(w == t.samples);
        // vowel and sibilant start at -1, so these checks prove the fit wrote both.
        EXPECT_EQ(vowel, 0.0f);
        EXPECT_EQ(sibilant, 0.0f);
    }
    // At 16 kHz a band at 8 kHz lies above 0.4 x rate; a band under its target keeps A off.
    {
        const double rate = 16000.0;
        const std::vector<float> x = swingingTake(3.0, rate);
        const sk::TakeAnalysis a = analysisOf(x.size(), rate, sk::FrameClass::voiced, 512, 1024);
        float slots[2 * 8];
        setBand(slots, 8000.0f, 2.0f);
        setBand(slots + 8, 3000.0f, 2.0f);
        // Band 0's 0.1 dB target is out of reach, but its 8 kHz centre is above 0.4 × 16000 = 6400
        // Hz. Band 1's 99 dB target is already met, so neither band should move.
        const float targets[2] = {0.1f, 99.0f};
        const float limitsA[2] = {6.0f, 6.0f};
        std::vector<float> w = x;
        float vowel = -1, sibilant = -1;
        // The 160 is 10 ms at 16 kHz, the same time as the 480 passed at 48 kHz elsewhere.
        ChainBuilder::fitBandSpread(a, w, rate, 160, slots, 2, sk::kLowBandBankProfile, targets, limitsA, nullptr,
                                    nullptr, vowel, sibilant, "low bank ", nullptr, nullptr);
        for (int b = 0; b < 2; ++b) {
            // Frequency and Q come back unchanged, both thresholds at 40, both ranges at 0 and 0.6
            // in fields 4 and 7.
            const float expected[8] = {b == 0 ? 8000.0f : 3000.0f, 2.0f, 40, 0, 0.6f, 40, 0, 0.6f};
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(slots[8 * b + k], expected[k]) << b << " " << k;
        }
        EXPECT_TRUE(w == x);
    }
}

TEST(BandSpreadFit, AnUnreachableTargetLeavesThresholdAAtTheVowelMedianOrAbove)
{
    const std::vector<float> x = swingingTake(4.0, kRate);
    const sk::TakeAnalysis a = analysisOf(x.size(), kRate, sk::FrameClass::voiced);
    float slot[8];
    setBand(slot, 3000.0f, 2.0f);
    const sk::BandBankTrace trace =
        sk::simulateBandDetectors(x.data(), x.size(), kRate, slot, 1, sk::kLowBandBankProfile, false);
    std::vector<float> v;
    // Every frame of this take is voiced, so every level taken here counts as a vowel level.
    for (std::uint64_t i = 0; i < trace.blockCount; i += 2)
        v.push_back(trace.levels[i]);
    std::sort(v.begin(), v.end());
    // (size - 1) / 2 picks the lower median when the count is even.
    const float median = v[(v.size() - 1) / 2];
    // A 0.1 dB spread cannot be met on a partial that swings 30 dB. The fit must spend all of the
    // 3 dB limit while keeping the threshold no lower than the vowel median.
    const float target = 0.1f, limit = 3.0f;
    std::vector<float> w = x;
    float vowel = -1, sibilant = -1;
    ChainBuilder::fitBandSpread(a, w, kRate, 480, slot, 1, sk::kLowBandBankProfile, &target, &limit, nullptr, nullptr,
                                vowel, sibilant, "low bank ", nullptr, nullptr);
    EXPECT_EQ(slot[3], limit);
    // The 1e-3 dB slack allows for float rounding between the fit's median and this one.
    EXPECT_GE(slot[2], median - 1e-3f);
    EXPECT_EQ(slot[6], 0.0f);
}

TEST(BandSpreadFit, CalibratedBankMeetsTheSpreadWithoutPressingTheVowels)
{
    const std::vector<float> x = swingingTake(4.0, kRate);
    const sk::TakeAnalysis a = analysisOf(x.size(), kRate, sk::FrameClass::voiced);
    // The measuring filter uses the Q the profile carries, so before and after are judged in the
    // same band.
    const double q = sk::kLowBandBankProfile.fitQ;
    const std::vector<double> before = plainFrameLevels(x, a, 3000.0, q);
    // The spread is the 97th percentile minus the median of frame levels. The assert makes sure
    // the take leaves room for targets of 8 to 13 dB.
    const double spreadBefore = sortedAt(before, 0.97) - sortedAt(before, 0.5);
    ASSERT_GT(spreadBefore, 14.0);
    // Whether a threshold is at the vowel bound: 0.5 dB lower would take more than
    // 0.15 dB from the median vowel block.
    const auto atVowelBound = [&](const float* fitted) {
        float probe[8];
        std::copy(fitted, fitted + 8, probe);
        const sk::BandBankTrace trace =
            sk::simulateBandDetectors(x.data(), x.size(), kRate, probe, 1, sk::kLowBandBankProfile, false);
        std::vector<float> gains, levels;
        const sk::BandTrial trial{probe, 0, &trace, &sk::kLowBandBankProfile, &a, &gains, &levels};
        return sk::medianVowelReduction(trial, fitted[2] - 0.5f) > 0.15f;
    };
    int reached = 0, bound = 0;
    for (float target : {8.0f, 11.0f, 13.0f}) {
        float slot[8];
        setBand(slot, 3000.0f, 2.0f);
        const float limit = 6.0f;
        std::vector<float> w = x;
        float vowel = -1, sibilant = -1;
        ChainBuilder::fitBandSpread(a, w, kRate, 480, slot, 1, sk::kLowBandBankProfile, &target, &limit, nullptr,
                                    nullptr, vowel, sibilant, "low bank ", nullptr, nullptr);
        ASSERT_EQ(slot[3], limit) << target;
        const std::vector<double> after = plainFrameLevels(w, a, 3000.0, q);
        const double spreadAfter = sortedAt(after, 0.97) - sortedAt(after, 0.5);
        // A 0.25 dB tolerance on the target.
        const bool met = spreadAfter <= target + 0.25;
        const bool atBound = atVowelBound(slot);
        EXPECT_TRUE(met || atBound) << target << ": " << spreadAfter << " at " << slot[2];
        reached += met ? 1 : 0;
        // A target counts as bound only when it is unmet and the threshold sits at the bound; a
        // met target counts only as reached.
        bound += !met && atBound ? 1 : 0;
        EXPECT_LT(spreadAfter, spreadBefore - 1.5) << target;
        std::vector<double> drops;
        for (std::size_t i = 0; i < before.size(); ++i)
            drops.push_back(before[i] - after[i]);
        // Every frame here is voiced, so the median drop measures what the vowels lost.
        EXPECT_LE(sortedAt(drops, 0.5), 0.25) << target;
        EXPECT_LE(vowel, 0.25f) << target;
        EXPECT_GE(vowel, 0.0f);
        EXPECT_EQ(sibilant, 0.0f); // no sibilant blocks
    }
    // 8 dB lies below what the vowel limit allows on this take; 11 and 13 are met.
    EXPECT_EQ(reached, 2);
    EXPECT_EQ(bound, 1);
}

TEST(BandSpreadFit, HighBankCurveBHoldsTheEssLevel)
{
    // Vowels long against the 60 ms gain release, so that most vowel blocks are clear
    // of the tail of an ess cut.
    const SibilantTake t = sibilantTake(6.0, kRate, 0.4, 0.003, 40, 6, 7000.0);
    ChainBuilder::HighBandsResult segments;
    ChainBuilder::measureHighBands(segments, t.analysis, t.samples, kRate);
    // At least 20 sibilant segments are required, so the fit has ess material to set curve B on.
    ASSERT_GE(segments.sibilant.size(), 20u);
    float slot[8];
    setBand(slot, 7000.0f, 2.0f);
    // limitA of 0 and a 99 dB target keep curve A off, leaving curve B free to work from its -30
    // floor up to 10 dB.
    const float target = 99.0f, limitA = 0.0f, floorB = -30.0f, limitB = 10.0f, offset = 7.0f;
    std::vector<float> w = t.samples;
    float vowel = -1, sibilant = -1;
    ChainBuilder::fitBandSpread(t.analysis, w, kRate, 480, slot, 1, sk::kHighBandBankProfile, &target, &limitA,
                                &floorB, &limitB, vowel, sibilant, "high bank", &segments, &offset);
    EXPECT_EQ(slot[3], 0.0f);
    EXPECT_EQ(slot[6], limitB);
    EXPECT_LT(slot[5], 40.0f);
    EXPECT_GT(sibilant, 0.5f);
    EXPECT_LT(vowel, 0.25f);
    // The ess frames came down in the band; the vowel frames kept their level there.
    const std::vector<double> before = plainFrameLevels(t.samples, t.analysis, 7000.0, 3.78);
    const std::vector<double> after = plainFrameLevels(w, t.analysis, 7000.0, 3.78);
    std::vector<double> essDrop, vowelDrop;
    // The first and last frames are skipped so that c[i - 1] and c[i + 1] exist. A class-1 frame
    // counts only with class-1 neighbours on both sides, which keeps it clear of ess edges.
    for (std::size_t i = 1; i + 1 < before.size(); ++i) {
        const auto& c = t.analysis.frameClasses;
        if (c[i] == 2)
            essDrop.push_back(before[i] - after[i]);
        else if (c[i - 1] == 1 && c[i] == 1 && c[i + 1] == 1)
            vowelDrop.push_back(before[i] - after[i]);
    }
    EXPECT_GT(sortedAt(essDrop, 0.5), 2.0);
    EXPECT_LT(sortedAt(vowelDrop, 0.5), 0.25);
}

TEST(BandSpreadFit, EmptyAndSilentTakes)
{
    // Empty, three samples, and 0.5 s of silence at 48 kHz.
    for (std::size_t n : {std::size_t(0), std::size_t(3), std::size_t(24000)}) {
        std::vector<float> w(n, 0.0f);
        const sk::TakeAnalysis a = analysisOf(n, kRate, sk::FrameClass::voiced);
        float slots[8 * 8];
        for (int b = 0; b < 8; ++b)
            setBand(slots + 8 * b, 1000.0f + 1000.0f * b, 2.0f);
        const auto& row = sk::kStyleBankTargets[0];
        float vowel = -1, sibilant = -1;
        // The row's pointers step by 8 and there are 8 bands, so each argument reads one value per
        // band.
        ChainBuilder::fitBandSpread(a, w, kRate, 480, slots, 8, sk::kHighBandBankProfile, row.data() + 13,
                                    row.data() + 21, row.data() + 29, row.data() + 37, vowel, sibilant, "high bank",
                                    nullptr, row.data() + 45);
        // Even with nothing to fit, the take keeps its length and both outputs are written as 0.
        EXPECT_EQ(w.size(), n);
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(slots[8 * b + 3], 0.0f);
            EXPECT_EQ(slots[8 * b + 6], 0.0f);
        }
        EXPECT_EQ(vowel, 0.0f);
        EXPECT_EQ(sibilant, 0.0f);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
