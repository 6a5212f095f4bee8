#include "chain/PlosiveGuard.h"
#include "tests/chain/ChainTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;

// Response of the second-order Butterworth low-pass through the bilinear transform,
// written from the analogue prototype 1 / (s^2 + sqrt(2) s + 1) with prewarping.
std::complex<double> splitResponse(double hz, double cornerHz, double rate)
{
    const double k = std::tan(std::numbers::pi * cornerHz / rate);
    const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> s = (z - 1.0) / (z + 1.0) / k;
    return 1.0 / (s * s + std::sqrt(2.0) * s + 1.0);
}

TEST(PlosiveGuard, IdleGuardReturnsTheBlockUntouchedWithItsFiltersFrozen)
{
    sk::PlosiveGuard g;
    g.prepare(kRate, 2);
    EXPECT_EQ(g.thresholdDb, 40.0f);
    EXPECT_EQ(g.rangeDb, 0.0f);
    const int n = 4096;
    std::vector<float> l = chaintest::sine(40.0, 0.9, kRate, n), r = l;
    const std::vector<float> l0 = l;
    chaintest::runBlocks(g, l.data(), r.data(), n);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, l0);
    for (const sk::BiquadSection* s : {&g.detector[0], &g.detector[1], &g.reference, &g.split[0], &g.split[1]}) {
        EXPECT_EQ(s->s1, 0.0);
        EXPECT_EQ(s->s2, 0.0);
    }
    EXPECT_EQ(g.lowEnvelope, 0.0f);
    EXPECT_EQ(g.peakReductionDb, 0.0f);
}

// A constant side chain passes the detector's low-pass whole and leaves the 900 Hz
// band empty, so the low band stands 20 log10(level / 1e-7) dB over the reference
// floor: a key whose excess is known exactly.
float keyFor(double standsOverDb) { return static_cast<float>(1e-7 * std::pow(10.0, standsOverDb / 20.0)); }

TEST(PlosiveGuard, ReducesByTheExcessOverTheThresholdUpToTheRange)
{
    struct Case {
        double overDb;
        float thresholdDb, rangeDb;
        double reductionDb;
    };
    const Case cases[] = {
        {50.0, 40.0f, 12.0f, 10.0}, {60.0, 40.0f, 12.0f, 12.0}, {35.0, 40.0f, 12.0f, 0.0}, {46.0, 40.0f, 12.0f, 6.0}};
    for (const Case& c : cases) {
        sk::PlosiveGuard g;
        g.prepare(kRate, 1);
        g.thresholdDb = c.thresholdDb;
        g.rangeDb = c.rangeDb;
        const int n = static_cast<int>(0.5 * kRate);
        std::vector<float> key(static_cast<std::size_t>(n), keyFor(c.overDb)), x(static_cast<std::size_t>(n), 0.0f);
        sk::StereoBuffer b;
        b.channels[0] = x.data();
        g.process(b, n, key.data());
        EXPECT_NEAR(g.reduction, c.reductionDb, 0.05) << c.overDb;
    }
}

TEST(PlosiveGuard, TakesTheReductionFromTheBandBelowTheSplitOnly)
{
    // Key 50 dB over the reference with threshold 40 and range 12: a 10 dB reduction,
    // applied as x - k LP(x) with k = 1 - 10^(-10/20) and the 150 Hz split low-pass.
    sk::PlosiveGuard g;
    g.prepare(kRate, 2);
    g.rangeDb = 12.0f;
    const int n = static_cast<int>(1.5 * kRate);
    std::vector<float> key(static_cast<std::size_t>(n), keyFor(50.0));
    const double tones[] = {40.0, 1000.0, 2000.0, 4000.0};
    std::vector<float> in(static_cast<std::size_t>(n), 0.0f);
    for (double hz : tones) {
        const std::vector<float> t = chaintest::sine(hz, 0.1, kRate, n);
        for (int i = 0; i < n; ++i)
            in[static_cast<std::size_t>(i)] += t[static_cast<std::size_t>(i)];
    }
    std::vector<float> l = in, r = in;
    for (int at = 0; at < n; at += 256) {
        sk::StereoBuffer b;
        b.channels[0] = l.data() + at;
        b.channels[1] = r.data() + at;
        g.process(b, std::min(256, n - at), key.data() + at);
    }
    ASSERT_NEAR(g.reduction, 10.0f, 0.05f);
    const int from = static_cast<int>(0.5 * kRate), count = static_cast<int>(kRate);
    const double k = 1.0 - std::pow(10.0, -10.0 / 20.0);
    for (double hz : tones) {
        const double change = chaintest::db(chaintest::toneAmplitude(l, from, count, hz, kRate) /
                                            chaintest::toneAmplitude(in, from, count, hz, kRate));
        const double expected = chaintest::db(std::abs(1.0 - k * splitResponse(hz, 150.0, kRate)));
        EXPECT_NEAR(change, expected, 0.05) << hz;
        if (hz >= 2000.0) {
            EXPECT_LT(std::fabs(change), 0.1) << hz;
        }
    }
    EXPECT_EQ(r, l);
    // The split's phase at 40 Hz keeps the cut short of the full reduction.
    EXPECT_NEAR(chaintest::db(std::abs(1.0 - k * splitResponse(40.0, 150.0, kRate))), -6.96, 0.05);
    EXPECT_NEAR(g.peakReductionDb, 10.0f, 0.1f);
}

TEST(PlosiveGuard, ALowBurstOfTheVoiceItselfIsCaught)
{
    // Without a side chain the detector hears the mid. A 40 Hz tone leaks into the
    // 900 Hz band about 21 dB down, so it stands about 21 dB over the reference.
    sk::PlosiveGuard g;
    g.prepare(kRate, 2);
    g.thresholdDb = 11.0f;
    g.rangeDb = 12.0f;
    const int n = static_cast<int>(0.5 * kRate);
    std::vector<float> l = chaintest::sine(40.0, 0.5, kRate, n), r = l;
    chaintest::runBlocks(g, l.data(), r.data(), n);
    EXPECT_GT(g.peakReductionDb, 7.0f);
    EXPECT_LT(g.peakReductionDb, 12.0f);
    const std::vector<float> in = chaintest::sine(40.0, 0.5, kRate, n);
    EXPECT_LT(chaintest::toneAmplitude(l, n / 2, n / 2, 40.0, kRate), 0.5 * chaintest::toneAmplitude(in, n / 2, n / 2, 40.0, kRate));
}

} // namespace

} // namespace ORVA_TEST_FILE
