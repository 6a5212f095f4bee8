#include "chain/ToneHold.h"

#include "dsp/ChainModel.h"

#include "ChainTestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ORVA_TEST_FILE {

namespace {

using namespace chaintest;

// Power gain of the second-order Q 0.7071 cuts the unit measures with, written
// from the bilinear-transformed analogue prototype.
double cutPower(bool highPass, double cornerHz, double hz)
{
    const double r = std::tan(kPi * hz / kRate) / std::tan(kPi * cornerHz / kRate);
    const double q = 0.7071;
    const double d = (1.0 - r * r) * (1.0 - r * r) + r * r / (q * q);
    return (highPass ? r * r * r * r : 1.0) / d;
}
double bodyPower(double hz) { return cutPower(true, 100.0, hz) * cutPower(false, 400.0, hz); }
double midsPower(double hz) { return cutPower(true, 500.0, hz) * cutPower(false, 2000.0, hz); }

// A steady vowel: 200 Hz and 1 kHz sines mixed so that the body band, as the unit
// filters it, lies bodyUnderMidsDb under the mids band.
std::vector<float> vowel(double bodyUnderMidsDb, std::size_t n, std::size_t offset = 0)
{
    const double k = std::pow(10.0, -bodyUnderMidsDb / 10.0);
    const double p2 = 0.1 * 0.1 / 2.0; // 1 kHz sine of amplitude 0.1
    const double p1 = p2 * (k * midsPower(1000.0) - bodyPower(1000.0)) / (bodyPower(200.0) - k * midsPower(200.0));
    const double a1 = std::sqrt(2.0 * p1);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i + offset) / kRate;
        out[i] = static_cast<float>(a1 * std::sin(2.0 * kPi * 200.0 * t) + 0.1 * std::sin(2.0 * kPi * 1000.0 * t));
    }
    return out;
}

sk::ToneHold holdWithReach(float reach)
{
    sk::ToneHold hold;
    hold.prepare(kRate, 2);
    hold.reachDb = reach;
    return hold;
}

TEST(ToneHold, SteersTheShelfTowardTheBalanceLessTheDeadBand)
{
    sk::ToneHold hold = holdWithReach(4.0f);
    std::vector<float> left = vowel(3.0, 6 * 48000), right = left;
    const std::vector<float> input = left;
    run(hold, left, right);
    EXPECT_NEAR(hold.holdGainDb, 2.25, 0.1);
    EXPECT_NEAR(hold.appliedGainDb, hold.holdGainDb, 0.1);

    // The shelf the output carries is the model's 300 Hz low shelf at the applied gain.
    const float shelf[8] = {1.0f, 1.0f, 300.0f, hold.appliedGainDb, 0.7071f, 0.0f, 0.0f, 0.0f};
    const std::size_t from = 5 * 48000, count = 48000;
    for (double hz : {200.0, 1000.0}) {
        const double got = db(sineAmplitude(left, hz, from, count) / sineAmplitude(input, hz, from, count));
        EXPECT_NEAR(got, sk::eqBandResponseDb(shelf, kRate, hz), 0.05) << hz;
    }

    // A larger imbalance is held at the reach.
    sk::ToneHold limited = holdWithReach(1.5f);
    std::vector<float> l = vowel(8.0, 6 * 48000), r = l;
    run(limited, l, r);
    EXPECT_NEAR(limited.holdGainDb, 1.5, 0.05);
}

TEST(ToneHold, SibilanceAndPausesDoNotMoveTheBalance)
{
    sk::ToneHold hold = holdWithReach(4.0f);
    std::vector<float> left = vowel(3.0, 5 * 48000), right = left;
    run(hold, left, right);
    const float settled = hold.holdGainDb;
    ASSERT_GT(settled, 2.0f);

    // Sibilance: a loud 6 kHz component puts the top within 12 dB of body plus mids.
    std::vector<float> ess = vowel(10.0, 48000, 5 * 48000);
    const std::vector<float> hiss = sine(6000.0, 0.3, ess.size());
    for (std::size_t i = 0; i < ess.size(); ++i)
        ess[i] += hiss[i];
    std::vector<float> essR = ess;
    run(hold, ess, essR);
    EXPECT_EQ(hold.holdGainDb, settled);

    // A pause: held for 2 s, then relaxing toward 0 with a 3 s constant, never rising.
    float previous = hold.holdGainDb;
    int firstMove = -1;
    float atFirstMove = 0.0f;
    for (int block = 0; block < 5 * 48000 / 256; ++block) {
        std::vector<float> l(256, 0.0f), r(256, 0.0f);
        run(hold, l, r);
        EXPECT_LE(hold.holdGainDb, previous);
        if (firstMove < 0 && hold.holdGainDb != previous) {
            firstMove = block;
            atFirstMove = previous;
        }
        previous = hold.holdGainDb;
        if (firstMove >= 0 && block == firstMove + 3 * 48000 / 256) {
            EXPECT_NEAR(hold.holdGainDb, atFirstMove * std::exp(-1.0), 0.03);
        }
    }
    const double seconds = firstMove * 256.0 / kRate;
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 2.3) << "the 20 ms level falls under the floor within a few tenths";
}

TEST(ToneHold, ChangesUnderATenthOfADecibelAreNotApplied)
{
    sk::ToneHold hold = holdWithReach(4.0f);
    std::vector<float> left = vowel(3.0, 5 * 48000), right = left;
    run(hold, left, right);
    const float applied = hold.appliedGainDb;

    // Aim the hold 0.06 dB past the applied gain: it moves there, the shelf stays.
    hold.targetDb = applied - 2.25f + 0.06f;
    std::vector<float> more = vowel(3.0, 4 * 48000, 5 * 48000), moreR = more;
    run(hold, more, moreR);
    EXPECT_NEAR(hold.holdGainDb, applied + 0.06f, 0.02);
    EXPECT_EQ(hold.appliedGainDb, applied);

    hold.targetDb = applied - 2.25f + 0.3f;
    std::vector<float> again = vowel(3.0, 4 * 48000, 9 * 48000), againR = again;
    run(hold, again, againR);
    EXPECT_GT(hold.appliedGainDb, applied + 0.1f);
}

TEST(ToneHold, ZeroReachLeavesBlockAndFiltersUntouched)
{
    const std::vector<float> first = vowel(3.0, 48000), second = vowel(3.0, 48000, 48000);
    sk::ToneHold idle = holdWithReach(0.0f), fresh = holdWithReach(4.0f);
    std::vector<float> l = first, r = first;
    run(idle, l, r);
    EXPECT_EQ(l, first);
    EXPECT_EQ(idle.holdGainDb, 0.0f);
    // Once switched on it starts exactly where a fresh unit starts.
    idle.reachDb = 4.0f;
    std::vector<float> a = second, ar = second, b = second, br = second;
    run(idle, a, ar);
    run(fresh, b, br);
    EXPECT_EQ(a, b);
}

} // namespace

} // namespace ORVA_TEST_FILE
