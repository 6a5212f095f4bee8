// The scorecard: tone measures on analyses whose curve is a known tilt off the target
// (worked by hand), the noise floor on frames of set levels, the onset thump against a
// separately written filter path and a hand estimate, and the whole card on a synthetic
// take scored as is, at twice its level and through a fresh analysis.
#include "SibilantTakeSignals.h"
#include "tests/dsp/SyntheticTake.h"

#include "builder/Scorecard.h"
#include "dsp/FrameClass.h"
#include "dsp/TakeAnalyser.h"
#include "engine/records/ThirdOctaveCurve.h"
#include "engine/records/VocalStyle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::FrameClass;

constexpr double kRate = 48000.0;

void expectStartValues(const sk::Scorecard& c)
{
    EXPECT_EQ(c.tone, 0.0f);
    EXPECT_EQ(c.mud, 0.0f);
    EXPECT_EQ(c.pres, 0.0f);
    EXPECT_EQ(c.ess, -99.0f);
    EXPECT_EQ(c.ring, 0.0f);
    EXPECT_EQ(c.spread, 0.0f);
    EXPECT_EQ(c.floor, 0.0f);
    EXPECT_EQ(c.pop, -99.0f);
    EXPECT_EQ(c.loud, -99.0f);
}

// Silence, vowels, a breath, silence, an ess and vowels, twice over: about 8.5 s.
const synthetic::Take& syntheticTake()
{
    static const synthetic::Take t = synthetic::mixedTake(kRate, 3u, 2);
    return t;
}

const sk::TakeAnalysis& syntheticAnalysis()
{
    static const sk::TakeAnalysis a =
        sk::analyseTake(syntheticTake().samples.data(), syntheticTake().samples.size(), kRate, nullptr);
    return a;
}

TEST(Scorecard, ShortTakesAndInvalidAnalysesKeepTheStartValues)
{
    const std::vector<float>& x = syntheticTake().samples;
    const sk::TakeAnalysis& a = syntheticAnalysis();
    ASSERT_TRUE(a.valid);
    sk::Scorecard c;
    c.tone = 5.0f; // every field is written, whatever the card held
    sk::measureScorecard(c, a, x.data(), 95520, kRate, 1, nullptr, 1); // 1.99 s
    expectStartValues(c);
    sk::measureScorecard(c, a, x.data(), 95520, kRate, 1, nullptr, 0);
    expectStartValues(c);
    sk::measureScorecard(c, a, x.data(), 96000, kRate, 1, nullptr, 1); // 2 s
    EXPECT_NE(c.loud, -99.0f);

    sk::TakeAnalysis invalid = a;
    invalid.valid = false;
    sk::measureScorecard(c, invalid, x.data(), x.size(), kRate, 1, nullptr, 1);
    expectStartValues(c);
    // Analysed afresh on an input whose frames hold too few vowels, the signal gives no
    // valid analysis either.
    sk::TakeAnalysis fewVowels = invalid;
    std::replace(fewVowels.frameClasses.begin(), fewVowels.frameClasses.end(), sk::classByte(FrameClass::voiced),
                 sk::classByte(FrameClass::otherVoice));
    sk::measureScorecard(c, fewVowels, x.data(), x.size(), kRate, 1, nullptr, 0);
    expectStartValues(c);
    sk::measureScorecard(c, a, nullptr, x.size(), kRate, 1, nullptr, 1);
    expectStartValues(c);
}

// A valid analysis on the semitone grid 50 x 2^(k/12) Hz whose curve is the target plus
// 0.25 dB per grid step (3 dB per octave) plus 7 dB, with f0 200 Hz and top 12 kHz.
// Worked by hand: the anchor (grid points 500..2000 Hz, k = 40..63) removes the offset
// and the tilt's mean there, so d_k = 0.25 (k - 51.5). Over the range (max(1.15 x 200,
// 150) = 230 Hz .. 10 kHz: k = 27..91) tone = 0.25 sqrt(mean (k - 51.5)^2) = 0.25 x
// sqrt(408.25) = 5.0513; mud (250..500 Hz, k = 28..39) = 0.25 x (33.5 - 51.5) = -4.5;
// pres (2..5 kHz, k = 64..79) = 0.25 x (71.5 - 51.5) = 5.0.
sk::TakeAnalysis tiltedAnalysis(const float target[24], bool asSpectrum = false)
{
    sk::TakeAnalysis a;
    a.valid = true;
    a.sampleRate = kRate;
    a.f0Median = 200.0f;
    a.topHz = 12000.0f;
    std::vector<float> curve;
    for (int k = 0; k < 115; ++k) {
        const auto f = static_cast<float>(50.0 * std::pow(2.0, k / 12.0));
        a.gridHz.push_back(f);
        curve.push_back(sk::thirdOctaveCurveAt(target, f) + 0.25f * static_cast<float>(k) + 7.0f);
    }
    (asSpectrum ? a.spectrumDb : a.toneDb) = curve;
    a.hop = 2048;
    a.frameLength = 4096;
    a.frameClasses.assign(60, sk::classByte(FrameClass::voiced));
    return a;
}

TEST(Scorecard, ToneMeasuresOfAKnownTilt)
{
    const std::vector<float> x = buildertest::voicedTake(2.5, kRate);
    const float* pop = sk::kVocalStyles[1].toneCurve;
    struct Case {
        std::string name;
        const float* curve;   // what the analysis's curve is built on
        int style;
        float referenceFlag;  // < 0: no reference
        bool asSpectrum;
        float tone, mud, pres;
    };
    // A reference whose curve already holds the tilt leaves no distance at all.
    float tiltedPop[24];
    const float centres[24] = {100,  125,  160,  200,  250,  315,  400,   500,   630,   800,   1000,  1250,
                               1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
    for (int i = 0; i < 24; ++i)
        tiltedPop[i] = pop[i] + 3.0f * std::log2(centres[i] / 50.0f);
    const std::vector<Case> cases = {
        {"style curve", pop, 1, -1.0f, false, 5.0513f, -4.5f, 5.0f},
        {"a reference flag of 0.5 means no reference", pop, 1, 0.5f, false, 5.0513f, -4.5f, 5.0f},
        {"spectrum curve when there is no tone curve", pop, 1, -1.0f, true, 5.0513f, -4.5f, 5.0f},
        {"style 7 is the last row", sk::kVocalStyles[4].toneCurve, 7, -1.0f, false, 5.0513f, -4.5f, 5.0f},
        {"style -1 is the first row", sk::kVocalStyles[0].toneCurve, -1, -1.0f, false, 5.0513f, -4.5f, 5.0f},
        {"a captured reference replaces the style", pop, 1, 1.0f, false, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sk::TakeAnalysis a = tiltedAnalysis(c.curve, c.asSpectrum);
        sk::ReferenceProfile reference;
        reference[0] = c.referenceFlag;
        std::copy(tiltedPop, tiltedPop + 24, reference.values.begin() + 1);
        sk::Scorecard card;
        sk::measureScorecard(card, a, x.data(), x.size(), kRate, c.style, c.referenceFlag < 0.0f ? nullptr : &reference,
                             1);
        EXPECT_NEAR(card.tone, c.tone, 2e-3);
        EXPECT_NEAR(card.mud, c.mud, 1e-3);
        EXPECT_NEAR(card.pres, c.pres, 1e-3);
    }
    // The wrong row is told apart: style 4's curve scored against row 0.
    sk::Scorecard card;
    sk::measureScorecard(card, tiltedAnalysis(sk::kVocalStyles[4].toneCurve), x.data(), x.size(), kRate, 0, nullptr, 1);
    EXPECT_GT(std::fabs(card.tone - 5.0513f), 0.05f);
}

TEST(Scorecard, RingIsTheMostProminentResonanceUnder6kHz)
{
    const std::vector<float> x = buildertest::voicedTake(2.5, kRate);
    struct Case {
        std::vector<sk::Resonance> resonances;
        float ring;
    };
    const std::vector<Case> cases = {
        {{}, 0.0f},
        {{{3000.0f, 3.0f, 4.0f, 4.0f}, {5999.0f, 3.0f, 4.0f, 6.0f}, {7000.0f, 3.0f, 4.0f, 9.0f}}, 6.0f},
        {{{6000.0f, 3.0f, 4.0f, 9.0f}}, 0.0f},
        {{{800.0f, 3.0f, 4.0f, 2.5f}, {1200.0f, 3.0f, 4.0f, 1.5f}}, 2.5f},
    };
    for (const Case& c : cases) {
        sk::TakeAnalysis a = tiltedAnalysis(sk::kVocalStyles[1].toneCurve);
        a.resonances = c.resonances;
        sk::Scorecard card;
        sk::measureScorecard(card, a, x.data(), x.size(), kRate, 1, nullptr, 1);
        EXPECT_EQ(card.ring, c.ring) << c.resonances.size();
    }
}

TEST(Scorecard, FloorOfVoicedOverSilentFrames)
{
    // 40 frames of 50 ms (length = hop), each a constant: voiced 0.1 (energy 24), silent
    // 0.001 (energy 0.0024), the rest other voice. Voiced over silent: 40 dB.
    struct Case {
        std::string name;
        int voiced, silent;
        bool zeroSilentFrame;
        float floor;
    };
    const std::vector<Case> cases = {
        {"twenty voiced and five silent", 20, 5, false, 40.0f},
        {"nineteen voiced", 19, 5, false, 0.0f},
        {"four silent", 20, 4, false, 0.0f},
        {"a silent frame without energy does not count", 20, 5, true, 0.0f},
        {"more of each", 30, 10, false, 40.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sk::TakeAnalysis a;
        a.valid = true;
        a.sampleRate = kRate;
        a.hop = a.frameLength = 2400;
        std::vector<float> x(40 * 2400);
        for (int f = 0; f < 40; ++f) {
            FrameClass k = f < c.voiced ? FrameClass::voiced : (f < c.voiced + c.silent ? FrameClass::silence
                                                                                       : FrameClass::otherVoice);
            float v = k == FrameClass::voiced ? 0.1f : (k == FrameClass::silence ? 0.001f : 0.05f);
            if (c.zeroSilentFrame && f == c.voiced)
                v = 0.0f;
            a.frameClasses.push_back(sk::classByte(k));
            std::fill(x.begin() + f * 2400, x.begin() + (f + 1) * 2400, (f % 2 != 0 ? -v : v));
        }
        sk::Scorecard card;
        sk::measureScorecard(card, a, x.data(), x.size(), kRate, 1, nullptr, 1);
        EXPECT_NEAR(card.floor, c.floor, 1e-3);
    }
}

// ---- Onset thump ----------------------------------------------------------------------

// The thump measure written out plainly: direct-form sections from the textbook, the
// block walk and the onset rule.
float plainThump(const std::vector<float>& x, double rate, double f0)
{
    const int v = std::max(static_cast<int>(std::lround(0.01 * rate)), 8);
    const std::size_t blocks = x.size() / static_cast<std::size_t>(v);
    if (blocks < 51)
        return -99.0f;
    auto path = [rate](double lo, double hi) {
        return std::vector<buildertest::PlainSection>{
            buildertest::highOrLowPass(true, lo, rate), buildertest::highOrLowPass(true, lo, rate),
            buildertest::highOrLowPass(false, hi, rate), buildertest::highOrLowPass(false, hi, rate)};
    };
    std::vector<buildertest::PlainSection> paths[3] = {path(50.0, std::clamp(0.8 * f0, 120.0, 180.0)),
                                                       path(300.0, 3000.0), path(20.0, std::min(0.45 * rate, 20000.0))};
    std::vector<double> e[3];
    for (auto& v3 : e)
        v3.assign(blocks, 0.0);
    for (std::size_t i = 0; i < blocks * static_cast<std::size_t>(v); ++i)
        for (int p = 0; p < 3; ++p) {
            float y = x[i];
            for (auto& s : paths[p])
                y = s.run(y);
            e[p][i / static_cast<std::size_t>(v)] += static_cast<double>(y) * y;
        }
    std::vector<double> level(blocks), ratio(blocks);
    for (std::size_t j = 0; j < blocks; ++j) {
        level[j] = 10.0 * std::log10(std::max(e[2][j] / v, 1e-30));
        ratio[j] = 10.0 * std::log10(e[0][j] + 1e-20) - 10.0 * std::log10(e[1][j] + 1e-20);
    }
    std::vector<double> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double t = sorted[static_cast<std::size_t>(0.95 * static_cast<double>(blocks - 1))] - 32.0;
    std::vector<double> onsets;
    for (std::size_t j = 2; j < blocks; ++j)
        if (level[j] >= t && level[j - 1] < t && level[j - 2] < t)
            onsets.push_back(std::max(ratio[j], j + 1 < blocks ? ratio[j + 1] : -99.0));
    if (onsets.size() < 5)
        return -99.0f;
    std::sort(onsets.begin(), onsets.end());
    return static_cast<float>(onsets[static_cast<std::size_t>(0.9 * static_cast<double>(onsets.size() - 1))]);
}

// Silence with two-block bursts of a 100 Hz and a 1 kHz sine starting at the given blocks
// of 480 samples; low gives each burst's 100 Hz amplitude against the 1 kHz one.
std::vector<float> bursts(std::size_t samples, const std::vector<int>& starts, const std::vector<double>& low)
{
    std::vector<float> x(samples, 0.0f);
    for (std::size_t b = 0; b < starts.size(); ++b)
        for (std::size_t i = static_cast<std::size_t>(starts[b]) * 480;
             i < std::min(samples, static_cast<std::size_t>(starts[b] + 2) * 480); ++i) {
            const double t = static_cast<double>(i) / kRate;
            x[i] = static_cast<float>(0.1 * low[b] * std::sin(2.0 * buildertest::kPi * 100.0 * t) +
                                      0.1 * std::sin(2.0 * buildertest::kPi * 1000.0 * t));
        }
    return x;
}

TEST(OnsetThump, BlocksOnsetsAndTheLastBlock)
{
    const std::vector<int> five = {3, 13, 23, 33, 43};
    const std::vector<double> equal(5, 1.0);
    // By hand, for a steady burst with equal amplitudes: the low band passes 100 Hz at
    // (16/17)^2 x (1 / (1 + (100/144)^4))^2 in power (-2.35 dB), the mid band 1 kHz at
    // -0.18 dB; the ratio is about -2.17 dB. The second block of a burst, which gives the
    // onset's value, still carries the low band's start-up (about half a dB).
    const std::vector<float> x = bursts(24480, five, equal);
    const float pop = sk::measureOnsetThump(x.data(), x.size(), kRate, 180.0f);
    EXPECT_NEAR(pop, -2.17f, 0.6f);
    EXPECT_NEAR(pop, plainThump(x, kRate, 180.0), 0.01);
    // 51 whole blocks are needed; a last partial block is ignored.
    EXPECT_EQ(sk::measureOnsetThump(x.data(), 24479, kRate, 180.0f), -99.0f);
    const std::vector<float> longer = bursts(24480 + 479, five, equal);
    EXPECT_EQ(sk::measureOnsetThump(longer.data(), longer.size(), kRate, 180.0f), pop);
    // Four onsets are too few.
    const std::vector<float> four = bursts(24480, {3, 13, 23, 33}, equal);
    EXPECT_EQ(sk::measureOnsetThump(four.data(), four.size(), kRate, 180.0f), -99.0f);

    // An onset in the last block has only its own block, where the low band is still
    // rising: about 20 log10(a) - 8.4 dB for a burst whose 100 Hz line is a times the
    // 1 kHz one, against about 20 log10(a) - 1.7 dB once its second block counts. The
    // other bursts (a = 0.25, 0.5, 1, 8) give about -13.5, -7.7, -1.7 and +16.3; the
    // last one (a = 4) about +3.6 on its own block (+10.3 with a second), so the 90th
    // percentile of the five, the fourth, is the last block's own value.
    const std::vector<float> last = bursts(24480, {3, 13, 23, 33, 50}, {0.25, 0.5, 1.0, 8.0, 4.0});
    const float lastPop = sk::measureOnsetThump(last.data(), last.size(), kRate, 180.0f);
    EXPECT_NEAR(lastPop, plainThump(last, kRate, 180.0), 0.01);
    EXPECT_NEAR(lastPop, 3.6f, 1.0f);

    // A low band fitted to a deeper voice: clamp(0.8 x 100, 120, 180) = 120 Hz cuts the
    // 100 Hz line harder than 144 Hz does.
    EXPECT_LT(sk::measureOnsetThump(x.data(), x.size(), kRate, 100.0f), pop - 1.0f);
    EXPECT_NEAR(sk::measureOnsetThump(x.data(), x.size(), kRate, 100.0f), plainThump(x, kRate, 100.0), 0.01);
}

// ---- The whole card on a sung take ---------------------------------------------------

TEST(Scorecard, TwiceTheLevelAndAFreshAnalysisScoreTheSame)
{
    const std::vector<float>& x = syntheticTake().samples;
    const sk::TakeAnalysis& a = syntheticAnalysis();
    ASSERT_TRUE(a.valid);
    sk::Scorecard input, fresh, doubled;
    sk::measureScorecard(input, a, x.data(), x.size(), kRate, 1, nullptr, 1);
    sk::measureScorecard(fresh, a, x.data(), x.size(), kRate, 1, nullptr, 0);
    std::vector<float> twice = x;
    for (float& v : twice)
        v *= 2.0f;
    sk::measureScorecard(doubled, a, twice.data(), twice.size(), kRate, 1, nullptr, 0);

    // Every measure was taken on this take.
    EXPECT_GT(input.ess, -60.0f);
    EXPECT_GT(input.pop, -90.0f);
    EXPECT_GT(input.floor, 40.0f);
    EXPECT_GT(input.tone, 0.0f);
    EXPECT_NE(input.spread, 0.0f);
    EXPECT_NEAR(input.loud, -20.0f, 4.0f);

    const float sk::Scorecard::*fields[] = {&sk::Scorecard::tone, &sk::Scorecard::mud,    &sk::Scorecard::pres,
                                            &sk::Scorecard::ess,  &sk::Scorecard::ring,   &sk::Scorecard::spread,
                                            &sk::Scorecard::floor, &sk::Scorecard::pop,   &sk::Scorecard::loud};
    const char* names[] = {"tone", "mud", "pres", "ess", "ring", "spread", "floor", "pop", "loud"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_NEAR(fresh.*fields[i], input.*fields[i], 0.05);
        const float shift = i == 8 ? 6.0206f : 0.0f;
        EXPECT_NEAR(doubled.*fields[i], input.*fields[i] + shift, 0.05);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
