#include "dsp/BrickwallLimiter.h"
#include "dsp/LimiterPeakDetector.h"
#include "dsp/TruePeakLimiter.h"
#include "engine/params/ParamSpecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kPi = std::numbers::pi;

struct Block {
    std::vector<float> left, right;
};

void runLimiter(sk::TruePeakLimiter& lim, Block& b, int block = 256)
{
    for (std::size_t i = 0; i < b.left.size(); i += static_cast<std::size_t>(block)) {
        sk::StereoBuffer buf;
        buf.channels[0] = b.left.data() + i;
        buf.channels[1] = b.right.data() + i;
        lim.process(buf, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), b.left.size() - i)));
    }
}

// Largest true peak of a stereo signal, by the full eight-times estimate.
float truePeakOf(const Block& b)
{
    sk::LimiterPeakDetector d;
    float peak = 0.0f;
    for (std::size_t i = 0; i < b.left.size(); ++i)
        peak = std::max(peak, sk::truePeak8x(d, b.left[i], b.right[i], 0.0f));
    return peak;
}

// Band-limited noise at a level, with inter-sample peaks and a few loud bursts.
Block loudMaterial(std::size_t n, unsigned seed, float level)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    Block b{std::vector<float>(n), std::vector<float>(n)};
    float l1 = 0, l2 = 0, r1 = 0, r2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        l1 = 0.6f * l1 + g(rng);
        l2 = 0.6f * l2 + l1;
        r1 = 0.6f * r1 + g(rng);
        r2 = 0.6f * r2 + r1;
        const float burst = (i / 4000) % 3 == 1 ? 4.0f : 1.0f;
        b.left[i] = level * burst * 0.1f * l2;
        b.right[i] = level * burst * 0.1f * r2;
    }
    // a crest between samples: a quarter-rate sine with 45 degrees phase
    for (std::size_t i = n / 2; i < n / 2 + 64; ++i)
        b.left[i] = 1.4f * static_cast<float>(std::sin(kPi / 2 * static_cast<double>(i) + kPi / 4));
    return b;
}

sk::TruePeakLimiter manualLimiter(double rate, int lookahead, float threshold, bool truePeak)
{
    sk::TruePeakLimiter lim;
    lim.prepare(rate, lookahead);
    lim.autoThreshold = false;
    lim.thresholdDb = threshold;
    lim.truePeak = truePeak;
    lim.lastThreshold = 1000.0f;
    lim.reset();
    return lim;
}

TEST(TruePeakLimiter, SizesFollowTheLookahead)
{
    sk::TruePeakLimiter lim;
    lim.prepare(48000.0, 144);
    EXPECT_EQ(lim.lookahead, 144);
    EXPECT_EQ(lim.boxLength, 131);
    EXPECT_EQ(lim.holdLength, 135);
    EXPECT_EQ(lim.latency(), 144);
    EXPECT_EQ(lim.warmUp(), 145);
    EXPECT_EQ(lim.levelWindow, 19200);
    lim.prepare(48000.0, 3);
    EXPECT_EQ(lim.lookahead, 8);
    EXPECT_EQ(lim.boxLength, 2);
    EXPECT_EQ(lim.holdLength, 6);
    std::vector<float> l(100, 0.0f), r(100, 0.0f);
    sk::StereoBuffer b;
    b.channels[0] = l.data();
    b.channels[1] = r.data();
    lim.process(b, 100);
    EXPECT_EQ(lim.warmUp(), 0);
}

// A single full-scale sample on a -20 dBFS sine, threshold -6 dB (below the -1 dB
// ceiling, so the output clip cannot hide a late reduction): the peak leaves
// exactly 144 frames later at the threshold, nothing overshoots, and the quiet
// signal around it comes through delayed by exactly the look-ahead.
TEST(TruePeakLimiter, PeakLeavesAtTheThresholdExactlyOneLookaheadLater)
{
    for (bool truePeak : {true, false}) {
        sk::TruePeakLimiter lim = manualLimiter(48000.0, 144, -6.0f, truePeak);
        const std::size_t n = 9600, at = 5000;
        Block b{std::vector<float>(n), std::vector<float>(n)};
        for (std::size_t i = 0; i < n; ++i)
            b.left[i] = b.right[i] = 0.1f * static_cast<float>(std::sin(2 * kPi * 440.0 * static_cast<double>(i) / 48000.0));
        b.left[at] = 1.0f;
        const Block in = b;
        runLimiter(lim, b);
        const float threshold = std::pow(10.0f, -6.0f / 20.0f);
        EXPECT_NEAR(b.left[at + 144], threshold, threshold * 0.002f) << truePeak;
        float worst = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max({worst, std::abs(b.left[i]), std::abs(b.right[i])});
        EXPECT_LE(worst, threshold * 1.0001f) << truePeak;
        for (std::size_t i = 144; i < 4000; ++i)
            ASSERT_NEAR(b.right[i], in.right[i - 144], 1e-4f) << i;
    }
}

TEST(TruePeakLimiter, OutputStaysUnderThresholdAndCeilingOnLoudMaterial)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        sk::TruePeakLimiter lim = manualLimiter(rate, static_cast<int>(std::lround(0.003 * rate)), -6.0f, true);
        Block b = loudMaterial(40000, 9, 1.0f);
        runLimiter(lim, b, 173);
        float samplePeak = 0.0f;
        for (std::size_t i = 0; i < b.left.size(); ++i)
            samplePeak = std::max({samplePeak, std::abs(b.left[i]), std::abs(b.right[i])});
        const float threshold = std::pow(10.0f, -6.0f / 20.0f);
        EXPECT_LE(samplePeak, threshold * 1.0001f) << rate;
        // the true peak of the output stays within a small margin of the threshold
        EXPECT_LE(truePeakOf(b), threshold * std::pow(10.0f, 0.3f / 20.0f)) << rate;
        EXPECT_GT(lim.maxReduction, 6.0f);
    }
    // automatic threshold: with no reference yet it limits at 0 dB, where the
    // ceiling decides; nothing ever leaves above the ceiling
    sk::TruePeakLimiter lim;
    lim.prepare(48000.0, 144);
    Block b = loudMaterial(30000, 4, 2.0f);
    runLimiter(lim, b);
    float samplePeak = 0.0f;
    for (std::size_t i = 0; i < b.left.size(); ++i)
        samplePeak = std::max({samplePeak, std::abs(b.left[i]), std::abs(b.right[i])});
    EXPECT_LE(samplePeak, lim.ceiling);
}

// Detector readings made beforehand, in separate pieces each of whose rings holds the
// 32 frames before it, give the limiter's own output to the bit: with a manual
// threshold (the readings are taken from the second frame on), a hard knee, and an
// automatic threshold (which moves, so the limiter mostly detects for itself); and
// again after a reset, whose rings start from silence.
TEST(TruePeakLimiter, ReadingsMadeBeforehandInPiecesGiveTheSameOutput)
{
    struct Case {
        bool automatic;
        float thresholdDb, kneeDb;
    };
    for (const Case c : {Case{false, -6.0f, 1.5f}, Case{false, -3.0f, 0.0f}, Case{true, -6.0f, 1.5f}}) {
        sk::TruePeakLimiter own = manualLimiter(48000.0, 144, c.thresholdDb, true);
        own.autoThreshold = c.automatic;
        own.kneeDb = c.kneeDb;
        own.reset();
        sk::TruePeakLimiter given = own;
        for (const unsigned seed : {3u, 5u}) {
            const Block in = loudMaterial(20000, seed, 1.5f);
            // The readings, in pieces of 1000 frames, as one thread each might make them.
            const float threshold = given.settledDetectionThreshold();
            std::vector<float> readings(in.left.size());
            for (std::size_t from = 0; from < in.left.size(); from += 1000) {
                sk::LimiterPeakDetector ring;
                for (std::size_t k = 0; k < 32; ++k)
                    if (from + k >= 32) {
                        ring.left[k] = in.left[from + k - 32];
                        ring.right[k] = in.right[from + k - 32];
                    }
                for (std::size_t i = from; i < std::min(in.left.size(), from + 1000); ++i)
                    readings[i] = sk::truePeak8x(ring, in.left[i], in.right[i], threshold);
            }
            Block a = in, b = in;
            for (std::size_t i = 0; i < in.left.size(); i += 173) {
                const int n = static_cast<int>(std::min<std::size_t>(173, in.left.size() - i));
                sk::StereoBuffer x{{a.left.data() + i, a.right.data() + i}};
                sk::StereoBuffer y{{b.left.data() + i, b.right.data() + i}};
                ASSERT_EQ(own.process(x, n), given.process(y, n, readings.data() + i, threshold)) << i;
            }
            EXPECT_EQ(a.left, b.left) << c.thresholdDb << " " << seed;
            EXPECT_EQ(a.right, b.right) << c.thresholdDb << " " << seed;
            EXPECT_GT(own.maxReduction, 1.0f);
            own.reset();
            given.reset();
        }
    }
}

TEST(TruePeakLimiter, SoftKneeAtTheThreshold)
{
    sk::TruePeakLimiter lim = manualLimiter(48000.0, 144, -6.0f, false);
    const float level = std::pow(10.0f, -6.0f / 20.0f);
    Block b{std::vector<float>(20000, level), std::vector<float>(20000, level)};
    runLimiter(lim, b);
    EXPECT_NEAR(20.0f * std::log10(b.left.back() / level), -0.1875f, 0.002f);
}

TEST(TruePeakLimiter, AutomaticThresholdFollowsTheLevelReference)
{
    sk::TruePeakLimiter lim;
    lim.prepare(48000.0, 144);
    EXPECT_FALSE(lim.referenceValid);
    EXPECT_EQ(lim.currentThreshold, 0.0f);
    // three 400 ms windows of a sine peaking at -12 dB
    const std::size_t n = 3 * 19200 + 100;
    Block b{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i)
        b.left[i] = b.right[i] = 0.25f * static_cast<float>(std::sin(2 * kPi * 200.0 * static_cast<double>(i) / 48000.0));
    runLimiter(lim, b);
    ASSERT_TRUE(lim.referenceValid);
    EXPECT_NEAR(lim.reference, -12.04f, 0.05f);
    Block more{std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f)};
    runLimiter(lim, more);
    EXPECT_NEAR(lim.currentThreshold, -15.04f, 0.05f);
    // the reference survives a new preparation and a reset
    lim.prepare(44100.0, 132);
    EXPECT_TRUE(lim.referenceValid);
    EXPECT_NEAR(lim.currentThreshold, -15.04f, 0.05f);

    struct Move {
        float windows, expectedChange;
    };
    for (const Move mv : {Move{20.0f, 10.0f}, Move{6.0f, 3.0f}, Move{-6.0f, -1.2f}, Move{2.0f, 2.0f}}) {
        sk::TruePeakLimiter t;
        t.prepare(48000.0, 144);
        t.referenceValid = true;
        t.reference = -30.0f;
        t.historyCount = 47;
        t.historyIndex = 47;
        std::fill(std::begin(t.history), std::end(t.history), -30.0f + mv.windows);
        t.windowPeak = std::pow(10.0f, (-30.0f + mv.windows) / 20.0f);
        t.updateLevelReference();
        EXPECT_NEAR(t.reference, -30.0f + mv.expectedChange, 1e-3f) << mv.windows;
    }
}

TEST(TruePeakLimiter, MakeupGlidesToItsTarget)
{
    sk::TruePeakLimiter lim = manualLimiter(48000.0, 144, -6.0f, true);
    lim.makeupShare = 1.0f; // (ceiling -1) - (threshold -6) = 5 dB
    const float level = 0.01f;
    Block b{std::vector<float>(48000, level), std::vector<float>(48000, level)};
    runLimiter(lim, b);
    auto gainDbAt = [&](std::size_t i) { return 20.0f * std::log10(b.left[i] / level); };
    EXPECT_NEAR(gainDbAt(2399), 5.0f * (1.0f - std::exp(-1.0f)), 0.02f); // 50 ms after the change
    EXPECT_NEAR(gainDbAt(47999), 5.0f, 0.01f);
}

// A limiter whose threshold and make-up have settled takes them once a block; a
// setting moved between blocks must still glide from there, and where the blocks fall
// (before, during or after a glide) must not change a bit of the output.
TEST(TruePeakLimiter, SettingsMovedBetweenBlocksGlideAtAnyBlockSize)
{
    const Block source = loudMaterial(96000, 13, 2.0f);
    std::vector<float> first;
    for (int block : {1, 7, 256, 4096}) {
        sk::TruePeakLimiter lim = manualLimiter(48000.0, 144, -6.0f, true);
        lim.makeupShare = 0.5f;
        Block b = source;
        Block head{std::vector<float>(b.left.begin(), b.left.begin() + 48000),
                   std::vector<float>(b.right.begin(), b.right.begin() + 48000)};
        Block tail{std::vector<float>(b.left.begin() + 48000, b.left.end()),
                   std::vector<float>(b.right.begin() + 48000, b.right.end())};
        runLimiter(lim, head, block);
        ASSERT_EQ(lim.currentThreshold, -6.0f) << block;
        // Moved between blocks: the next ones glide toward -12 dB and a 1 dB make-up more.
        lim.thresholdDb = -12.0f;
        Block step{std::vector<float>(tail.left.begin(), tail.left.begin() + 240),
                   std::vector<float>(tail.right.begin(), tail.right.begin() + 240)};
        Block rest{std::vector<float>(tail.left.begin() + 240, tail.left.end()),
                   std::vector<float>(tail.right.begin() + 240, tail.right.end())};
        runLimiter(lim, step, block);
        EXPECT_LT(lim.currentThreshold, -6.0f) << block;
        EXPECT_GT(lim.currentThreshold, -7.0f) << block; // 5 ms of a 50 ms glide
        EXPECT_GT(lim.currentMakeup, 2.5f) << block;
        EXPECT_LT(lim.currentMakeup, 3.0f) << block;
        runLimiter(lim, rest, block);
        EXPECT_NEAR(lim.currentThreshold, -12.0f, 0.002f) << block;
        EXPECT_NEAR(lim.currentMakeup, 5.5f, 0.002f) << block;
        std::vector<float> out = head.left;
        for (const Block* part : {&head, &step, &rest})
            for (std::size_t i = 0; i < part->left.size(); ++i) {
                out.push_back(part->left[i]);
                out.push_back(part->right[i]);
            }
        if (first.empty())
            first = out;
        else
            ASSERT_EQ(std::memcmp(first.data(), out.data(), out.size() * sizeof(float)), 0) << block;
    }
}

TEST(BrickwallLimiter, LatencyCeilingAndMono)
{
    sk::BrickwallLimiter lim;
    lim.prepare(48000.0, 2, -1.0f);
    EXPECT_EQ(lim.latency(), 48);
    // quiet material passes unchanged, 48 frames late
    std::vector<float> l(2000), r(2000);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        r[i] = -l[i];
    }
    const std::vector<float> inL = l;
    sk::StereoBuffer b;
    b.channels[0] = l.data();
    b.channels[1] = r.data();
    lim.process(b, 2000);
    for (std::size_t i = 48; i < l.size(); ++i)
        ASSERT_EQ(l[i], inL[i - 48]);
    EXPECT_EQ(lim.maxReduction, 0.0f);

    // full-scale inter-sample peaks and loud bursts never leave above 1.012 x ceiling
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        sk::BrickwallLimiter bw;
        bw.prepare(rate, 2, -1.0f);
        Block m = loudMaterial(30000, 21, 1.5f);
        for (std::size_t i = 0; i < m.left.size(); i += 200) {
            sk::StereoBuffer buf;
            buf.channels[0] = m.left.data() + i;
            buf.channels[1] = m.right.data() + i;
            bw.process(buf, static_cast<int>(std::min<std::size_t>(200, m.left.size() - i)));
        }
        float peak = 0.0f;
        for (std::size_t i = 0; i < m.left.size(); ++i)
            peak = std::max({peak, std::abs(m.left[i]), std::abs(m.right[i])});
        const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
        EXPECT_LE(peak, 1.012f * ceiling);
        EXPECT_LE(truePeakOf(m), 1.05f * ceiling) << rate;
        EXPECT_GT(bw.maxReduction, 3.0f);
    }

    // one channel: the second pointer is never touched
    sk::BrickwallLimiter mono;
    mono.prepare(48000.0, 1, -1.0f);
    std::vector<float> ml(500, 1.0f), mr(500, 7.0f);
    sk::StereoBuffer mb;
    mb.channels[0] = ml.data();
    mb.channels[1] = mr.data();
    mono.process(mb, 500);
    for (float v : mr)
        ASSERT_EQ(v, 7.0f);
    EXPECT_LE(ml[499], 1.012f * std::pow(10.0f, -0.05f));
}

} // namespace

namespace {

TEST(TruePeakLimiter, PreparesWithTheSuiteDefaults)
{
    sk::TruePeakLimiter lim;
    lim.prepare(48000.0, 144);
    EXPECT_TRUE(lim.autoThreshold);
    EXPECT_EQ(lim.autoAmount, 3.0f);
    EXPECT_EQ(lim.thresholdDb, -6.0f);
    EXPECT_EQ(lim.ceilingDb, -1.0f);
    EXPECT_FLOAT_EQ(lim.ceiling, std::pow(10.0f, -0.05f));
    EXPECT_FLOAT_EQ(lim.releaseCoef, static_cast<float>(std::exp(-1.0 / (80.0 * 0.001 * 48000.0))));
    EXPECT_TRUE(lim.autoRelease);
    EXPECT_EQ(lim.makeupShare, 0.0f);
    EXPECT_EQ(lim.kneeDb, 1.5f);
    EXPECT_TRUE(lim.truePeak);
    EXPECT_EQ(lim.enabled, 0.0f);
    EXPECT_FLOAT_EQ(lim.rampStep, 50.0f / 48000.0f);
}

} // namespace

// The limiter takes its starting settings from its owner; the SUITE rack's "lim_"
// parameters must start where a limiter prepared without any starts, and whatever is
// passed in is what the limiter holds.
TEST(TruePeakLimiter, StartsFromTheDefaultsItIsGiven)
{
    auto suiteDefault = [](const char* symbol) {
        for (const sk::suite::ParamSpec& p : sk::suite::kParamSpecs)
            if (std::strcmp(p.symbol, symbol) == 0)
                return p.defaultValue;
        ADD_FAILURE() << "no parameter " << symbol;
        return 0.0f;
    };
    const sk::TruePeakLimiter::Settings plain;
    EXPECT_EQ(plain.autoThreshold, suiteDefault("lim_auto") > 0.5f);
    EXPECT_EQ(plain.autoAmountDb, suiteDefault("lim_amount"));
    EXPECT_EQ(plain.thresholdDb, suiteDefault("lim_thr"));
    EXPECT_EQ(plain.ceilingDb, suiteDefault("lim_ceil"));
    EXPECT_EQ(plain.releaseMs, suiteDefault("lim_rel"));
    EXPECT_EQ(plain.autoRelease, suiteDefault("lim_autorel") > 0.5f);
    EXPECT_EQ(plain.makeupPercent, suiteDefault("lim_makeup"));
    EXPECT_EQ(plain.kneeDb, suiteDefault("lim_knee"));
    EXPECT_EQ(plain.truePeak, suiteDefault("lim_tp") > 0.5f);

    sk::TruePeakLimiter::Settings given;
    given.autoThreshold = false;
    given.thresholdDb = -12.0f;
    given.ceilingDb = -3.0f;
    given.releaseMs = 250.0f;
    given.makeupPercent = 50.0f;
    given.truePeak = false;
    sk::TruePeakLimiter lim;
    lim.prepare(48000.0, 144, given);
    EXPECT_FALSE(lim.autoThreshold);
    EXPECT_EQ(lim.thresholdDb, -12.0f);
    EXPECT_EQ(lim.ceilingDb, -3.0f);
    EXPECT_NEAR(lim.ceiling, std::pow(10.0, -3.0 / 20.0), 1e-6);
    EXPECT_NEAR(lim.releaseCoef, std::exp(-1.0 / (0.25 * 48000.0)), 1e-7);
    EXPECT_EQ(lim.makeupShare, 0.5f);
    EXPECT_FALSE(lim.truePeak);
}

} // namespace ORVA_TEST_FILE
