// The spectral map of a take: which hops count as vowels, pause noise and breaths,
// the pause-noise levels and flatness figures against white-noise theory, and the
// resonance map of a vowel with and without a bell boost.
#include "builder/ChainBuilder.h"
#include "dsp/BiquadSection.h"
#include "tests/builder/BuilderTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using buildertest::kPi;

constexpr double kRate = 48000.0;
constexpr int kN = 2048; // transform size at 48 kHz
constexpr int kHop = 512;

// A take built from stretches; the analysis has one frame per transform hop (hop 512,
// length 2048), so that hop n is tied to frame n.
struct Take {
    std::vector<float> x;
    sk::TakeAnalysis analysis;
    Take()
    {
        analysis.valid = true;
        analysis.sampleRate = kRate;
        analysis.hop = kHop;
        analysis.frameLength = kN;
        analysis.voiceLevel = -22.0f;
    }
    // Appends whole hops of a signal and their frame class.
    void add(const std::vector<float>& part, sk::FrameClass c)
    {
        x.insert(x.end(), part.begin(), part.end());
        while (analysis.frameClasses.size() * kHop < x.size())
            analysis.frameClasses.push_back(sk::classByte(c));
    }
    sk::SpectralMapStats map(sk::ChainSettings& s) const
    {
        sk::SpectralMapStats out;
        sk::ChainBuilder::mapResonances(out, x.data(), x.size(), kRate, analysis, s);
        return out;
    }
};

std::size_t hops(int n) { return static_cast<std::size_t>(n) * kHop; }

// A steady sung vowel: harmonics of f0 up to 8 kHz falling 3 dB per octave, at about
// -20 dBFS, with a slow vibrato.
std::vector<float> vowel(std::size_t n, double f0 = 160.0, unsigned phaseSeed = 0)
{
    std::vector<float> x(n);
    const int harmonics = static_cast<int>(8000.0 / f0);
    double phase = 0.3 * phaseSeed;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2.0 * kPi * f0 * (1.0 + 0.004 * std::sin(2.0 * kPi * 5.0 * t)) / kRate;
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin(h * phase + 0.7 * h * h) / std::sqrt(static_cast<double>(h));
        x[i] = static_cast<float>(0.03 * v);
    }
    return x;
}

std::vector<float> whiteNoise(std::size_t n, double sigma2, unsigned seed)
{
    return buildertest::noise(n, std::sqrt(sigma2), seed);
}

sk::ChainSettings marked()
{
    sk::ChainSettings s;
    for (std::size_t i = 478; i <= 676; ++i)
        s[i] = 5.0f;
    s[473] = 160.0f;
    return s;
}

TEST(SpectralMap, ShortTakesAndEmptyAnalysesLeaveTheSettingsAlone)
{
    // Eight hops need N + 7 N/4 samples.
    constexpr std::size_t kEightHops = kN + 7 * kN / 4;
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kEightHops - 1, kEightHops}) {
        Take t;
        t.add(vowel(n), sk::FrameClass::voiced);
        sk::ChainSettings s = marked();
        const sk::SpectralMapStats out = t.map(s);
        const bool written = n == kEightHops;
        EXPECT_EQ(s[478] != 5.0f, written) << n;
        EXPECT_EQ(s[489] != 5.0f, written) << n;
        EXPECT_EQ(s[676] != 5.0f, written) << n;
        if (!written) {
            EXPECT_EQ(out.quietDb, -120.0f);
            EXPECT_EQ(out.vowelLevelDb, -120.0f);
            EXPECT_EQ(out.vowelFrames, 0);
        }
    }
    Take t;
    t.add(vowel(hops(40)), sk::FrameClass::voiced);
    t.analysis.frameClasses.clear();
    sk::ChainSettings s = marked();
    t.map(s);
    EXPECT_EQ(s[478], 5.0f);
}

TEST(SpectralMap, WhichHopsAreVowelsPausesAndBreaths)
{
    {
        // Vowels throughout: no pause noise, the first and last hops are no vowels.
        Take t;
        t.add(vowel(hops(60)), sk::FrameClass::voiced);
        sk::ChainSettings s = marked();
        const auto out = t.map(s);
        EXPECT_EQ(out.pauseFrames, 0);
        for (std::size_t k = 489; k <= 540; ++k)
            ASSERT_EQ(s[k], -200.0f) << k;
        EXPECT_EQ(s[482], 0.0f);
        // 57 hops over 60 frames: hop 0 is tied to frame 0, which has no predecessor;
        // hop 56's frame has a successor, so hops 1..56 are vowels.
        EXPECT_EQ(out.vowelFrames, 56);
        EXPECT_EQ(s[478], 1.0f);
        double harmonicSum = 0.0;
        for (int h = 1; h <= 50; ++h)
            harmonicSum += 1.0 / h;
        EXPECT_NEAR(out.vowelLevelDb, 10.0 * std::log10(0.03 * 0.03 * 0.5 * harmonicSum), 0.5);
    }
    {
        // Frames 10..26 voiced (17 frames) give vowel hops 11..25: fewer than 20.
        Take t;
        t.add(whiteNoise(hops(10), 1e-8, 1), sk::FrameClass::silence);
        t.add(vowel(hops(17)), sk::FrameClass::voiced);
        t.add(whiteNoise(hops(20), 1e-8, 2), sk::FrameClass::silence);
        sk::ChainSettings s = marked();
        const auto out = t.map(s);
        EXPECT_EQ(out.vowelFrames, 15);
        EXPECT_EQ(s[478], 0.0f);
        EXPECT_EQ(s[488], 0.22f);
    }
    {
        // Two frames only: every hop is tied to a frame that lacks a neighbour.
        Take t;
        t.add(vowel(hops(30)), sk::FrameClass::voiced);
        t.analysis.frameClasses.assign(2, sk::classByte(sk::FrameClass::voiced));
        t.analysis.frameLength = 16 * kN;
        sk::ChainSettings s = marked();
        EXPECT_EQ(t.map(s).vowelFrames, 0);
    }
    {
        // No vowel at all: the map is 0 and its threshold 1.
        Take t;
        t.add(whiteNoise(hops(40), 1e-6, 3), sk::FrameClass::silence);
        sk::ChainSettings s = marked();
        const auto out = t.map(s);
        for (std::size_t k = 541; k <= 592; ++k)
            ASSERT_EQ(s[k], 0.0f) << k;
        EXPECT_EQ(s[479], 1.0f);
        EXPECT_EQ(out.mapMaxDb, 0.0f);
        EXPECT_EQ(out.mapMaxHz, 0.0f);
    }
    {
        // Quiet frames within 12 dB of the vowels: no hop is pause noise.
        Take t;
        for (int r = 0; r < 4; ++r) {
            t.add(vowel(hops(20)), sk::FrameClass::voiced);
            t.add(whiteNoise(hops(20), std::pow(10.0, -3.0), 4 + r), sk::FrameClass::silence);
        }
        sk::ChainSettings s = marked();
        const auto out = t.map(s);
        ASSERT_GT(out.vowelLevelDb, -30.0f);
        EXPECT_GE(out.quietDb, out.vowelLevelDb - 12.0f);
        EXPECT_EQ(out.pauseFrames, 0);
        EXPECT_EQ(s[510], -200.0f);
    }
}

TEST(SpectralMap, PauseNoiseLevelsAndBreathFlatnessMatchWhiteNoiseTheory)
{
    const double sigma2 = 1e-8; // -80 dBFS pauses
    Take t;
    for (int r = 0; r < 16; ++r) {
        t.add(vowel(hops(24), 160.0, static_cast<unsigned>(r)), sk::FrameClass::voiced);
        t.add(whiteNoise(hops(64), sigma2, 10 + static_cast<unsigned>(r)), sk::FrameClass::silence);
        t.add(whiteNoise(hops(12), 1e-5, 30 + static_cast<unsigned>(r)), sk::FrameClass::breath);
    }
    sk::ChainSettings s = marked();
    const auto out = t.map(s);
    EXPECT_GT(out.pauseFrames, 900);
    EXPECT_GT(out.breathFrames, 100);
    EXPECT_GT(out.vowelFrames, 250);
    // Per bin a white noise of variance sigma^2 gives sigma^2 times the window energy.
    for (std::size_t k = 20; k < 52; ++k)
        EXPECT_NEAR(s[489 + k], 10.0 * std::log10(sigma2), 0.3) << "band " << k;
    // Bin powers of white noise are exponential: the geometric over the arithmetic
    // mean is e^-gamma.
    EXPECT_NEAR(out.breathFlatnessP50, std::exp(-0.5772157), 0.02);
    EXPECT_LE(out.breathFlatnessP10, out.breathFlatnessP50);
    // Steady white noise: the level of a bin spreads over time by the deviation of
    // 10 log10 of an exponential variable, 5.57 dB.
    EXPECT_NEAR(out.pauseNoiseSpreadDb, 10.0 / std::log(10.0) * kPi / std::sqrt(6.0), 0.4);
    EXPECT_GT(out.pauseNoiseUnderVowelsDb, 9.0f);
    EXPECT_EQ(s[482], 1.0f);
    EXPECT_NEAR(out.quietDb, 10.0 * std::log10(sigma2), 1.0);
    // The split between vowels and breaths: the larger of their mid-point and 1.15 x
    // the vowels' 98th percentile, held in 0.16..0.5.
    const float m = std::max(0.5f * (out.vowelFlatnessP98 + out.breathFlatnessP10), 1.15f * out.vowelFlatnessP98);
    EXPECT_FLOAT_EQ(s[488], std::clamp(m, 0.16f, 0.5f));
    EXPECT_GE(s[488], 0.16f);
    EXPECT_LE(s[488], 0.5f);
}

TEST(SpectralMap, ABellBoostShowsInTheResonanceMap)
{
    Take plain;
    Take boosted;
    sk::BiquadSection bell;
    bell.coeffs = sk::designBiquad(sk::kBiquadPeak, kRate, 1250.0, 2.0, 12.0);
    for (int r = 0; r < 6; ++r) {
        std::vector<float> v = vowel(hops(30), 150.0 + 10.0 * r, static_cast<unsigned>(r));
        plain.add(v, sk::FrameClass::voiced);
        bell.process(v.data(), v.size());
        boosted.add(v, sk::FrameClass::voiced);
    }
    sk::ChainSettings s = marked();
    const auto flat = plain.map(s);
    EXPECT_LT(flat.mapMaxDb, 1.5f);
    const auto peak = boosted.map(s);
    EXPECT_GT(peak.mapMaxDb, flat.mapMaxDb);
    EXPECT_LE(std::fabs(6.0 * std::log2(peak.mapMaxHz / 1250.0)), 1.0) << peak.mapMaxHz;
    EXPECT_EQ(s[478], 1.0f);
    EXPECT_GE(s[479], 1.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
