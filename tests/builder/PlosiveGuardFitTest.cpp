// The plosive guard's fit: frequencies from the voice's lowest pitch, the threshold
// against a plain detector written here on its own, and burst counts on takes with pops
// placed at known distances.
#include "BuilderTestSignals.h"

#include "builder/ChainBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;
using sk::ChainSettings;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 240; // 5 ms at 48 kHz

// Cookbook low-pass and band-pass (0 dB at the centre) from their textbook formulas.
struct Section {
    double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
    double run(double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};
Section lowPass(double hz, double alphaFactor)
{
    const double w = 2.0 * kPi * hz / kRate, c = std::cos(w), alpha = alphaFactor * std::sin(w), a0 = 1.0 + alpha;
    return {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}
Section bandPass(double hz)
{
    const double w = 2.0 * kPi * hz / kRate, c = std::cos(w), alpha = std::sin(w), a0 = 1.0 + alpha;
    return {alpha / a0, 0.0, -alpha / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// Per 5 ms block the largest low-band-over-mids level (dB), exact logarithms.
std::vector<float> plainBlockValues(const std::vector<float>& x, double detectorHz)
{
    Section l0 = lowPass(detectorHz, 0.9238795), l1 = lowPass(detectorHz, 0.3826834), mid = bandPass(900.0);
    const auto up = static_cast<float>(std::exp(-1999.9999 / kRate));
    const auto down = static_cast<float>(std::exp(-40.0 / kRate));
    float low = 0.0f, band = 0.0f, largest = -200.0f;
    std::vector<float> out;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto a = static_cast<float>(std::fabs(l1.run(l0.run(x[i]))));
        const auto b = static_cast<float>(std::fabs(mid.run(x[i])));
        low = (low - a) * (low < a ? up : down) + a;
        band = (band - b) * (band < b ? up : down) + b;
        largest = std::max(largest, static_cast<float>(20.0 * std::log10((low + 1e-15) / (band + 1e-7))));
        if ((i + 1) % kBlock == 0) {
            out.push_back(largest);
            largest = -200.0f;
        }
    }
    return out;
}

// A steady vowel at 900 Hz with a low hum that swells, so that the vowels' low band moves.
std::vector<float> vowel(std::size_t blocks)
{
    std::vector<float> x(blocks * kBlock);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        x[i] = static_cast<float>(0.1 * std::sin(2.0 * kPi * 900.0 * t) +
                                  0.004 * (1.0 + std::sin(2.0 * kPi * 0.7 * t)) * std::sin(2.0 * kPi * 50.0 * t));
    }
    return x;
}

// Frames of one block each (hop 240, length 480 puts a block's last sample in its own
// frame), all vowels unless marked otherwise.
sk::TakeAnalysis framesOf(std::size_t blocks)
{
    sk::TakeAnalysis a = analysisOf(blocks * kBlock, kRate, sk::FrameClass::voiced, 240, 480);
    a.frameClasses.resize(blocks);
    return a;
}

// Adds a pop (a short low thump) at a sample and marks its blocks as not vowels.
void addPop(std::vector<float>& x, sk::TakeAnalysis& a, std::size_t at, double amplitude)
{
    const std::size_t length = 192; // 4 ms
    for (std::size_t i = 0; i < length && at + i < x.size(); ++i)
        x[at + i] += static_cast<float>(amplitude * std::sin(kPi * static_cast<double>(i) / length));
    for (std::size_t b = at / kBlock; b < std::min(a.frameClasses.size(), at / kBlock + 8); ++b)
        a.frameClasses[b] = sk::classByte(sk::FrameClass::otherVoice);
}

struct Fit {
    ChainSettings settings;
    std::vector<float> plain; // the plain detector's block values
    float plainThreshold = 0.0f;
};

// Runs the fit (f0 floor 100 Hz: detector at 80 Hz) and the plain detector on a take.
Fit fitOf(const std::vector<float>& x, const sk::TakeAnalysis& a, const std::vector<float>& key = {})
{
    Fit f;
    f.settings[178] = 7.0f;
    ChainBuilder::fitPlosiveGuard(a, x, key, kRate, 100.0f, f.settings);
    f.plain = plainBlockValues(key.size() == x.size() ? key : x, 80.0);
    std::vector<float> vowels;
    for (std::size_t b = 0; b < f.plain.size(); ++b)
        if (b < a.frameClasses.size() && a.frameClasses[b] == sk::classByte(sk::FrameClass::voiced))
            vowels.push_back(f.plain[b]);
    std::sort(vowels.begin(), vowels.end());
    if (vowels.size() >= 50) {
        const float p97 = vowels[static_cast<std::size_t>(std::floor(0.97 * static_cast<double>(vowels.size() - 1)))];
        const float p995 = vowels[static_cast<std::size_t>(std::floor(0.995 * static_cast<double>(vowels.size() - 1)))];
        f.plainThreshold = std::clamp(std::max(p995 + 1.5f, p97 + 4.5f), -18.0f, 6.0f);
    }
    return f;
}

// The blocks of a lone pop above the threshold: first and last, counted from the pop's
// first block.
std::pair<std::size_t, std::size_t> loudSpan(double amplitude)
{
    std::vector<float> x = vowel(400);
    sk::TakeAnalysis a = framesOf(400);
    addPop(x, a, 200 * kBlock, amplitude);
    const Fit f = fitOf(x, a);
    std::size_t first = 0, last = 0;
    for (std::size_t b = 200; b < 260; ++b)
        if (f.plain[b] > f.plainThreshold) {
            if (first == 0)
                first = b;
            last = b;
        }
    return {first - 200, last - 200};
}

TEST(PlosiveGuardFit, FrequenciesFromTheLowestPitch)
{
    struct Case {
        float f0Floor, split, detector;
    };
    for (const Case& c : {Case{100, 250, 80}, Case{200, 300, 140}, Case{180, 270, 140}, Case{120, 250, 96},
                          Case{40, 250, 80}}) {
        ChainSettings s;
        ChainBuilder::fitPlosiveGuard(framesOf(10), vowel(10), {}, kRate, c.f0Floor, s);
        EXPECT_FLOAT_EQ(s[10], c.split) << c.f0Floor;
        EXPECT_FLOAT_EQ(s[466], c.detector) << c.f0Floor;
    }
}

TEST(PlosiveGuardFit, ThresholdMatchesAPlainDetector)
{
    const std::vector<float> x = vowel(400);
    const Fit f = fitOf(x, framesOf(400));
    EXPECT_GT(f.plainThreshold, -18.0f) << "the vowels set it, not the clamp";
    EXPECT_NEAR(f.settings[11], f.plainThreshold, 0.02);
    EXPECT_EQ(f.settings[178], 0.0f) << "a clean take has no burst";
    EXPECT_EQ(f.settings[12], 8.0f);

    // Vowels with almost nothing below the mids: the threshold is held at -18 dB.
    const Fit tone = fitOf(sine(900.0, 0.1, 400 * kBlock, kRate), framesOf(400));
    EXPECT_EQ(tone.settings[11], -18.0f);
    EXPECT_EQ(tone.plainThreshold, -18.0f);
}

TEST(PlosiveGuardFit, BurstsNeedTwelveQuietBlocksBetweenThem)
{
    const double amplitude = 0.1;
    const auto [rise, end] = loudSpan(amplitude);
    ASSERT_GT(end, rise);
    // Two pops with a given number of quiet 5 ms blocks between their loud spans.
    struct Case {
        std::size_t quiet;
        float bursts;
    };
    for (const Case& c : {Case{10, 1}, Case{11, 1}, Case{12, 2}, Case{14, 2}}) {
        // The second pop goes where the plain detector sees exactly the wanted gap.
        bool placed = false;
        for (std::size_t shift = 0; shift < 25 && !placed; ++shift) {
            std::vector<float> x = vowel(400);
            sk::TakeAnalysis a = framesOf(400);
            addPop(x, a, 100 * kBlock, amplitude);
            const std::size_t second = (100 + end + 1 + c.quiet - rise - 2) * kBlock + shift * kBlock / 5;
            addPop(x, a, second, amplitude);
            const Fit f = fitOf(x, a);
            std::size_t lastLoud = 100;
            while (f.plain[lastLoud + 1] > f.plainThreshold)
                ++lastLoud;
            while (f.plain[lastLoud] <= f.plainThreshold) // skip to the first pop's last loud block
                ++lastLoud;
            while (f.plain[lastLoud + 1] > f.plainThreshold)
                ++lastLoud;
            std::size_t quietBetween = 0;
            for (std::size_t b = lastLoud + 1; b < 300 && f.plain[b] <= f.plainThreshold; ++b)
                ++quietBetween;
            const bool onThreshold = std::any_of(f.plain.begin(), f.plain.end(), [&](float v) {
                return std::fabs(v - f.plainThreshold) < 0.05f;
            });
            if (quietBetween != c.quiet || onThreshold)
                continue;
            placed = true;
            EXPECT_NEAR(f.settings[11], f.plainThreshold, 0.02);
            EXPECT_EQ(f.settings[178], c.bursts) << c.quiet << " quiet blocks";
            EXPECT_EQ(f.settings[12], 16.0f);
        }
        EXPECT_TRUE(placed) << c.quiet;
    }
}

TEST(PlosiveGuardFit, FivePopsApartCountFive)
{
    std::vector<float> x = vowel(500);
    sk::TakeAnalysis a = framesOf(500);
    for (std::size_t p = 0; p < 5; ++p)
        addPop(x, a, (60 + 80 * p) * kBlock + 37 * p, 0.1);
    const Fit f = fitOf(x, a);
    EXPECT_EQ(f.settings[178], 5.0f);
    EXPECT_EQ(f.settings[12], 16.0f);

    // Measured on the key when it is as long as the signal; else on the signal.
    const std::vector<float> clean = vowel(500);
    const Fit keyed = fitOf(clean, a, x);
    EXPECT_EQ(keyed.settings[178], 5.0f);
    std::vector<float> shortKey(x.begin(), x.end() - 1);
    const Fit unkeyed = fitOf(clean, a, shortKey);
    EXPECT_EQ(unkeyed.settings[178], 0.0f);
    EXPECT_EQ(unkeyed.settings[12], 8.0f);
}

TEST(PlosiveGuardFit, TooFewVowelBlocksLeaveTheGuardOff)
{
    struct Case {
        std::size_t vowelBlocks;
        bool on;
    };
    for (const Case& c : {Case{49, false}, Case{50, true}}) {
        std::vector<float> x = vowel(200);
        sk::TakeAnalysis a = framesOf(200);
        std::fill(a.frameClasses.begin() + static_cast<std::ptrdiff_t>(c.vowelBlocks), a.frameClasses.end(),
                  sk::classByte(sk::FrameClass::otherVoice));
        addPop(x, a, 150 * kBlock, 0.1);
        const Fit f = fitOf(x, a);
        if (c.on) {
            EXPECT_EQ(f.settings[178], 1.0f);
            EXPECT_EQ(f.settings[12], 16.0f);
            EXPECT_LT(f.settings[11], 6.5f);
        } else {
            EXPECT_EQ(f.settings[178], 7.0f) << "the count is not claimed";
            EXPECT_EQ(f.settings[12], 0.0f);
            EXPECT_EQ(f.settings[11], 40.0f);
        }
    }
    // Nothing at all: no burst, guard off.
    ChainSettings s;
    s[178] = 7.0f;
    ChainBuilder::fitPlosiveGuard(framesOf(10), {}, {}, kRate, 100.0f, s);
    EXPECT_EQ(s[178], 0.0f);
    EXPECT_EQ(s[11], 40.0f);
    EXPECT_EQ(s[12], 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
