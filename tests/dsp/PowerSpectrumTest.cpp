/*
 * Checks sk::PowerSpectrum::compute against two references. One is a direct DFT of the windowed
 * frame summed in long double. The other reruns the plan's own steps by hand and must agree to the
 * bit: the windowed samples are packed into a half-length complex transform, the butterflies run,
 * and the result is split into the real spectrum's n/2 + 1 bins.
 */
#include "dsp/PowerSpectrum.h"
#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// The kernel equals |forward(window x samples)|^2 computed in double, and a
// second call on the same plan is independent of the first.
TEST(PowerSpectrum, MatchesTheDirectTransformOfTheWindowedFrame)
{
    for (int n : {2, 64, 1024}) {
        sk::RealFft plan(n);
        std::mt19937 rng(static_cast<unsigned>(n));
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> x(static_cast<std::size_t>(n)), w(x.size());
        for (int i = 0; i < n; ++i) {
            x[static_cast<std::size_t>(i)] = d(rng);
            // A Hann window shifted by half a sample, so no tap is exactly zero; for n = 2 both
            // taps are 0.5 - 0.5*cos(pi/2) = 0.5 and 0.5 - 0.5*cos(3pi/2) = 0.5.
            w[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos((2 * std::numbers::pi * i + std::numbers::pi) / n));
        }
        std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
        sk::PowerSpectrum::compute(plan, x.data(), w.data(), power.data());
        // Only the second call's output is checked, so anything the first call left in the plan's
        // work arrays would show up here.
        sk::PowerSpectrum::compute(plan, x.data(), w.data(), power.data());
        for (int k = 0; k <= n / 2; ++k) {
            long double re = 0, im = 0;
            for (int t = 0; t < n; ++t) {
                const long double a = -2.0L * std::numbers::pi_v<long double> * k * t / n;
                const long double v = static_cast<long double>(w[static_cast<std::size_t>(t)]) * x[static_cast<std::size_t>(t)];
                re += v * std::cos(a);
                im += v * std::sin(a);
            }
            const double expect = static_cast<double>(re * re + im * im);
            // The tolerance is absolute for bins near zero power and relative for large ones,
            // since it scales with 1 + expect.
            ASSERT_NEAR(power[static_cast<std::size_t>(k)], expect, 1e-9 * (1.0 + expect)) << n << " bin " << k;
        }
    }
}

TEST(PowerSpectrum, EveryBinMatchesThePlainSplitToTheBit)
{
    // The plan's butterflies on the windowed samples, then the split and the powers
    // one bin at a time as first written: the kernel gives the same doubles.
    for (int n = 2; n <= 8192; n *= 2) {
        sk::RealFft plan(n), plain(n);
        std::mt19937 rng(static_cast<unsigned>(n) + 1u);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> x(static_cast<std::size_t>(n)), w(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = d(rng);
            w[i] = d(rng);
        }
        const auto m = static_cast<std::size_t>(n / 2);
        std::vector<double> power(m + 1), want(m + 1);
        sk::PowerSpectrum::compute(plan, x.data(), w.data(), power.data());
        // Even windowed samples go to the real part and odd ones to the imaginary part, each at
        // the bit-reversed slot, so the butterflies give the m-point complex transform in natural
        // order.
        for (std::size_t j = 0; j < m; ++j) {
            const auto p = static_cast<std::size_t>(plain.bitReverse[j]);
            plain.workRe[p] = static_cast<double>(w[2 * j]) * x[2 * j];
            plain.workIm[p] = static_cast<double>(w[2 * j + 1]) * x[2 * j + 1];
        }
        plain.butterflies(false);
        // The split pairs bin k with bin m - k, so k = 0 reads index m; copying bin 0 there wraps
        // the m-point transform's period.
        plain.workRe[m] = plain.workRe[0];
        plain.workIm[m] = plain.workIm[0];
        for (std::size_t k = 0; k <= m; ++k) {
            const double ar = plain.workRe[k], ai = plain.workIm[k], br = plain.workRe[m - k], bi = plain.workIm[m - k];
            const double c = plain.splitCos[k], s = plain.splitSin[k];
            const double re = (ar + br) * 0.5 + c * (ai + bi) * 0.5 + s * (ar - br) * 0.5;
            const double im = (ai - bi) * 0.5 - c * (ar - br) * 0.5 + s * (ai + bi) * 0.5;
            want[k] = re * re + im * im;
        }
        // memcmp demands identical bit patterns, which is stricter than comparing the doubles for
        // equality.
        ASSERT_EQ(std::memcmp(power.data(), want.data(), power.size() * sizeof(double)), 0) << n;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
