/*
 * Tests the cut bands of sk::ChainEq. The notch depth scales linearly with the amount. Full amount
 * matches sk::eqBandResponseDb. Shallower cuts spread wider at half depth. Amount changes glide
 * with a 40 ms constant and keep the filter states, while a changed band set resets them. The band
 * count is limited to the range 0 to 8. Responses are measured either by a least-squares sine fit
 * after settling or from the DTFT of an impulse response.
 */
#include "chain/ChainEq.h"

#include "dsp/ChainModel.h"

#include "ChainTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ORVA_TEST_FILE {

namespace {

using namespace chaintest;

double measuredDb(sk::ChainEq& eq, double hz)
{
    // Each measurement settles for 0.5 s, then fits the level over 0.2 s.
    const std::size_t settle = 24000, count = 9600;
    std::vector<float> left = sine(hz, 0.5, settle + count), right = left;
    run(eq, left, right);
    return db(sineAmplitude(left, hz, settle, count) / 0.5);
}

std::vector<float> impulseResponse(sk::ChainEq& eq, std::size_t n)
{
    std::vector<float> left(n, 0.0f), right(n, 0.0f);
    // Puts a unit impulse on both channels and returns only the left response.
    left[0] = right[0] = 1.0f;
    run(eq, left, right);
    return left;
}

// Width in Hz of the region around centre where the response lies `down` dB or more down.
double widthAt(const std::vector<float>& h, double centre, double down)
{
    // Bisection with 25 halvings narrows the bracket to about 3e-8 of its start. The midpoint
    // replaces lo when the response there is at least `down` dB down, and hi otherwise.
    auto edge = [&](double lo, double hi) { // lo is inside the cut, hi outside
        for (int i = 0; i < 25; ++i) {
            const double mid = 0.5 * (lo + hi);
            (impulseResponseDb(h, mid) <= -down ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    // The upper edge is searched up to two octaves above the centre and the lower edge down to two
    // octaves below; the result is their distance in Hz.
    return edge(centre, centre * 4.0) - edge(centre, centre / 4.0);
}

TEST(ChainEq, CutAtTheNotchScalesWithTheAmount)
{
    struct Case {
        double hz;
        float depth;
        float q;
    };
    const Case cases[] = {{50.0, 24.0f, 8.0f}, {60.0, 18.0f, 12.0f}, {180.0, 10.0f, 6.0f}, {4000.0, 24.0f, 10.0f}};
    for (const Case& c : cases) {
        for (float amount : {1.0f, 0.75f, 0.5f, 0.25f}) {
            sk::ChainEq eq;
            eq.prepare(kRate, 2);
            const sk::ChainEq::Band band{static_cast<float>(c.hz), c.depth, c.q};
            // With the last argument true the amount applies at once. The glide test shows that
            // false leaves it to move during processing.
            eq.setBands(&band, 1, amount, true);
            // The expected cut is the depth times the amount. For example, 24 dB at 0.75 gives -18
            // dB.
            EXPECT_NEAR(measuredDb(eq, c.hz), -c.depth * amount, 0.05) << c.hz << " Hz at amount " << amount;
        }
    }
}

TEST(ChainEq, FullAmountIsTheModelsBell)
{
    const sk::ChainEq::Band band{120.0f, 15.0f, 6.0f};
    // The same band written as a model slot, with its depth given as a negative gain.
    const float slot[8] = {1.0f, 0.0f, 120.0f, -15.0f, 6.0f, 0.0f, 0.0f, 0.0f};
    for (double probe : {60.0, 110.0, 120.0, 135.0, 400.0}) {
        sk::ChainEq eq;
        eq.prepare(kRate, 2);
        eq.setBands(&band, 1, 1.0f, true);
        EXPECT_NEAR(measuredDb(eq, probe), sk::eqBandResponseDb(slot, kRate, probe), 0.05) << probe;
    }
}

TEST(ChainEq, AShallowerCutIsWiderAtItsHalfDepth)
{
    // Measured where the cut is half its depth in dB: the shallower cut spreads
    // further. (The poles keep their bandwidth, so the width at a fixed -3 dB
    // shrinks a little with the depth; the half-depth width is what widens.)
    const sk::ChainEq::Band band{60.0f, 24.0f, 8.0f};
    double previous = 0.0;
    for (float amount : {1.0f, 0.5f, 0.25f}) {
        sk::ChainEq eq;
        eq.prepare(kRate, 2);
        eq.setBands(&band, 1, amount, true);
        const double width = widthAt(impulseResponse(eq, 48000), 60.0, 0.5 * 24.0 * amount);
        // Each halving of the amount must widen the half-depth region by more than 20%.
        EXPECT_GT(width, previous * 1.2) << "amount " << amount;
        previous = width;
    }
}

TEST(ChainEq, AmountChangesKeepTheStatesAndGlideIn40Ms)
{
    const sk::ChainEq::Band bands[2] = {{50.0f, 20.0f, 8.0f}, {100.0f, 12.0f, 8.0f}};
    sk::ChainEq eq;
    eq.prepare(kRate, 2);
    eq.setBands(bands, 2, 1.0f, true);
    std::vector<float> left = sine(50.0, 0.5, 4800), right = left;
    run(eq, left, right);
    ASSERT_NE(eq.filters[0][0].s1, 0.0);
    const double s1 = eq.filters[0][0].s1;

    eq.setBands(bands, 2, 0.5f, false);
    EXPECT_EQ(eq.filters[0][0].s1, s1) << "an unchanged set keeps its states";
    // false leaves currentAmount at its old value until processing moves it.
    EXPECT_EQ(eq.currentAmount, 1.0);
    // 40 ms at 48 kHz is 60 chunks of 32 frames.
    int reached = -1;
    for (int chunk = 1; chunk <= 300 && reached < 0; ++chunk) {
        std::vector<float> l(32, 0.1f), r(32, 0.1f);
        run(eq, l, r, 32);
        // The amount goes from 1 to 0.5, so 1 - 1/e of that distance is a drop of 0.5 * 0.632.
        if (1.0 - eq.currentAmount >= 0.5 * (1.0 - std::exp(-1.0)))
            reached = chunk;
    }
    // 60 chunks of 32 frames is 1920 frames, which is 40 ms at 48 kHz.
    EXPECT_NEAR(reached, 60, 1);

    // A changed set starts its filters afresh.
    const sk::ChainEq::Band moved[2] = {{50.0f, 20.0f, 8.0f}, {100.0f, 12.0f, 9.0f}};
    eq.setBands(moved, 2, 0.5f, false);
    EXPECT_EQ(eq.filters[0][0].s1, 0.0);
    EXPECT_EQ(eq.filters[1][1].s2, 0.0);
}

TEST(ChainEq, CountIsLimitedToEightBands)
{
    sk::ChainEq::Band bands[9];
    for (int b = 0; b < 8; ++b)
        bands[b] = {40.0f * std::exp2(static_cast<float>(b)), 20.0f, 20.0f};
    bands[8] = {15000.0f, 30.0f, 4.0f};
    sk::ChainEq eq;
    eq.prepare(kRate, 2);
    eq.setBands(bands, 9, 1.0f, true);
    EXPECT_EQ(eq.bandCount, 8);
    EXPECT_NEAR(measuredDb(eq, 15000.0), 0.0, 0.05) << "the ninth band does nothing";
    // 5120 Hz is 40 * 2^7, the centre of the eighth band.
    EXPECT_NEAR(measuredDb(eq, 5120.0), -20.0, 0.1) << "the eighth band cuts (its neighbour adds a little)";

    // A negative count is clamped to zero bands.
    eq.setBands(bands, -3, 1.0f, true);
    EXPECT_EQ(eq.bandCount, 0);
    std::vector<float> left = sine(100.0, 0.5, 1024), right = left, copy = left;
    run(eq, left, right);
    EXPECT_EQ(left, copy) << "no bands, no change";
}

} // namespace

} // namespace ORVA_TEST_FILE
