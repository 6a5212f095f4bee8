#include "dsp/BiquadDesigner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kPi = std::numbers::pi;

double digitalDb(const sk::BiquadCoeffs& c, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> num = c.b0 + c.b1 * z1 + c.b2 * z1 * z1;
    const std::complex<double> den = 1.0 + c.a1 * z1 + c.a2 * z1 * z1;
    return 20.0 * std::log10(std::abs(num / den));
}

// Analogue response of the cookbook prototypes (gain types from the prototype
// table, cut and band-pass types from their textbook transfer functions) at the
// normalised frequency x = w / w0.
double analogueDb(unsigned type, double q, double gainDb, double x)
{
    const std::complex<double> s(0.0, x);
    std::complex<double> h;
    switch (type) {
    case 0:
    case 1:
    case 2: {
        const sk::BiquadPrototype p = sk::biquadPrototype(type, q, gainDb);
        h = (p.n2 * s * s + p.n1 * s + p.n0) / (p.d2 * s * s + p.d1 * s + p.d0);
        break;
    }
    case 3:
        h = 1.0 / (s * s + s / q + 1.0);
        break;
    case 4:
        h = s * s / (s * s + s / q + 1.0);
        break;
    default:
        h = (s / q) / (s * s + s / q + 1.0);
        break;
    }
    return 20.0 * std::log10(std::abs(h));
}

struct DesignCase {
    unsigned type;
    double fs, f, q, gain;
};

// The cookbook is the bilinear transform of the prototype with the band
// frequency pre-warped: the digital response at w equals the analogue one at
// tan(w/2) / tan(w0/2). Checked on a table of types and frequencies.
TEST(BiquadDesigner, CookbookFollowsTheBilinearPrototype)
{
    const DesignCase cases[] = {
        {0, 48000, 1000, 0.7, 6},   {0, 44100, 250, 4, -9},   {1, 48000, 120, 0.7071, 5},
        {1, 96000, 3000, 1.2, -7},  {2, 48000, 8000, 0.7071, 4}, {2, 44100, 12000, 0.5, -6},
        {3, 48000, 5000, 0.7071, 0}, {4, 48000, 80, 0.7071, 0}, {4, 96000, 30, 2.0, 0},
        {5, 48000, 2000, 3.0, 0},   {7, 44100, 700, 1.0, 0},
    };
    for (const DesignCase& dc : cases) {
        const sk::BiquadCoeffs c = sk::designBiquadCookbook(dc.type, dc.fs, dc.f, dc.q, dc.gain);
        const double w0 = 2 * kPi * dc.f / dc.fs;
        for (double hz : {20.0, 60.0, 200.0, 700.0, 1500.0, 4000.0, 9000.0, 15000.0, 19000.0}) {
            const double w = 2 * kPi * hz / dc.fs;
            const double expect = analogueDb(dc.type, dc.q, dc.gain, std::tan(w / 2) / std::tan(w0 / 2));
            EXPECT_NEAR(digitalDb(c, w), expect, 1e-6 + 1e-6 * std::abs(expect))
                << "type " << dc.type << " fs " << dc.fs << " f " << dc.f << " at " << hz;
        }
    }
}

// Near the top of the band the matched design tracks the analogue prototype
// (compared at the same frequency ratio, no pre-warp) far better than the
// cookbook, which cramps toward Nyquist.
TEST(BiquadDesigner, MatchedDesignTracksTheAnaloguePrototypeNearNyquist)
{
    const DesignCase cases[] = {
        {0, 48000, 10000, 0.7071, 6}, {0, 48000, 16000, 1.5, -8}, {0, 44100, 12000, 2.0, 9},
        {2, 48000, 10000, 0.7071, 6}, {2, 44100, 8000, 0.7071, -6}, {1, 48000, 9000, 0.7071, 5},
        {0, 96000, 20000, 1.0, 6},
    };
    for (const DesignCase& dc : cases) {
        const sk::BiquadCoeffs c = sk::designBiquad(dc.type, dc.fs, dc.f, dc.q, dc.gain);
        const sk::BiquadCoeffs cb = sk::designBiquadCookbook(dc.type, dc.fs, dc.f, dc.q, dc.gain);
        const double w0 = 2 * kPi * dc.f / dc.fs;
        double worst = 0.0, worstCookbook = 0.0;
        for (double hz = 20.0; hz <= std::min(20000.0, 0.47 * dc.fs); hz *= 1.05) {
            const double w = 2 * kPi * hz / dc.fs;
            const double target = analogueDb(dc.type, dc.q, dc.gain, w / w0);
            worst = std::max(worst, std::abs(digitalDb(c, w) - target));
            worstCookbook = std::max(worstCookbook, std::abs(digitalDb(cb, w) - target));
        }
        RecordProperty("worst_" + std::to_string(dc.type) + "_" + std::to_string(int(dc.f)), std::to_string(worst) + " cookbook " + std::to_string(worstCookbook));
        EXPECT_LT(worst, 0.8) << "type " << dc.type << " f " << dc.f << " fs " << dc.fs;
        EXPECT_LT(worst, 0.5 * worstCookbook) << "type " << dc.type << " f " << dc.f;
        // the designer's own error measure agrees with the choice
        const sk::BiquadPrototype p = sk::biquadPrototype(dc.type, dc.q, dc.gain);
        EXPECT_LE(sk::biquadDesignError(c, dc.fs, w0, p.n2, p.n1, p.n0, p.d2, p.d1, p.d0),
                  sk::biquadDesignError(cb, dc.fs, w0, p.n2, p.n1, p.n0, p.d2, p.d1, p.d0) + 0.01);
    }
    // at 10 kHz, 48 kHz, +6 dB the matched design is the one chosen, and the cookbook is clearly worse
    const sk::BiquadCoeffs c = sk::designBiquad(0, 48000, 10000, 0.7071, 6);
    const sk::BiquadCoeffs cb = sk::designBiquadCookbook(0, 48000, 10000, 0.7071, 6);
    EXPECT_NE(c.b0, cb.b0);
    EXPECT_NEAR(digitalDb(c, 2 * kPi * 10000 / 48000), 6.0, 0.3);
}

TEST(BiquadDesigner, LowBandsUseTheCookbookAndCutTypesIgnoreGain)
{
    // 500 Hz at 48 kHz: w0 ~ 0.065, below the matched threshold
    const sk::BiquadCoeffs a = sk::designBiquad(0, 48000, 500, 1.0, 6);
    const sk::BiquadCoeffs b = sk::designBiquadCookbook(0, 48000, 500, 1.0, 6);
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.a2, b.a2);
    const sk::BiquadCoeffs lp1 = sk::designBiquad(3, 48000, 5000, 0.7, 0);
    const sk::BiquadCoeffs lp2 = sk::designBiquad(3, 48000, 5000, 0.7, 12);
    EXPECT_EQ(lp1.b0, lp2.b0);
    EXPECT_EQ(lp1.a1, lp2.a1);
    // a band-pass peaks at 0 dB
    const sk::BiquadCoeffs bp = sk::designBiquad(9, 48000, 2000, 3, 0);
    EXPECT_NEAR(digitalDb(bp, 2 * kPi * 2000 / 48000), 0.0, 1e-9);
    const sk::BiquadCoeffs bp5 = sk::designBiquad(5, 48000, 2000, 3, 0);
    EXPECT_EQ(bp.b0, bp5.b0);
}

TEST(BiquadDesigner, TinyGainIsTheIdentity)
{
    for (unsigned type : {0u, 1u, 2u}) {
        const sk::BiquadCoeffs c = sk::designBiquad(type, 48000, 1000, 1, 0.00005);
        EXPECT_EQ(c.b0, 1.0);
        EXPECT_EQ(c.b1, 0.0);
        EXPECT_EQ(c.b2, 0.0);
        EXPECT_EQ(c.a1, 0.0);
        EXPECT_EQ(c.a2, 0.0);
    }
}

TEST(BiquadDesigner, ClampsFrequencyAndQ)
{
    auto same = [](const sk::BiquadCoeffs& x, const sk::BiquadCoeffs& y) {
        return x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2;
    };
    EXPECT_TRUE(same(sk::designBiquad(4, 48000, 2, 0.7, 0), sk::designBiquad(4, 48000, 5, 0.7, 0)));
    EXPECT_TRUE(same(sk::designBiquad(1, 48000, 2, 0.7, 6), sk::designBiquad(1, 48000, 5, 0.7, 6)));
    EXPECT_TRUE(same(sk::designBiquad(0, 48000, 30000, 1, 6), sk::designBiquad(0, 48000, 0.4995 * 48000, 1, 6)));
    EXPECT_TRUE(same(sk::designBiquad(3, 48000, 30000, 1, 0), sk::designBiquad(3, 48000, 0.4995 * 48000, 1, 0)));
    EXPECT_TRUE(same(sk::designBiquad(0, 48000, 1000, 0.01, 6), sk::designBiquad(0, 48000, 1000, 0.05, 6)));
    EXPECT_TRUE(same(sk::designBiquad(0, 48000, 12000, 0.01, 6), sk::designBiquad(0, 48000, 12000, 0.05, 6)));
}

// Unusable requests never produce NaN or infinite coefficients.
TEST(BiquadDesigner, NeverReturnsNonFiniteCoefficients)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double rates[] = {48000, 0, -1, nan, inf, 8000, 384000};
    const double freqs[] = {1000, 0, -5, nan, inf, -inf, 1e12, 23999};
    const double qs[] = {0.7, 0, -1, nan, inf, 1e-300, 1e300};
    const double gains[] = {6, -6, 0, nan, inf, -inf, 1e6, -400};
    int checked = 0;
    for (unsigned type = 0; type < 7; ++type)
        for (double fs : rates)
            for (double f : freqs)
                for (double q : qs)
                    for (double g : gains) {
                        const sk::BiquadCoeffs c = sk::designBiquad(type, fs, f, q, g);
                        const sk::BiquadCoeffs cb = sk::designBiquadCookbook(type, fs, f, q, g);
                        for (double v : {c.b0, c.b1, c.b2, c.a1, c.a2, cb.b0, cb.b1, cb.b2, cb.a1, cb.a2})
                            ASSERT_TRUE(std::isfinite(v)) << type << " " << fs << " " << f << " " << q << " " << g;
                        ++checked;
                    }
    EXPECT_GT(checked, 10000);
    // an extreme but real gain stays a real, stable boost
    const sk::BiquadCoeffs big = sk::designBiquad(0, 48000, 12000, 1, 1000);
    EXPECT_NEAR(digitalDb(big, 2 * kPi * 12000 / 48000), 120.0, 3.0);
}

// The per-thread grid keeps four rates; a fifth evicts the oldest. Results never
// depend on what the cache held before.
TEST(BiquadDesigner, GridCacheGivesIdenticalResultsAcrossRates)
{
    const double rates[] = {44100, 48000, 88200, 96000, 32000, 44100, 192000, 48000};
    std::vector<sk::BiquadCoeffs> first;
    for (double fs : rates)
        first.push_back(sk::designBiquad(0, fs, 0.3 * fs, 1.0, 5));
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < std::size(rates); ++i) {
            const sk::BiquadCoeffs c = sk::designBiquad(0, rates[i], 0.3 * rates[i], 1.0, 5);
            EXPECT_EQ(c.b0, first[i].b0);
            EXPECT_EQ(c.b2, first[i].b2);
            EXPECT_EQ(c.a1, first[i].a1);
        }
    // the out-parameter form is the same designer
    sk::BiquadCoeffs out;
    sk::designBiquad(out, 2, 48000, 11000, 0.7, -4);
    EXPECT_EQ(out.b1, sk::designBiquad(2u, 48000, 11000, 0.7, -4).b1);
}

} // namespace

} // namespace ORVA_TEST_FILE
