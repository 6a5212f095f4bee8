/*
 * Tests sk::thirdOctaveCurveAt, which reads a 24-value curve at any frequency. The tests check
 * four things: the curve's own value at each band centre, interpolation in log frequency between
 * centres, flat ends outside the 100 Hz to 20 kHz span, and no overshoot inside any interval. One
 * shared curve and centre table serve every test.
 */
#include "engine/records/ThirdOctaveCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ORVA_TEST_FILE {

namespace {

// The band centres in ascending order, one per curve value. The exact-match test only passes if
// the function uses these same frequencies.
constexpr float kCentres[24] = {100,  125,  160,  200,  250,  315,  400,   500,   630,   800,   1000,  1250,
                                1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// A curve that rises, falls and holds flat, so every kind of neighbourhood occurs.
constexpr float kCurve[24] = {-4, -1, 1.5, 2.5, 1.5, 1, 0.8, 0.7, 0.5, 0.3, 0, 0,
                              0,  -1.7, -3, -4, -5.5, -7, -8.8, -10.5, -12.5, -14.5, -19, -26};

TEST(ThirdOctaveCurve, ExactAtEveryCentre)
{
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(sk::thirdOctaveCurveAt(kCurve, kCentres[i]), kCurve[i]) << kCentres[i] << " Hz";
}

TEST(ThirdOctaveCurve, InterpolatesInLogFrequencyBetweenCentres)
{
    const float t = (std::log2(112.0f) - std::log2(100.0f)) / (std::log2(125.0f) - std::log2(100.0f));
    // The fraction t is measured in log2 frequency: log2(1.12) / log2(1.25) ≈ 0.164 / 0.322 ≈
    // 0.508. This gives about -4 + 3 × 0.508 ≈ -2.48.
    EXPECT_NEAR(sk::thirdOctaveCurveAt(kCurve, 112.0f), kCurve[0] + (kCurve[1] - kCurve[0]) * t, 1e-5f);
    // the geometric middle of two centres is the arithmetic middle of their values
    EXPECT_NEAR(sk::thirdOctaveCurveAt(kCurve, std::sqrt(1000.0f * 1250.0f)), 0.0f, 1e-5f);
    // Here the values are -19 and -26, so the midpoint is -22.5. The tolerance is wider because
    // the values are larger.
    EXPECT_NEAR(sk::thirdOctaveCurveAt(kCurve, std::sqrt(16000.0f * 20000.0f)), -22.5f, 1e-4f);
}

// Zero and negative frequencies have no logarithm, yet they must still clamp to the first value
// rather than produce NaN.
TEST(ThirdOctaveCurve, FlatBeyondTheEndsAndLastValueForNaN)
{
    EXPECT_EQ(sk::thirdOctaveCurveAt(kCurve, 50.0f), kCurve[0]);
    EXPECT_EQ(sk::thirdOctaveCurveAt(kCurve, 0.0f), kCurve[0]);
    EXPECT_EQ(sk::thirdOctaveCurveAt(kCurve, -5.0f), kCurve[0]);
    EXPECT_EQ(sk::thirdOctaveCurveAt(kCurve, 22050.0f), kCurve[23]);
    EXPECT_EQ(sk::thirdOctaveCurveAt(kCurve, std::numeric_limits<float>::infinity()), kCurve[23]);
    EXPECT_EQ(sk::thirdOctaveCurveAt(kCurve, std::numeric_limits<float>::quiet_NaN()), kCurve[23]);
}

TEST(ThirdOctaveCurve, MonotoneBetweenMonotoneNeighbours)
{
    // Each of the 23 intervals is checked separately, because neighbouring intervals may slope in
    // opposite directions.
    for (int i = 0; i < 23; ++i) {
        const float a = kCurve[i], b = kCurve[i + 1];
        float previous = a;
        for (int s = 1; s <= 200; ++s) {
            // The steps are geometric, so they are even in log frequency. At s = 200 the step
            // lands on the next centre.
            const float f = kCentres[i] * std::pow(kCentres[i + 1] / kCentres[i], s / 200.0f);
            const float v = sk::thirdOctaveCurveAt(kCurve, f);
            // The result must stay between the two neighbours, which rules out ringing past either
            // end value.
            ASSERT_GE(v, std::min(a, b) - 1e-5f) << f;
            ASSERT_LE(v, std::max(a, b) + 1e-5f) << f;
            // A flat interval, such as 1000 to 1250 Hz at 0, takes this branch, and the bounds
            // above pin it to a constant.
            if (b >= a)
                ASSERT_GE(v, previous - 1e-5f) << f;
            else
                ASSERT_LE(v, previous + 1e-5f) << f;
            previous = v;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
