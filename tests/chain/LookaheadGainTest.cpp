#include "chain/LookaheadGain.h"
#include "dsp/DenormalGuard.h"
#include "tests/chain/ChainTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;

TEST(LookaheadGain, RangeZeroDelaysByTheLookaheadBitForBit)
{
    struct Case {
        float lookaheadMs;
        int delay;
        unsigned ringSize;
    };
    const Case cases[] = {{1.5f, 72, 128}, {0.0f, 0, 16}, {0.2f, 10, 16}, {0.25f, 12, 32}};
    for (const Case& c : cases) {
        sk::LookaheadGain g;
        g.thresholdDb = 0.0f; // everything lies below it, yet range 0 does nothing
        g.prepare(kRate, 2, c.lookaheadMs);
        EXPECT_EQ(g.lookaheadSamples, c.delay);
        EXPECT_EQ(g.ring[0].size(), c.ringSize);
        const int n = 3000;
        std::vector<float> l = chaintest::noise(n, 1), r = chaintest::noise(n, 2);
        const std::vector<float> l0 = l, r0 = r;
        chaintest::runBlocks(g, l.data(), r.data(), n, 97);
        for (int i = 0; i < n; ++i) {
            const float el = i >= c.delay ? l0[static_cast<std::size_t>(i - c.delay)] : 0.0f;
            const float er = i >= c.delay ? r0[static_cast<std::size_t>(i - c.delay)] : 0.0f;
            ASSERT_EQ(l[static_cast<std::size_t>(i)], el) << c.lookaheadMs << " ms, sample " << i;
            ASSERT_EQ(r[static_cast<std::size_t>(i)], er) << c.lookaheadMs << " ms, sample " << i;
        }
        EXPECT_EQ(g.peakReductionDb, 0.0f);
    }
}

TEST(LookaheadGain, ReducesByTheRatioBelowTheThresholdUpToTheRange)
{
    // Threshold -40, ratio 2, range 12: a tone whose mean square is L dB wants
    // min((-40 - L) x (2 - 1), 12) dB once it lies below the threshold.
    struct Case {
        double meanSquareDb, reductionDb;
    };
    const Case cases[] = {{-30.0, 0.0}, {-45.0, 5.0}, {-50.0, 10.0}, {-60.0, 12.0}};
    for (const Case& c : cases) {
        sk::LookaheadGain g;
        g.prepare(kRate, 2, 1.5f);
        g.thresholdDb = -40.0f;
        g.ratio = 2.0f;
        g.rangeDb = 12.0f;
        const double amplitude = std::sqrt(2.0 * std::pow(10.0, c.meanSquareDb / 10.0));
        const int n = static_cast<int>(0.6 * kRate);
        std::vector<float> l = chaintest::sine(1000.0, amplitude, kRate, n);
        std::vector<float> r = l;
        const std::vector<float> in = l;
        chaintest::runBlocks(g, l.data(), r.data(), n);
        EXPECT_NEAR(g.reductionDb, c.reductionDb, 0.2) << c.meanSquareDb;
        // The audio itself: the last 100 ms (shifted by the look-ahead) against the input.
        const int window = static_cast<int>(0.1 * kRate);
        const double out = chaintest::toneAmplitude(l, n - window, window, 1000.0, kRate);
        const double ref = chaintest::toneAmplitude(in, n - window - 72, window, 1000.0, kRate);
        EXPECT_NEAR(chaintest::db(out / ref), -c.reductionDb, 0.2) << c.meanSquareDb;
    }
}

TEST(LookaheadGain, HoldsTenMillisecondsAfterEveryOpeningStep)
{
    sk::LookaheadGain g;
    g.prepare(kRate, 1, 1.5f);
    g.thresholdDb = -40.0f;
    g.ratio = 2.0f;
    g.rangeDb = 12.0f;
    // Quiet (-60 dB, 12 dB down), a 10 ms burst 14 dB louder that opens the
    // expander half way (to 6 dB), quiet again.
    const int quiet = static_cast<int>(0.5 * kRate), burst = 480, tail = 4000;
    std::vector<float> x = chaintest::sine(1000.0, std::sqrt(2.0) * 1e-3, kRate, quiet + burst + tail);
    for (int i = quiet; i < quiet + burst; ++i)
        x[static_cast<std::size_t>(i)] *= 5.0119f;
    std::vector<float> reduction(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        sk::StereoBuffer b;
        b.channels[0] = &x[i];
        g.process(b, 1);
        reduction[i] = g.reductionDb;
    }
    EXPECT_NEAR(reduction[static_cast<std::size_t>(quiet - 1)], 12.0f, 0.2f);
    int lastOpening = -1;
    for (std::size_t i = 1; i < reduction.size(); ++i)
        if (reduction[i] < reduction[i - 1])
            lastOpening = static_cast<int>(i);
    ASSERT_GT(lastOpening, quiet);
    ASSERT_LT(lastOpening, quiet + burst + 1000);
    const float held = reduction[static_cast<std::size_t>(lastOpening)];
    for (int i = lastOpening + 1; i <= lastOpening + 480; ++i)
        ASSERT_EQ(reduction[static_cast<std::size_t>(i)], held) << i - lastOpening;
    EXPECT_GT(reduction[static_cast<std::size_t>(lastOpening + 481)], held);
    EXPECT_LE(*std::max_element(reduction.begin(), reduction.end()), 12.0f);
}

TEST(LookaheadGain, ASteadyOpenExpanderStartsClosingAtOnce)
{
    // Nothing re-arms the hold while the reduction sits at its target of 0, so the
    // release starts on the first sample whose level lies under the threshold. The
    // chain's callers flush denormals, so the opening settles at exactly 0.
    const sk::DenormalGuard flush;
    sk::LookaheadGain g;
    g.prepare(kRate, 1, 0.0f);
    g.thresholdDb = -40.0f;
    g.ratio = 2.0f;
    g.rangeDb = 12.0f;
    const int loud = static_cast<int>(0.3 * kRate);
    std::vector<float> x(static_cast<std::size_t>(loud + 4000), 0.0f);
    for (int i = 0; i < loud; ++i)
        x[static_cast<std::size_t>(i)] = (i % 2 == 0) ? 0.1f : -0.1f; // constant power 0.01
    sk::StereoBuffer b;
    b.channels[0] = x.data();
    g.process(b, loud);
    ASSERT_EQ(g.reductionDb, 0.0f);
    // From here the detector power decays as p0 (1 - c)^n; it falls under -40 dB at n0.
    const double p0 = g.detectorPower;
    const double c = g.detectorCoefficient;
    const int n0 = static_cast<int>(std::ceil(std::log(1e-4 / p0) / std::log(1.0 - c)));
    int firstClosing = -1;
    for (int n = 1; n <= 4000 && firstClosing < 0; ++n) {
        b.channels[0] = &x[static_cast<std::size_t>(loud + n - 1)];
        g.process(b, 1);
        if (g.reductionDb > 0.0f)
            firstClosing = n;
    }
    EXPECT_NEAR(firstClosing, n0, 2);
}

} // namespace

} // namespace ORVA_TEST_FILE
