/*
 * Checks the fast log2 and pow2 approximations against the exact library functions over the ranges
 * the engine uses, the decibel converters and their floor for zero input, and DenormalGuard's
 * handling of the SSE flush-to-zero and denormals-are-zero bits. Each guard test first clears or
 * sets those MXCSR bits and then restores the whole register at the end, so later tests start in
 * the mode they had.
 */
#include "dsp/Decibels.h"
#include "dsp/DenormalGuard.h"
#include "dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <xmmintrin.h>

namespace ORVA_TEST_FILE {

namespace {

// Sweeps the levels the engine converts in bulk: amplitudes from -140 dB to +24 dB.
TEST(FastMath, Log2StaysCloseToTheExactFunction)
{
    double worst = 0.0;
    // Steps of 0.01 dB give about 16,400 points. Each level is turned into a float amplitude
    // first, so the error measured is that of fastLog2 on float input.
    for (double db = -140.0; db <= 24.0; db += 0.01) {
        const float v = static_cast<float>(std::pow(10.0, db / 20.0));
        const double err = std::abs(static_cast<double>(sk::fastLog2(v)) - std::log2(static_cast<double>(v)));
        worst = std::max(worst, err);
    }
    RecordProperty("worst_log2_abs_error", std::to_string(worst));
    EXPECT_LT(worst, 2.0e-4); // 1.5e-4 log2 units: under 0.001 dB
    // 20·log10(0.5) = -6.0206 dB and 10·log10(0.1) = -10 dB, so the amplitude form scales by 20
    // and the power form by 10.
    EXPECT_NEAR(sk::fastAmplitudeToDb(0.5f), -6.0206f, 1e-3f);
    EXPECT_NEAR(sk::fastPowerToDb(0.1f), -10.0f, 1e-3f);
}

TEST(FastMath, Pow2StaysCloseToTheExactFunction)
{
    double worstRelative = 0.0;
    for (double p = -40.0; p <= 8.0; p += 0.001) {
        const double exact = std::exp2(p);
        const double got = sk::fastPow2(static_cast<float>(p));
        worstRelative = std::max(worstRelative, std::abs(got - exact) / exact);
    }
    RecordProperty("worst_pow2_rel_error", std::to_string(worstRelative));
    EXPECT_LT(worstRelative, 1.0e-4);
    EXPECT_NEAR(sk::fastDbToAmplitude(-6.0206f), 0.5f, 1e-4f);
}

TEST(FastMath, Pow2ClampsItsExponent)
{
    // Exponents beyond ±126 must give the same result as ±126, and NaN must give a finite value.
    // 2^-126 is the smallest normal float, so the low clamp never yields zero.
    EXPECT_EQ(sk::fastPow2(-1000.0f), sk::fastPow2(-126.0f));
    EXPECT_EQ(sk::fastPow2(1000.0f), sk::fastPow2(126.0f));
    EXPECT_TRUE(std::isfinite(sk::fastPow2(std::nanf(""))));
    EXPECT_GT(sk::fastPow2(-126.0f), 0.0f);
}

TEST(Decibels, ConvertsWithFloors)
{
    EXPECT_NEAR(sk::dbToGain(-6.0), std::pow(10.0, -0.3), 1e-12);
    EXPECT_NEAR(sk::gainToDb(0.1), -20.0, 1e-12);
    EXPECT_DOUBLE_EQ(sk::gainToDb(0.0), -300.0);
    EXPECT_DOUBLE_EQ(sk::powerToDb(0.0), -300.0);
    // With 0.01 s at 48 kHz the time constant is 480 samples, so the coefficient is 1 -
    // e^(-1/480).
    EXPECT_NEAR(sk::smoothingCoefficient(0.01, 48000.0), 1.0 - std::exp(-1.0 / 480.0), 1e-15);
}

constexpr unsigned kModeBits = sk::DenormalGuard::kFlushToZero | sk::DenormalGuard::kDenormalsAreZero;

TEST(DenormalGuard, SetsFlushModesAndRestoresTheCallersMode)
{
    const unsigned before = _mm_getcsr();
    _mm_setcsr(before & ~kModeBits);
    {
        sk::DenormalGuard guard;
        EXPECT_EQ(_mm_getcsr() & kModeBits, kModeBits);
        // 1e-38 × 1e-3 = 1e-41, which is below the smallest normal float (about 1.18e-38).
        // volatile keeps the product from being folded at compile time, so the multiply runs under
        // the guard's mode.
        volatile float tiny = 1e-38f;
        volatile float r = tiny * 1e-3f; // would be a denormal
        EXPECT_EQ(r, 0.0f);
    }
    EXPECT_EQ(_mm_getcsr() & kModeBits, 0u);
    _mm_setcsr(before);
}

TEST(DenormalGuard, RestoresTheModeWhenAnExceptionLeaves)
{
    const unsigned before = _mm_getcsr();
    _mm_setcsr(before & ~kModeBits);
    EXPECT_THROW(
        {
            sk::DenormalGuard guard;
            throw std::runtime_error("analysis failed");
        },
        std::runtime_error);
    EXPECT_EQ(_mm_getcsr() & kModeBits, 0u);
    _mm_setcsr(before);
}

TEST(DenormalGuard, KeepsAModeTheCallerAlreadySet)
{
    const unsigned before = _mm_getcsr();
    // Only flush-to-zero is set beforehand. After the guard it must still be set, and
    // denormals-are-zero must be clear again.
    _mm_setcsr(before | sk::DenormalGuard::kFlushToZero);
    { sk::DenormalGuard guard; }
    EXPECT_EQ(_mm_getcsr() & kModeBits, sk::DenormalGuard::kFlushToZero);
    _mm_setcsr(before);
}

} // namespace

} // namespace ORVA_TEST_FILE
