/*
 * Tests the small chain helpers. nearestInt rounds halves away from zero and clamps. DelayRing
 * sizes to a power of two and delays exactly. ControlGlide steps and snaps to its target.
 * BiquadSection matches a direct-form reference. A stub type checks that the ProcessingUnit
 * concept accepts a minimal unit.
 */
#include "chain/ControlGlide.h"
#include "chain/DelayRing.h"
#include "chain/NearestInt.h"
#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ORVA_TEST_FILE {

namespace {

TEST(NearestInt, RoundsHalvesAwayFromZeroAndClampsInDouble)
{
    struct Case {
        double x;
        int expected;
    };
    // The product 0.03 * 48000 need not be exact in double but must still round to 1440. Infinite
    // and huge inputs clamp to the int limits, and NaN gives 0.
    const Case cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {1.49999, 1},
        {2.5, 3},
        {-2.5, -3},
        {0.03 * 48000.0, 1440},
        {1e300, std::numeric_limits<int>::max()},
        {-1e300, std::numeric_limits<int>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sk::nearestInt(c.x), c.expected) << c.x;
}

TEST(DelayRing, SizesToPowersOfTwoAndDelaysExactly)
{
    EXPECT_EQ(sk::DelayRing::sizeFor(0), 16u);
    EXPECT_EQ(sk::DelayRing::sizeFor(16), 16u);
    EXPECT_EQ(sk::DelayRing::sizeFor(17), 32u);
    // 78 rounds up to 128, the next power of two.
    EXPECT_EQ(sk::DelayRing::sizeFor(72 + 6), 128u);

    sk::DelayRing ring;
    ring.prepare(40);
    ASSERT_EQ(ring.size(), 64u);
    // Far more pushes than the ring holds, so the mask wraps many times.
    for (int i = 0; i < 1000; ++i) {
        ring.push(static_cast<float>(i));
        // Delay 63 is the largest a 64-slot ring can read back.
        for (std::uint32_t d : {0u, 1u, 37u, 63u}) {
            if (i >= static_cast<int>(d)) {
                ASSERT_EQ(ring.read(d), static_cast<float>(i - static_cast<int>(d)));
            }
        }
    }
    ring.reset();
    // After reset every slot reads zero.
    EXPECT_EQ(ring.read(5), 0.0f);
}

TEST(ControlGlide, MovesByItsCoefficientAndSnapsWhenClose)
{
    sk::ControlGlide g;
    g.jump(0.0);
    g.target = 1.0;
    // With these arguments the coefficient is 1 - e^(-1/60), which means a time constant of 60
    // steps.
    const double c = sk::glideCoefficient(800.0, 48000.0);
    EXPECT_NEAR(c, 1.0 - std::exp(-1.0 / 60.0), 1e-15);
    // step returns true while the value is still moving; the first step from 0 toward 1 lands
    // exactly on c.
    EXPECT_TRUE(g.step(c, 0.001));
    EXPECT_DOUBLE_EQ(g.current, c);
    int chunks = 1;
    while (g.step(c, 0.001))
        ++chunks;
    EXPECT_EQ(g.current, 1.0);
    // ln(1000) time constants, plus the snapping chunk.
    EXPECT_NEAR(chunks, std::ceil(std::log(1000.0) * 60.0), 2.0);
    EXPECT_FALSE(g.step(c, 0.001));
}

TEST(BiquadSection, MatchesTheDifferenceEquationOfItsTransferFunction)
{
    sk::BiquadSection s;
    s.coeffs = sk::designBiquad(sk::kBiquadPeak, 48000.0, 1000.0, 1.0, 6.0);
    const sk::BiquadCoeffs& c = s.coeffs;
    // Direct form I, written separately: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 2000; ++n) {
        // A sine with a unit impulse added at n = 100 exercises both the steady state and the
        // transient.
        const double x = std::sin(0.07 * n) + (n == 100 ? 1.0 : 0.0);
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        // A 1e-12 tolerance allows only rounding differences between the two forms.
        ASSERT_NEAR(s.process(x), y, 1e-12);
    }
    s.reset();
    EXPECT_EQ(s.process(0.0), 0.0);
}

// A minimal type with only a rate, reset and process, used to check that the ProcessingUnit
// concept needs nothing more.
struct Trim {
    double rate = 48000.0;
    void reset() noexcept {}
    void process(const sk::StereoBuffer&, int) noexcept {}
};
static_assert(sk::ProcessingUnit<Trim>);

} // namespace

} // namespace ORVA_TEST_FILE
