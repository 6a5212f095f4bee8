#include "dsp/AnalysisMaths.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TakeAnalysis.h"
#include "dsp/WorkPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<float> sine(std::size_t n, double hz, double rate, double amplitude = 0.5)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    return x;
}

TEST(IntegratedLoudness, GatesAndBlockEdges)
{
    EXPECT_EQ(sk::integratedLoudness({0.1, 0.1, 0.1}), -100.0f);
    EXPECT_NEAR(sk::integratedLoudness({0.001, 0.001, 0.001, 0.001}), -30.691f, 1e-4f);
    const double atGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    EXPECT_EQ(sk::integratedLoudness({atGate, atGate, atGate, atGate}), -100.0f);
    EXPECT_EQ(sk::integratedLoudness(std::vector<double>(20, 0.0)), -100.0f);
    // A quiet stretch 20 dB down falls under the relative gate and does not pull the result.
    std::vector<double> p(40, 0.01);
    for (int i = 20; i < 40; ++i)
        p[static_cast<std::size_t>(i)] = 0.0001;
    EXPECT_NEAR(sk::integratedLoudness(p), -20.691f, 0.35f);
}

TEST(IntegratedLoudness, AgreesWithTheMeterOnTheSameSignal)
{
    const double rate = 48000.0;
    const std::size_t n = static_cast<std::size_t>(rate * 12);
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double level = t < 4 ? 0.1 : (t < 8 ? 0.02 : 0.002); // the last third falls under the relative gate
        x[i] = static_cast<float>(level * g(rng));
    }
    sk::LoudnessMeter meter;
    meter.prepare(rate);
    meter.process(x.data(), nullptr, static_cast<int>(n));

    // The same K-weighting over the mono signal, summed as two equal channels like the meter.
    sk::LoudnessMeter::WeightingStage st[2];
    sk::LoudnessMeter::designKWeighting(rate, st[0], st[1]);
    std::vector<double> powers;
    double sum = 0.0;
    int inBlock = 0;
    for (float v : x) {
        for (auto& s : st) {
            const double in = v;
            const double out = s.b0 * in + s.s1;
            s.s1 = s.b1 * in + s.s2 - s.a1 * out;
            s.s2 = s.b2 * in - s.a2 * out;
            v = static_cast<float>(out);
        }
        sum += 2.0 * static_cast<double>(v) * v;
        if (++inBlock == 4800) {
            powers.push_back(sum / 4800.0);
            sum = 0.0;
            inBlock = 0;
        }
    }
    // The meter gates on 0.1 LU histogram bins; the direct gating agrees within that.
    EXPECT_NEAR(sk::integratedLoudness(powers), meter.integratedLoudness(), 0.1f);
}

TEST(DecimateBlackman, LengthDcGainAndEdges)
{
    std::vector<float> out;
    const std::vector<float> ones(1001, 0.25f);
    sk::decimateBlackman(ones.data(), 1001, 4, out);
    ASSERT_EQ(out.size(), 250u);
    for (std::size_t m = 4; m < 246; ++m)
        ASSERT_NEAR(out[m], 0.25f, 1e-6f) << m;
    EXPECT_LT(out[0], 0.25f); // half the taps fall before the signal
    sk::decimateBlackman(ones.data(), 1001, 1, out);
    EXPECT_EQ(out.size(), 1001u);
    sk::decimateBlackman(ones.data(), 3, 4, out);
    EXPECT_TRUE(out.empty());
    sk::decimateBlackman(ones.data(), 0, 4, out);
    EXPECT_TRUE(out.empty());
}

// Gain of the decimator for a sine at hz, measured away from the edges.
double decimatorGainDb(double hz, double rate, std::uint32_t d)
{
    const std::vector<float> x = sine(48000, hz, rate, 0.5);
    std::vector<float> y;
    sk::decimateBlackman(x.data(), static_cast<std::int64_t>(x.size()), d, y);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t m = 200; m + 200 < y.size(); ++m, ++count)
        sum += static_cast<double>(y[m]) * y[m];
    return 10.0 * std::log10(sum / static_cast<double>(count) / 0.125);
}

TEST(DecimateBlackman, PassbandAndStopband)
{
    // Factor 4 at 48 kHz: 12 kHz out, cutoff 0.42 / 4 x 48 kHz = 5040 Hz. Flat to a sixth of
    // the new rate; everything that would fold back below 3 kHz (where the pitch search
    // looks) is at least 65 dB down.
    for (double hz = 100.0; hz <= 2000.0; hz += 100.0)
        EXPECT_NEAR(decimatorGainDb(hz, 48000.0, 4), 0.0, 0.1) << hz << " Hz";
    EXPECT_GT(decimatorGainDb(4000.0, 48000.0, 4), -3.0);
    for (double hz = 9000.0; hz < 24000.0; hz += 250.0)
        EXPECT_LT(decimatorGainDb(hz, 48000.0, 4), -65.0) << hz << " Hz";
    // Factor 8 at 96 kHz: the same response scaled with the rate.
    EXPECT_NEAR(decimatorGainDb(1000.0, 96000.0, 8), 0.0, 0.1);
    EXPECT_LT(decimatorGainDb(18000.0, 96000.0, 8), -65.0);
}

// The decimator as first written: one output at a time, its taps in order.
std::vector<float> plainDecimation(const std::vector<float>& in, std::int64_t n, std::int64_t d)
{
    const std::int64_t taps = 8 * d + 1, centre = 4 * d;
    const double fc = 0.42 / static_cast<double>(d);
    std::vector<double> h(static_cast<std::size_t>(taps));
    double sum = 0.0;
    for (std::int64_t i = 0; i < taps; ++i) {
        const double t = static_cast<double>(i - centre);
        double v = i == centre ? 2.0 * fc : std::sin(2.0 * kPi * fc * t) / (kPi * t);
        const double a = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(8 * d);
        v *= 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
        h[static_cast<std::size_t>(i)] = v;
        sum += v;
    }
    for (double& v : h)
        v /= sum;
    std::vector<float> out(static_cast<std::size_t>(n / d));
    for (std::int64_t k = 0; k < n / d; ++k) {
        const std::int64_t base = k * d + centre;
        double acc = 0.0;
        for (std::int64_t i = std::max<std::int64_t>(0, base - (n - 1)); i <= std::min(taps - 1, base); ++i)
            acc += h[static_cast<std::size_t>(i)] * static_cast<double>(in[static_cast<std::size_t>(base - i)]);
        out[static_cast<std::size_t>(k)] = static_cast<float>(acc);
    }
    return out;
}

TEST(DecimateBlackman, EveryOutputMatchesThePlainSumsToTheBit)
{
    // Factors of the usual rates and odd ones, lengths shorter than the filter, at
    // its edges, and long enough for several blocks of outputs with a ragged end;
    // alone and on a pool, where the longest run over several ranges of outputs.
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(300000);
    for (float& v : x)
        v = d(rng);
    sk::WorkPool three(3);
    for (sk::WorkPool* pool : {static_cast<sk::WorkPool*>(nullptr), &three})
        for (std::int64_t factor : {2, 3, 4, 5, 8, 16})
            for (std::int64_t n : {std::int64_t{1}, factor, 8 * factor, 8 * factor + 1, 9 * factor + 3,
                                   12 * factor + 1, std::int64_t{4099}, std::int64_t{39999}, std::int64_t{299997}}) {
                std::vector<float> fast;
                sk::decimateBlackman(x.data(), n, static_cast<std::uint32_t>(factor), fast, pool);
                const std::vector<float> plain = plainDecimation(x, n, factor);
                ASSERT_EQ(fast.size(), plain.size()) << factor << " " << n;
                for (std::size_t k = 0; k < plain.size(); ++k)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[k]), std::bit_cast<std::uint32_t>(plain[k]))
                        << "factor " << factor << " length " << n << " output " << k << (pool ? " on a pool" : "");
            }
}

struct YinSetup {
    double rate = 12000.0;
    int window = 420;
    int smallest = 10;
    int largest = 218;
};

TEST(YinPitch, FindsKnownPitchesFrom60To1000Hz)
{
    const YinSetup s;
    std::vector<float> scratch(static_cast<std::size_t>(s.largest) + 1);
    for (double f0 : {60.0, 82.4, 110.0, 146.8, 196.0, 261.6, 349.2, 440.0, 587.3, 784.0, 1000.0}) {
        // a voice-like tone: harmonics falling 6 dB per octave
        std::vector<float> x(2000, 0.0f);
        for (int h = 1; h * f0 < 5000.0; ++h)
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] += static_cast<float>(0.3 / h * std::sin(2.0 * kPi * h * f0 * static_cast<double>(i) / s.rate));
        float pitch = -1.0f, aperiodicity = -1.0f;
        sk::yinPitch(x, 300, s.window, s.smallest, s.largest, s.rate, scratch, pitch, aperiodicity);
        EXPECT_NEAR(pitch, f0, 0.01 * f0) << f0;
        EXPECT_LT(aperiodicity, 0.1f) << f0;
    }
}

TEST(YinPitch, NoEstimateForSilenceNoiseAndWindowsOutsideTheSignal)
{
    const YinSetup s;
    std::vector<float> scratch(static_cast<std::size_t>(s.largest) + 1);
    float pitch = 5.0f, aperiodicity = 5.0f;
    sk::yinPitch(std::vector<float>(2000, 1e-6f), 300, s.window, s.smallest, s.largest, s.rate, scratch, pitch,
                 aperiodicity);
    EXPECT_EQ(pitch, 0.0f);
    EXPECT_EQ(aperiodicity, 1.0f);

    const std::vector<float> tone = sine(2000, 200.0, s.rate);
    for (std::int64_t start : {-1LL, 2000LL - s.window - s.largest - 1, 5000LL}) {
        pitch = aperiodicity = 5.0f;
        sk::yinPitch(tone, start, s.window, s.smallest, s.largest, s.rate, scratch, pitch, aperiodicity);
        EXPECT_EQ(pitch, 0.0f) << start;
        EXPECT_EQ(aperiodicity, 1.0f) << start;
    }
    // the last window that fits still gives a pitch
    sk::yinPitch(tone, 2000 - s.window - s.largest - 2, s.window, s.smallest, s.largest, s.rate, scratch, pitch,
                 aperiodicity);
    EXPECT_NEAR(pitch, 200.0f, 2.0f);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> noise(2000);
    for (float& v : noise)
        v = d(rng);
    sk::yinPitch(noise, 300, s.window, s.smallest, s.largest, s.rate, scratch, pitch, aperiodicity);
    EXPECT_GT(aperiodicity, 0.25f);
}

TEST(YinPitch, MinimumAtTheSmallestLagGivesNoPitch)
{
    // 1200 Hz at 12 kHz has its period at lag 10, the smallest lag searched.
    const YinSetup s;
    std::vector<float> scratch(static_cast<std::size_t>(s.largest) + 1);
    float pitch = -1.0f, aperiodicity = -1.0f;
    sk::yinPitch(sine(2000, 1200.0, s.rate), 300, s.window, s.smallest, s.largest, s.rate, scratch, pitch,
                 aperiodicity);
    EXPECT_EQ(pitch, 0.0f);
    EXPECT_LT(aperiodicity, 0.15f);
}

TEST(YinPitch, ShortScratchIsGrownNotOverrun)
{
    const YinSetup s;
    const std::vector<float> tone = sine(2000, 230.0, s.rate);
    std::vector<float> full(static_cast<std::size_t>(s.largest) + 1), tiny(1);
    float p1 = 0, a1 = 0, p2 = 0, a2 = 0;
    sk::yinPitch(tone, 300, s.window, s.smallest, s.largest, s.rate, full, p1, a1);
    sk::yinPitch(tone, 300, s.window, s.smallest, s.largest, s.rate, tiny, p2, a2);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(a1, a2);
    EXPECT_GE(tiny.size(), static_cast<std::size_t>(s.largest) + 1);
    // nonsense lags and windows give no estimate instead of reading outside the buffers
    for (auto [w, lo, hi] : {std::tuple{0, 10, 218}, std::tuple{420, -3, 218}, std::tuple{420, 10, 0}}) {
        sk::yinPitch(tone, 300, w, lo, hi, s.rate, full, p1, a1);
        EXPECT_EQ(p1, 0.0f);
        EXPECT_EQ(a1, 1.0f);
    }
}

// The plain YIN of one sum after another, as the estimate was first written: the
// estimate must match it to the bit in every lag, whatever the grouping of the lags.
void plainYin(const std::vector<float>& x, std::int64_t s, int w, int smallestLag, int largestLag, double rate,
              std::vector<float>& dn, float& pitch, float& aperiodicity)
{
    pitch = 0.0f;
    aperiodicity = 1.0f;
    const float* p = x.data() + s;
    dn.assign(static_cast<std::size_t>(largestLag) + 1, 0.0f);
    dn[0] = 1.0f;
    double running = 0.0;
    for (int tau = 1; tau <= largestLag; ++tau) {
        double d = 0.0;
        for (int i = 0; i < w; ++i) {
            const double e = static_cast<double>(p[i]) - p[i + tau];
            d += e * e;
        }
        running += d;
        dn[static_cast<std::size_t>(tau)] = static_cast<float>(tau * d / std::max(running, 1e-20));
    }
    if (smallestLag >= largestLag)
        return;
    int tau = -1;
    for (int t = smallestLag; t < largestLag; ++t)
        if (dn[static_cast<std::size_t>(t)] < 0.15f) {
            tau = t;
            while (tau + 1 < largestLag && dn[static_cast<std::size_t>(tau) + 1] < dn[static_cast<std::size_t>(tau)])
                ++tau;
            break;
        }
    if (tau < 0) {
        tau = smallestLag;
        for (int t = smallestLag + 1; t < largestLag; ++t)
            if (dn[static_cast<std::size_t>(t)] < dn[static_cast<std::size_t>(tau)])
                tau = t;
    }
    const auto at = [&](int t) { return static_cast<double>(dn[static_cast<std::size_t>(t)]); };
    if (tau <= smallestLag || tau >= largestLag - 1) {
        aperiodicity = tau < 1 ? 1.0f : dn[static_cast<std::size_t>(tau)];
        return;
    }
    const double a = at(tau - 1), b = at(tau), c = at(tau + 1);
    const double g = a - 2.0 * b + c;
    double delta = 0.0;
    if (std::abs(g) > 1e-12)
        delta = std::clamp((a - c) * 0.5 / g, -1.0, 1.0);
    pitch = static_cast<float>(rate / (tau + delta));
    aperiodicity = dn[static_cast<std::size_t>(tau)];
}

TEST(YinPitch, EveryLagMatchesThePlainSumsToTheBit)
{
    // A voiced tone with noise, so that sums differ in their last bits with any other
    // order of addition; and noise alone, which has no dip, so that the search reads
    // every lag.
    std::mt19937 rng(17);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> voiced(12000), unvoiced(12000);
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        voiced[i] = static_cast<float>(0.4 * std::sin(2.0 * kPi * 173.0 * static_cast<double>(i) / 12000.0)
                                       + 0.2 * std::sin(2.0 * kPi * 346.0 * static_cast<double>(i) / 12000.0))
                    + noise(rng);
        unvoiced[i] = 4.0f * noise(rng);
    }
    struct Shape {
        int window, smallest, largest;
    };
    // Lag counts below, at and past every grouping of lags, the windows of the pitch
    // trackers at 12 kHz and near 18 kHz, and a stretch too long for the stack.
    std::vector<Shape> shapes{{420, 10, 218}, {630, 16, 327}, {3000, 20, 1500}, {1, 0, 1}, {7, 2, 5}};
    for (int lags = 1; lags <= 75; ++lags)
        shapes.push_back({33 + lags % 5, 2, lags});
    for (const std::vector<float>* x : {&voiced, &unvoiced})
        for (const Shape& s : shapes)
            for (std::int64_t start : {0LL, 1LL, 777LL, 4099LL}) {
                std::vector<float> fast, plain;
                float p1 = -1.0f, a1 = -1.0f, p2 = -1.0f, a2 = -1.0f;
                sk::yinPitch(*x, start, s.window, s.smallest, s.largest, 12000.0, fast, p1, a1);
                plainYin(*x, start, s.window, s.smallest, s.largest, 12000.0, plain, p2, a2);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(p1), std::bit_cast<std::uint32_t>(p2)) << s.largest;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(a1), std::bit_cast<std::uint32_t>(a2)) << s.largest;
                if (s.smallest >= s.largest)
                    continue; // nothing to search
                // The lags the search reads: up to the end of the first dip's descent and
                // the one after it, or every lag below the largest when there is no dip.
                std::size_t read = static_cast<std::size_t>(std::max(s.largest - 1, 0));
                for (int t = s.smallest; t < s.largest; ++t)
                    if (plain[static_cast<std::size_t>(t)] < 0.15f) {
                        int tau = t;
                        while (tau + 1 < s.largest &&
                               plain[static_cast<std::size_t>(tau + 1)] < plain[static_cast<std::size_t>(tau)])
                            ++tau;
                        read = static_cast<std::size_t>(std::min(tau + 1, s.largest - 1));
                        break;
                    }
                ASSERT_GE(fast.size(), plain.size());
                for (std::size_t t = 0; t <= read && t < plain.size(); ++t)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[t]), std::bit_cast<std::uint32_t>(plain[t]))
                        << "window " << s.window << " lags " << s.largest << " start " << start << " lag " << t;
            }
}

TEST(Percentile, RankBySelection)
{
    struct Case {
        float p;
        float expected;
    };
    for (const Case c : {Case{50, 2}, Case{100, 5}, Case{-10, 1}, Case{0, 1}, Case{75, 3}, Case{250, 5}}) {
        std::vector<float> v{5, 1, 3, 2};
        EXPECT_EQ(sk::percentile(v, c.p), c.expected) << c.p;
    }
    std::vector<float> empty;
    EXPECT_EQ(sk::percentile(empty, 50), 0.0f);
    std::vector<float> v{5, 1, 3, 2};
    EXPECT_EQ(sk::percentile(v, std::nanf("")), 1.0f);
    // not-a-number values rank above every number
    const float nan = std::nanf("");
    std::vector<float> damaged;
    for (int i = 0; i < 200; ++i)
        damaged.push_back(i % 3 == 0 ? nan : static_cast<float>(i % 50));
    std::vector<float> copy = damaged;
    EXPECT_EQ(sk::percentile(copy, 0), 0.0f);
    copy = damaged;
    EXPECT_TRUE(std::isnan(sk::percentile(copy, 100)));
}

// A power spectrum with every harmonic of f0 at power 1 and nothing between.
std::vector<double> harmonicComb(double f0, double binWidth, int bins)
{
    std::vector<double> p(static_cast<std::size_t>(bins), 0.0);
    for (int m = 1; m * f0 / binWidth < bins - 1; ++m)
        p[static_cast<std::size_t>(std::lround(m * f0 / binWidth))] = 1.0;
    return p;
}

TEST(HarmonicLevels, CountsTheHarmonicsInsideEachBand)
{
    const double binWidth = 48000.0 / 4096.0;
    const std::vector<double> p = harmonicComb(200.0, binWidth, 2049);
    std::vector<float> grid;
    for (double f = 50.0; f <= 20000.0; f *= std::pow(2.0, 1.0 / 12.0))
        grid.push_back(static_cast<float>(f));
    std::vector<double> work, sums(grid.size(), 0.0);
    std::vector<std::int32_t> counts(grid.size(), 0);
    sk::harmonicLevels(p.data(), 2049, binWidth, 200.0, 4500.0, grid, work, sums, counts);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double f = grid[i];
        if (f < 200.0 || f >= 22 * 200.0) {
            EXPECT_EQ(counts[i], 0) << f;
            continue;
        }
        ASSERT_EQ(counts[i], 1) << f;
        // every harmonic at 0 dB: the sum is the number of harmonics in a third octave
        EXPECT_NEAR(sums[i], 0.23156333016903374 * f / 200.0, 1e-6 * f) << f;
    }
}

TEST(HarmonicLevels, OutsideTheSingingRangeOrTooFewHarmonicsDoesNothing)
{
    const double binWidth = 48000.0 / 4096.0;
    const std::vector<double> p = harmonicComb(55.0, binWidth, 2049);
    const std::vector<float> grid{100.0f, 200.0f, 400.0f, 800.0f, 1600.0f};
    std::vector<double> work, sums(grid.size(), 0.0);
    std::vector<std::int32_t> counts(grid.size(), 0);
    for (auto [f0, top] : {std::pair{55.0, 4500.0}, std::pair{1100.0, 4500.0}, std::pair{300.0, 599.0},
                           std::pair{std::nan(""), 4500.0}})
        sk::harmonicLevels(p.data(), 2049, binWidth, f0, top, grid, work, sums, counts);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        EXPECT_EQ(counts[i], 0);
        EXPECT_EQ(sums[i], 0.0);
    }
    // sums shorter than the grid are filled as far as they reach
    std::vector<double> shortSums(2, 0.0);
    std::vector<std::int32_t> shortCounts(2, 0);
    sk::harmonicLevels(p.data(), 2049, binWidth, 100.0, 4500.0, grid, work, shortSums, shortCounts);
    EXPECT_EQ(shortCounts[0], 1);
    EXPECT_EQ(shortCounts[1], 1);
}

TEST(HarmonicLevels, TermsReachTheGridPointsFromThePitchToTheLastHarmonic)
{
    // The terms of one frame, found apart from the sums (as frames measured side by
    // side find them): the span starts at the first grid point at or above f0 and
    // ends before the first at or above the last harmonic, or at the points given;
    // no term is written outside it; added in, they are what harmonicLevels adds.
    const double binWidth = 48000.0 / 4096.0;
    std::vector<float> grid;
    for (double f = 50.0; f <= 20000.0; f *= std::pow(2.0, 1.0 / 12.0))
        grid.push_back(static_cast<float>(f));
    const auto firstAtOrAbove = [&grid](double hz, std::size_t points) {
        std::size_t i = 0;
        while (i < points && grid[i] < hz)
            ++i;
        return i;
    };
    struct Case {
        double f0, top;
        std::size_t points;
    };
    for (const Case c : {Case{200.0, 4500.0, grid.size()}, Case{123.4, 4500.0, grid.size()},
                         Case{100.0, 4500.0, 20}, Case{300.0, 650.0, grid.size()}, Case{55.0, 4500.0, grid.size()},
                         Case{150.0, 4500.0, 0}}) {
        SCOPED_TRACE(std::to_string(c.f0) + " Hz to " + std::to_string(c.top) + " Hz, " + std::to_string(c.points) +
                     " points");
        const std::vector<double> p = harmonicComb(c.f0, binWidth, 2049);
        std::vector<double> work, terms(grid.size(), -1.0);
        const sk::HarmonicSpan span =
            sk::harmonicTerms(p.data(), 2049, binWidth, c.f0, c.top, grid, c.points, work, terms.data());
        const bool measured = c.f0 > 55.0 && c.top / c.f0 >= 2.0;
        const std::size_t first = measured ? firstAtOrAbove(c.f0, c.points) : 0;
        const std::size_t last =
            measured ? firstAtOrAbove(static_cast<int>(c.top / c.f0) * c.f0, c.points) : 0;
        EXPECT_EQ(span.first, first);
        EXPECT_EQ(span.last, std::max(first, last));
        for (std::size_t i = 0; i < grid.size(); ++i)
            EXPECT_EQ(terms[i] >= 0.0, i >= span.first && i < span.last) << grid[i] << " Hz";

        std::vector<double> sums(c.points, 0.0);
        std::vector<std::int32_t> counts(c.points, 0);
        sk::harmonicLevels(p.data(), 2049, binWidth, c.f0, c.top, grid, work, sums, counts);
        for (std::size_t i = 0; i < c.points; ++i) {
            const bool in = i >= span.first && i < span.last;
            EXPECT_EQ(counts[i], in ? 1 : 0) << grid[i] << " Hz";
            EXPECT_EQ(sums[i], in ? terms[i] : 0.0) << grid[i] << " Hz";
        }
    }
}

TEST(BandCurveDb, WhiteSpectrumRisesWithTheBandWidth)
{
    const double binWidth = 10.0;
    const std::vector<double> flat(2049, 1.0);
    const std::vector<float> grid{100.0f, 1000.0f, 10000.0f, 30000.0f};
    const std::vector<float> curve = sk::bandCurveDb(flat, binWidth, grid);
    ASSERT_EQ(curve.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(curve[static_cast<std::size_t>(i)],
                    10.0 * std::log10(grid[static_cast<std::size_t>(i)] * 0.23156333016903374 / binWidth), 1e-4);
    EXPECT_NEAR(curve[3], -300.0f, 1e-3f); // past the spectrum: the power floor
    EXPECT_TRUE(sk::bandCurveDb(flat, binWidth, {}).empty());
}

TEST(SibilanceExcessDb, MedianDifferenceWithEnoughFrames)
{
    std::vector<std::uint8_t> classes;
    std::vector<float> energy;
    for (int i = 0; i < 10; ++i) {
        classes.push_back(1);
        energy.push_back(1e-4f);
    }
    for (int i = 0; i < 2; ++i) {
        classes.push_back(2);
        energy.push_back(1e-2f);
    }
    EXPECT_EQ(sk::sibilanceExcessDb(classes, energy), 0.0f); // 2 sibilant frames
    classes.push_back(2);
    energy.push_back(1e-2f);
    EXPECT_NEAR(sk::sibilanceExcessDb(classes, energy), 20.0f, 1e-3f);
    energy.resize(12); // the third sibilant frame has no value
    EXPECT_EQ(sk::sibilanceExcessDb(classes, energy), 0.0f);
}

TEST(BuildToneCurve, EnvelopeAlignedToTheSpectrumAndHandedOver)
{
    sk::TakeAnalysis a;
    for (double f = 50.0; f <= 20000.0; f *= std::pow(2.0, 1.0 / 12.0))
        a.gridHz.push_back(static_cast<float>(f));
    const std::size_t n = a.gridHz.size();
    a.f0Median = 200.0f;
    a.spectrumDb.assign(n, -6.0f);
    std::vector<double> sums(n, 0.0);
    std::vector<std::int32_t> counts(n, 0);
    // few counts everywhere: nothing is known and the tone curve is the spectrum
    a.buildToneCurve(sums, std::vector<std::int32_t>(n, 9), 30);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(a.envelopeDb[i], -200.0f);
        EXPECT_EQ(a.toneDb[i], a.spectrumDb[i]);
    }
    // an envelope at +20 dB up to 2 kHz: moved onto the spectrum (-6 dB) and used up to 1 kHz
    for (std::size_t i = 0; i < n; ++i)
        if (a.gridHz[i] <= 2000.0f) {
            sums[i] = 100.0 * 12;
            counts[i] = 12;
        }
    a.spectrumDb.assign(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        a.spectrumDb[i] = a.gridHz[i] < 1000.0f ? 3.0f : -6.0f;
    a.buildToneCurve(sums, counts, 50);
    for (std::size_t i = 0; i < n; ++i) {
        const float f = a.gridHz[i];
        if (f > 2000.0f) {
            EXPECT_EQ(a.envelopeDb[i], -200.0f) << f;
            EXPECT_EQ(a.toneDb[i], a.spectrumDb[i]) << f;
        } else {
            EXPECT_NEAR(a.envelopeDb[i], -6.0f, 1e-4f) << f; // median offset over 1000..1800 Hz
        }
        if (f <= 1000.0f) {
            EXPECT_NEAR(a.toneDb[i], -6.0f, 1e-4f) << f;
        }
    }
    a.gridHz.clear();
    a.buildToneCurve(sums, counts, 50);
    EXPECT_TRUE(a.envelopeDb.empty());
    EXPECT_TRUE(a.toneDb.empty());
}

} // namespace

} // namespace ORVA_TEST_FILE
