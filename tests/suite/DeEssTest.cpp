// The De-ess: on a harmonic vowel with noise bursts of sibilance it leaves the vowel
// stretches alone and cuts the bursts; split band keeps a low tone while wide band
// lowers it with the bursts; listen outputs exactly what is removed and silence where
// nothing is; the reduction law worked by hand at the knee and at the range; and the
// learned frequency follows where the bursts sit.
#include "suite/DeEss.h"

#include "dsp/BiquadDesigner.h"
#include "tests/suite/SuiteSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::DeEss;
using sk::suite::ParamValues;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;
constexpr double kFirstBurst = 1.0;  // s
constexpr double kBurstEvery = 0.5;  // s
constexpr double kBurstLength = 0.15; // s

struct Rows {
    bool automatic = false;
    bool autoFrequency = true;
    float threshold = -8.0f;
    float range = 10.0f;
    float ratio = 5.0f;
    bool wide = false;
    bool listen = false;
};

ParamValues deEssRows(const Rows& r)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kDeOn] = 1.0f;
    v[row::kDeAuto] = r.automatic ? 1.0f : 0.0f;
    v[row::kDeAfreq] = r.autoFrequency ? 1.0f : 0.0f;
    v[row::kDeThr] = r.threshold;
    v[row::kDeRange] = r.range;
    v[row::kDeRatio] = r.ratio;
    v[row::kDeMode] = r.wide ? 1.0f : 0.0f;
    v[row::kDeListen] = r.listen ? 1.0f : 0.0f;
    return v;
}

// A 200 Hz vowel (20 harmonics falling 1/h^1.5, so 400 Hz is its second) with bursts of
// band-limited noise (a sum of 200 sines between loHz and hiHz) every half second.
std::vector<float> vowelWithBursts(double seconds, double loHz, double hiHz, double burstRms = 0.2)
{
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    // One period of the vowel (240 samples at 48 kHz) and one burst, both tiled.
    std::vector<double> vowel(240);
    for (std::size_t i = 0; i < vowel.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        for (int h = 1; h <= 20; ++h)
            vowel[i] += 0.15 * std::sin(2.0 * std::numbers::pi * 200.0 * h * t) / std::pow(h, 1.5);
    }
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto burstFrames = static_cast<std::size_t>(kBurstLength * kRate);
    std::vector<double> burst(burstFrames, 0.0);
    const double noiseScale = burstRms * std::sqrt(2.0 / 200.0);
    for (int k = 0; k < 200; ++k) {
        const double hz = loHz + (hiHz - loHz) * unit(random);
        const double phase = 2.0 * std::numbers::pi * unit(random);
        for (std::size_t i = 0; i < burstFrames; ++i)
            burst[i] += noiseScale * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate + phase);
    }
    for (std::size_t i = 0; i < burstFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        burst[i] *= std::min({1.0, t / 0.005, (kBurstLength - t) / 0.005});
    }
    const auto first = static_cast<std::size_t>(kFirstBurst * kRate);
    const auto every = static_cast<std::size_t>(kBurstEvery * kRate);
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double v = vowel[i % vowel.size()];
        if (i >= first && (i - first) % every < burstFrames)
            v += burst[(i - first) % every];
        x[i] = static_cast<float>(v);
    }
    return x;
}

struct Window {
    std::size_t from, to;
};

// The bursts' steady parts and the vowel stretches well after each burst's release.
std::vector<Window> bursts(double seconds)
{
    std::vector<Window> w;
    for (double t = kFirstBurst; t + kBurstLength <= seconds; t += kBurstEvery)
        w.push_back({static_cast<std::size_t>((t + 0.02) * kRate), static_cast<std::size_t>((t + kBurstLength) * kRate)});
    return w;
}

std::vector<Window> vowelStretches(double seconds)
{
    std::vector<Window> w = {{static_cast<std::size_t>(0.1 * kRate), static_cast<std::size_t>(kFirstBurst * kRate)}};
    for (double t = kFirstBurst; t + kBurstEvery <= seconds; t += kBurstEvery)
        w.push_back({static_cast<std::size_t>((t + kBurstLength + 0.25) * kRate),
                     static_cast<std::size_t>((t + kBurstEvery) * kRate)});
    return w;
}

std::vector<float> render(const std::vector<float>& in, const Rows& r, DeEss* keep = nullptr)
{
    auto d = std::make_unique<DeEss>();
    d->prepare(kRate, sk::suite::defaultValues());
    d->apply(deEssRows(r), true);
    std::vector<float> left = in, right = in;
    for (std::size_t at = 0; at < left.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, left.size() - at));
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        d->process(b, n);
    }
    if (keep != nullptr)
        *keep = *d;
    return left;
}

constexpr double kSeconds = 3.0;

// Split band: the vowel stretches pass within 0.1 dB, the bursts' 6-9 kHz band drops by
// at least 3 dB, and the 400 Hz partial keeps its level through the bursts. Wide band
// cuts the bursts too but takes the 400 Hz partial down with them.
TEST(DeEssBursts, VowelStaysBurstsAreCutSplitKeepsTheLowTone)
{
    const std::vector<float> in = vowelWithBursts(kSeconds, 6000.0, 9000.0);
    for (bool wide : {false, true}) {
        Rows r;
        r.wide = wide;
        const std::vector<float> out = render(in, r);
        const char* mode = wide ? "wide" : "split";
        for (const Window& w : vowelStretches(kSeconds))
            EXPECT_LT(std::fabs(sk::test::energyChangeDb(in, out, w.from, w.to)), 0.1) << mode << " vowel at " << w.from;
        for (const Window& w : bursts(kSeconds)) {
            EXPECT_LE(sk::test::bandChangeDb(in, out, 6000.0, 9000.0, kRate, w.from, w.to), -3.0)
                << mode << " burst at " << w.from;
            const double low = 20.0 * std::log10(std::abs(sk::test::toneAmplitude(out, 400.0, kRate, w.from, w.to)) /
                                                  std::abs(sk::test::toneAmplitude(in, 400.0, kRate, w.from, w.to)));
            if (wide)
                EXPECT_LT(low, -2.0) << "wide band lowers the low tone, burst at " << w.from;
            else
                EXPECT_NEAR(low, 0.0, 0.2) << "split band keeps the low tone, burst at " << w.from;
        }
    }
}

// Listen outputs the removed part: silence (under -90 dBFS) where nothing is reduced,
// and in the bursts exactly the input minus the normal output.
TEST(DeEssListen, OutputsWhatIsRemoved)
{
    const std::vector<float> in = vowelWithBursts(kSeconds, 6000.0, 9000.0);
    Rows r;
    const std::vector<float> normal = render(in, r);
    r.listen = true;
    const std::vector<float> removed = render(in, r);
    const float silence = std::pow(10.0f, -90.0f / 20.0f);
    // The vowel's sudden onset at 0 s reads as sibilance for a moment, and a reduction
    // falls with 45 ms: from half a second on nothing is reduced until the first burst.
    for (std::size_t i = static_cast<std::size_t>(0.5 * kRate); i < static_cast<std::size_t>(kFirstBurst * kRate); ++i)
        ASSERT_LT(std::fabs(removed[i]), silence) << i;
    double energy = 0.0;
    for (const Window& w : bursts(kSeconds))
        for (std::size_t i = w.from; i < w.to; ++i) {
            ASSERT_NEAR(removed[i], in[i] - normal[i], 2e-6f) << i;
            energy += static_cast<double>(removed[i]) * removed[i];
        }
    EXPECT_GT(energy, 1.0) << "something was removed";
}

// The reduction asked for: nothing 2 dB under the threshold and below; (d + 2)^2 / 8
// inside the knee, then the overshoot itself, times slope and weight; never more than
// the range.
TEST(DeEssLaw, KneeSlopeWeightAndRangeByHand)
{
    struct Case {
        float level, weight, ratio, range, expected;
    };
    const Case cases[] = {
        {-10.0f, 1.0f, 5.0f, 10.0f, 0.0f},          // 2 dB under: nothing
        {-30.0f, 1.0f, 5.0f, 10.0f, 0.0f},
        {-8.0f, 1.0f, 5.0f, 10.0f, 0.5f * 0.8f},    // at the threshold: 4/8
        {-6.0f, 1.0f, 5.0f, 10.0f, 2.0f * 0.8f},    // 2 dB over: 16/8 = 2
        {-6.0f, 0.5f, 5.0f, 10.0f, 2.0f * 0.8f * 0.5f},
        {-6.0f, 1.0f, 1.5f, 10.0f, 2.0f / 3.0f},
        {2.0f, 1.0f, 5.0f, 10.0f, 8.0f},            // 10 dB over x 0.8
        {10.0f, 1.0f, 20.0f, 1.0f, 1.0f},           // range 1
        {-7.0f, 1.0f, 20.0f, 1.0f, 1.0f},
    };
    DeEss d;
    d.prepare(kRate, sk::suite::defaultValues());
    for (const Case& c : cases) {
        Rows r;
        r.ratio = c.ratio;
        r.range = c.range;
        d.apply(deEssRows(r), true);
        EXPECT_NEAR(d.targetReduction(c.level, c.weight), c.expected, 1e-5f)
            << c.level << " dB, weight " << c.weight << ", ratio " << c.ratio << ", range " << c.range;
    }

    // Range 1 through the audio path (wide band): no sample loses more than 1 dB.
    const std::vector<float> in = vowelWithBursts(2.0, 6000.0, 9000.0, 0.4);
    Rows r;
    r.wide = true;
    r.range = 1.0f;
    r.ratio = 20.0f;
    r.threshold = -20.0f;
    const std::vector<float> out = render(in, r);
    const float floor = std::pow(10.0f, -1.0f / 20.0f);
    float deepest = 1.0f;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (std::fabs(in[i]) < 1e-3f)
            continue;
        const float g = out[i] / in[i];
        ASSERT_GE(g, floor * (1.0f - 1e-4f)) << i; // the fast power's error
        deepest = std::min(deepest, g);
    }
    EXPECT_LT(deepest, std::pow(10.0f, -0.9f / 20.0f)) << "the bursts reach the range";
}

// Auto frequency learns where the bursts sit; auto threshold learns their level.
TEST(DeEssAuto, LearnsTheBurstsFrequency)
{
    struct Case {
        double lo, hi;
        float minHz, maxHz;
    };
    const Case cases[] = {{7000.0, 9000.0, 7000.0f, 9000.0f}, {4500.0, 5500.0, 4500.0f, 5800.0f}};
    for (const Case& c : cases) {
        const std::vector<float> in = vowelWithBursts(5.0, c.lo, c.hi);
        Rows r;
        r.automatic = true;
        DeEss learned;
        (void)render(in, r, &learned);
        EXPECT_GE(learned.learnedFrequencyHz, c.minHz) << c.lo << "-" << c.hi;
        EXPECT_LE(learned.learnedFrequencyHz, c.maxHz) << c.lo << "-" << c.hi;
        EXPECT_EQ(learned.designedFrequencyHz, learned.learnedFrequencyHz) << "the core follows";
        EXPECT_GT(learned.learnedLevelDb, -12.0f) << "learned from sibilant moments only";
        EXPECT_LT(learned.learnedLevelDb, 6.0f);

        // A new rate keeps what was learned and retunes the detector for the rate.
        const float hz = learned.learnedFrequencyHz;
        learned.prepare(44100.0, sk::suite::defaultValues());
        learned.apply(deEssRows(r), true);
        EXPECT_EQ(learned.learnedFrequencyHz, hz);
        const sk::BiquadCoeffs expected =
            sk::designBiquad(sk::kBiquadBandPass, 44100.0, std::min(0.45 * 44100.0, static_cast<double>(hz)), 1.1, 0.0);
        EXPECT_EQ(learned.core.detector.coeffs.b0, expected.b0);
        EXPECT_EQ(learned.core.detector.coeffs.a1, expected.a1);
    }
}

// The learned threshold by hand: sibilant steps at -5 dB fill bin 89 ([-5, -4) dB); once
// more than 0.3 s of them are in, at the next 50th step the threshold becomes the
// level at 60 % of the bin, -4.4 dB, less Sensitivity. Auto off ignores both.
TEST(DeEssAuto, LearnedThresholdByHand)
{
    DeEss d;
    d.prepare(kRate, sk::suite::defaultValues());
    Rows r;
    r.automatic = true;
    ParamValues v = deEssRows(r);
    v[row::kDeSens] = 3.0f;
    d.apply(v, true);
    EXPECT_EQ(d.activeThresholdDb, -8.0f - 3.0f) << "nothing learned yet";
    EXPECT_EQ(d.designedFrequencyHz, 6500.0f);
    const int samplesPerStep = 16;
    int firstLearned = -1;
    for (int step = 1; step <= 1200 && firstLearned < 0; ++step) {
        for (int i = 0; i < samplesPerStep; ++i)
            d.learn(0.0f, -5.0f, 1.0f);
        if (d.learnedLevelDb > -150.0f)
            firstLearned = step;
    }
    // 0.3 s is 900 steps of 16 samples, and step 900 is a 50th step: the total in single
    // precision lands a hair either side of 0.3 there, so learning starts at 900 or 950.
    EXPECT_TRUE(firstLearned == 900 || firstLearned == 950) << firstLearned;
    EXPECT_NEAR(d.learnedLevelDb, -4.4f, 1e-3f);
    EXPECT_NEAR(d.activeThresholdDb, -7.4f, 1e-3f);
    EXPECT_EQ(d.learnedFrequencyHz, 0.0f) << "silent bands teach no frequency";
    EXPECT_EQ(d.designedFrequencyHz, 6500.0f);

    v[row::kDeAuto] = 0.0f;
    v[row::kDeThr] = -12.0f;
    d.apply(v, true);
    EXPECT_EQ(d.activeThresholdDb, -12.0f) << "manual: Sensitivity has no effect";
}

} // namespace

} // namespace ORVA_TEST_FILE
