#include "chain/DelayRing.h"

#include <gtest/gtest.h>

namespace ORVA_TEST_FILE {

namespace {

TEST(DelayRingFractional, InterpolatesLinearlyBelowOneAndExactlyForQuadraticsAbove)
{
    // Pushed values are q(d) = 0.01 d^2 + 0.5 d + 3 of their distance d behind the
    // newest; Catmull-Rom reproduces quadratics, the newest pair is linear.
    sk::DelayRing ring;
    ring.prepare(64);
    const auto q = [](double d) { return 0.01 * d * d + 0.5 * d + 3.0; };
    for (int d = 63; d >= 0; --d)
        ring.push(static_cast<float>(q(d)));
    struct Case {
        float position;
        double expected;
    };
    const Case cases[] = {
        {0.0f, q(0)},   {-2.0f, q(0)},  {0.25f, 0.75 * q(0) + 0.25 * q(1)}, {1.0f, q(1)},
        {1.5f, q(1.5)}, {7.0f, q(7)},   {20.75f, q(20.75)},                 {60.5f, q(60.5)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ring.readFractional(c.position), c.expected, 2e-5 * c.expected) << c.position;
}

} // namespace

} // namespace ORVA_TEST_FILE
