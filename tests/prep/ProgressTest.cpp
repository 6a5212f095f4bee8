/*
 * Checks that a progress reporter stores a step's share mapped onto its slice of the whole, clamps
 * shares outside [0, 1] and NaN, nests sub-steps inside that slice, and returns false once cancel
 * is nonzero or stop is exactly 1.
 */
#include "prep/Progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ORVA_TEST_FILE {

namespace {

TEST(Progress, StoresTheClampedShareAndAnswersCancellation)
{
    std::atomic<float> value{-1.0f};
    std::atomic<std::uint8_t> cancel{0}, stop{0};
    // Start 0.2 and span 0.5: a share of 0.5 stores 0.2 + 0.5 × 0.5 = 0.45, and 3.0 clamps to 1
    // for 0.7.
    sk::prep::Progress p{&value, &cancel, &stop, 0.2f, 0.5f};
    EXPECT_TRUE(p.report(0.5f));
    EXPECT_FLOAT_EQ(value.load(), 0.45f);
    EXPECT_TRUE(p.report(3.0f));
    EXPECT_FLOAT_EQ(value.load(), 0.7f);
    EXPECT_TRUE(p.report(-2.0f));
    EXPECT_FLOAT_EQ(value.load(), 0.2f);
    EXPECT_TRUE(p.report(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FLOAT_EQ(value.load(), 0.2f);

    // a sub-step [0.5, 0.9] of this step's span
    const sk::prep::Progress sub = p.sub(0.5f, 0.4f);
    EXPECT_TRUE(sub.report(1.0f));
    EXPECT_FLOAT_EQ(value.load(), 0.2f + 0.5f * 0.9f);

    stop = 2; // only a 1 asks the step to end
    EXPECT_TRUE(p.report(0.1f));
    stop = 1;
    EXPECT_FALSE(sub.report(0.1f));
    stop = 0;
    cancel = 7;
    EXPECT_FALSE(p.report(0.1f));
    EXPECT_FLOAT_EQ(value.load(), 0.25f); // the value is still stored

    const sk::prep::Progress none{};
    EXPECT_TRUE(none.report(0.5f));
}

} // namespace

} // namespace ORVA_TEST_FILE
