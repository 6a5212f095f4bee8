#include "dsp/PowerSpectrum.h"
#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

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
            w[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos((2 * std::numbers::pi * i + std::numbers::pi) / n));
        }
        std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
        sk::PowerSpectrum::compute(plan, x.data(), w.data(), power.data());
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
            ASSERT_NEAR(power[static_cast<std::size_t>(k)], expect, 1e-9 * (1.0 + expect)) << n << " bin " << k;
        }
    }
}

} // namespace
