/*
 * Tests DeClip, which delays its signal by a look-ahead when its threshold is positive and redraws
 * flat runs at the threshold. Each case prepares a fresh unit, feeds a synthetic signal through
 * chaintest::runBlocks and compares the output with the input shifted by the 144-sample look-ahead
 * of 48 kHz, counting repairs through repairedRuns. The cases cover the look-ahead at several
 * rates, plain pass-through, which run lengths get redrawn, runs that flip sign, a two-sample arc
 * worked by hand, and the error gained back on clipped sines.
 */
#include "chain/DeClip.h"
#include "tests/chain/ChainTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

TEST(DeClip, LookaheadFollowsTheRate)
{
    struct Case {
        double rate;
        int lookahead;
    };
    // At 48 kHz, 144 samples and at 96 kHz, 288 samples are both 3 ms; 44.1 kHz gives 132 and 5
    // kHz gives 16.
    const Case cases[] = {{48000.0, 144}, {44100.0, 132}, {5000.0, 16}, {96000.0, 288}};
    for (const Case& c : cases) {
        sk::DeClip d;
        d.prepare(c.rate, 2);
        EXPECT_EQ(d.lookaheadSamples, c.lookahead) << c.rate;
        // Each channel's ring holds eight samples beyond the look-ahead, for example 152 at 48
        // kHz.
        EXPECT_EQ(d.ring[0].size(), static_cast<std::size_t>(c.lookahead + 8)) << c.rate;
    }
}

TEST(DeClip, UnclippedInputIsDelayedBitForBitAndThresholdZeroPassesUndelayed)
{
    const int n = 3000;
    // A positive threshold delays the signal by the look-ahead; zero and a negative threshold pass
    // it through with no delay.
    for (float threshold : {0.0f, 0.9f, -1.0f}) {
        sk::DeClip d;
        d.prepare(48000.0, 2);
        d.threshold = threshold;
        // Uniform noise stays within ±0.8, under the 0.9 threshold, so no sample counts as clipped
        // and nothing may be redrawn.
        std::vector<float> l = chaintest::noise(n, 21, 0.8f), r = chaintest::noise(n, 22, 0.8f);
        const std::vector<float> l0 = l, r0 = r;
        // Blocks of 77 do not divide 3000 evenly, so the delay is crossed at uneven block edges.
        chaintest::runBlocks(d, l.data(), r.data(), n, 77);
        // With the delay, the first 144 outputs are zeros from the empty ring, and from then on
        // output i equals input i - 144 bit for bit.
        const int delay = threshold > 0.0f ? 144 : 0;
        for (int i = 0; i < n; ++i) {
            const float el = i >= delay ? l0[static_cast<std::size_t>(i - delay)] : 0.0f;
            const float er = i >= delay ? r0[static_cast<std::size_t>(i - delay)] : 0.0f;
            ASSERT_EQ(l[static_cast<std::size_t>(i)], el) << threshold << " at " << i;
            ASSERT_EQ(r[static_cast<std::size_t>(i)], er) << threshold << " at " << i;
        }
        EXPECT_EQ(d.repairedRuns, 0);
    }
}

// A gentle ramp with a flat run of `run` samples at +1 from sample `at` on.
std::vector<float> flatRun(int n, int at, int run, float level = 1.0f)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    // The ramp peaks at 0.5049, well under any threshold used, so only the flat run can count as
    // clipped.
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = 0.5f + 0.0001f * static_cast<float>(i % 50);
    for (int i = at; i < at + run; ++i)
        x[static_cast<std::size_t>(i)] = level;
    return x;
}

TEST(DeClip, RedrawsRunsOfTwoUpToLookaheadLessTen)
{
    struct Case {
        int run;
        bool redrawn;
    };
    // A run of 134 is the 144-sample look-ahead less ten; a single sample, and any run of 135 or
    // more, is left alone.
    const Case cases[] = {{1, false}, {2, true}, {3, true}, {60, true}, {134, true}, {135, false}, {300, false}};
    for (const Case& c : cases) {
        sk::DeClip d;
        d.prepare(48000.0, 1);
        d.threshold = 0.99f;
        // The run starts at 400, and even the 300-sample case ends at 700, well inside the 1200
        // frames.
        const int n = 1200, at = 400;
        std::vector<float> x = flatRun(n, at, c.run);
        const std::vector<float> in = x;
        // A single channel, with right passed as null.
        chaintest::runBlocks(d, x.data(), nullptr, n);
        EXPECT_EQ(d.repairedRuns, c.redrawn ? 1 : 0) << c.run;
        int changed = 0;
        // Each output is compared with the input 144 samples earlier: exactly the run's samples
        // may differ when the run is redrawn, and none may differ otherwise.
        for (int i = 144; i < n; ++i)
            if (x[static_cast<std::size_t>(i)] != in[static_cast<std::size_t>(i - 144)])
                ++changed;
        EXPECT_EQ(changed, c.redrawn ? c.run : 0) << c.run;
        if (c.redrawn) {
            // Exactly the run's samples move, each keeps its sign and lands in [thr, 3 thr].
            for (int i = at; i < at + c.run; ++i) {
                const float v = x[static_cast<std::size_t>(i + 144)];
                EXPECT_GE(v, 0.99f) << c.run;
                EXPECT_LE(v, 3.0f * 0.99f) << c.run;
            }
        }
    }
}

TEST(DeClip, AFlippingRunIsRedrawnOnlyOnceTheFirstRepairHasRun)
{
    // A + run of 5, then a - run of `second` samples starting `gap` samples later.
    // The first run ends (is seen to end) at its first good sample; the second is
    // scheduled only when it ends four or more samples after that.
    struct Case {
        int gap, second;
        int repaired;
    };
    // The cases follow one pattern: the second run is repaired when its gap plus its length
    // reaches four. So {0, 3} gives 3 and one repair, {1, 2} gives 3 and one repair, while {0, 4},
    // {1, 3} and {2, 2} each give 4 and two repairs.
    const Case cases[] = {{0, 3, 1}, {0, 4, 2}, {1, 2, 1}, {1, 3, 2}, {2, 2, 2}};
    for (const Case& c : cases) {
        sk::DeClip d;
        d.prepare(48000.0, 1);
        d.threshold = 0.9f;
        const int n = 800, at = 300;
        std::vector<float> x(static_cast<std::size_t>(n), 0.1f);
        for (int i = at; i < at + 5; ++i)
            x[static_cast<std::size_t>(i)] = 1.0f;
        for (int i = at + 5 + c.gap; i < at + 5 + c.gap + c.second; ++i)
            x[static_cast<std::size_t>(i)] = -1.0f;
        chaintest::runBlocks(d, x.data(), nullptr, n);
        EXPECT_EQ(d.repairedRuns, c.repaired) << c.gap << " " << c.second;
        // Whether or not the second run is redrawn, every sample of both runs keeps its sign.
        for (int i = at; i < at + 5; ++i)
            EXPECT_GT(x[static_cast<std::size_t>(i + 144)], 0.0f);
        for (int i = at + 5 + c.gap; i < at + 5 + c.gap + c.second; ++i)
            EXPECT_LT(x[static_cast<std::size_t>(i + 144)], 0.0f);
    }
}

TEST(DeClip, ARunOfTwoIsRedrawnAsTheHermiteArcWorkedByHand)
{
    // A run of 2 at 1.0 between a = b = 0.8, threshold 0.9, with a3 and b3 (three
    // samples out) at `outer`. Slopes s = (0.8 - outer) / 3 in and out; the arc
    // a + 3 s (r - r^2) at r = 1/3 and 2/3 is 0.8 + 2 s / 3 on both samples.
    //  outer 0.5: s = 0.1, arc 0.8667 under the threshold: both lifted to 0.9.
    //  outer 0.2: s = 0.2, arc 0.9333 = M; peak P = min(2.7, 0.9 + 2 x 0.10625 x 0.4)
    //             = 0.985, and the rescale lands both on P.
    struct Case {
        float outer, expected;
    };
    const Case cases[] = {{0.5f, 0.9f}, {0.2f, 0.985f}};
    for (const Case& c : cases) {
        sk::DeClip d;
        d.prepare(48000.0, 1);
        d.threshold = 0.9f;
        std::vector<float> x(400, 0.0f);
        // Even steps from `outer` up to 0.8 make the slope exactly s on both sides of the run.
        const float step = (0.8f - c.outer) / 3.0f;
        // A symmetric window placed at sample 100, so the two 1.0 samples of the run land at 104
        // and 105.
        const float around[] = {c.outer, c.outer + step, c.outer + 2 * step, 0.8f, 1.0f,
                                1.0f,    0.8f,           c.outer + 2 * step, c.outer + step, c.outer};
        for (int i = 0; i < 10; ++i)
            x[static_cast<std::size_t>(100 + i)] = around[i];
        const std::vector<float> in = x;
        chaintest::runBlocks(d, x.data(), nullptr, 400);
        ASSERT_EQ(d.repairedRuns, 1);
        for (int i = 144; i < 400; ++i) {
            const int src = i - 144;
            // Outside the run, every sample must pass untouched, only shifted by 144.
            if (src == 104 || src == 105)
                EXPECT_NEAR(x[static_cast<std::size_t>(i)], c.expected, 2e-6f) << c.outer << " " << src;
            else
                EXPECT_EQ(x[static_cast<std::size_t>(i)], in[static_cast<std::size_t>(src)]) << src;
        }
    }
}

TEST(DeClip, RepairBeatsTheClippedSineByTheStatedMargins)
{
    struct Case {
        double hz, marginDb;
    };
    const Case cases[] = {{300.0, 12.0}, {500.0, 12.0}, {1000.0, 12.0}, {2000.0, 6.0}};
    const double rate = 48000.0;
    const int n = 48000;
    for (const Case& c : cases) {
        // The 1.3-amplitude sine with phase 0.3 serves as the truth; clamping it to ±1 gives the
        // clipped input.
        const std::vector<float> truth = chaintest::sine(c.hz, 1.3, rate, n, 0.3);
        std::vector<float> clipped = truth;
        for (float& v : clipped)
            v = std::clamp(v, -1.0f, 1.0f);
        std::vector<float> x = clipped;
        sk::DeClip d;
        d.prepare(rate, 1);
        // The threshold of 0.995 sits just under the clamp level of 1, so the flat tops count as
        // clipped.
        d.threshold = 0.995f;
        chaintest::runBlocks(d, x.data(), nullptr, n);
        double clippedError = 0.0, repairedError = 0.0;
        // Comparison starts at output 1000, past the look-ahead and start-up; output i is matched
        // against truth i - 144.
        for (int i = 1000; i < n; ++i) {
            const double t = truth[static_cast<std::size_t>(i - 144)];
            clippedError += std::pow(clipped[static_cast<std::size_t>(i - 144)] - t, 2.0);
            repairedError += std::pow(x[static_cast<std::size_t>(i)] - t, 2.0);
        }
        // Ratio of the squared-error sums in dB; a 12 dB margin means the repaired error energy is
        // at most about a sixteenth of the clipped one.
        const double gain = 10.0 * std::log10(clippedError / repairedError);
        EXPECT_GE(gain, c.marginDb) << c.hz;
        // Stored as a test property, so the margin actually reached appears in the test report.
        RecordProperty("improvement_db_" + std::to_string(static_cast<int>(c.hz)), std::to_string(gain));
        // Every changed sample must keep its sign and lie in magnitude between the threshold and
        // three times the threshold, as for the single runs.
        for (int i = 144; i < n; ++i) {
            const float v = x[static_cast<std::size_t>(i)];
            const float before = clipped[static_cast<std::size_t>(i - 144)];
            if (v != before) {
                ASSERT_EQ(v > 0.0f, before > 0.0f) << i;
                ASSERT_GE(std::fabs(v), 0.995f) << i;
                ASSERT_LE(std::fabs(v), 3.0f * 0.995f) << i;
            }
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
