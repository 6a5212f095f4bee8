// The Balance: a band that stands out of the shape is corrected by at most Max, the
// half-weight bands by half as much, "Reference" sounds exactly as "Style", offsets add
// on top within plus or minus 18 dB, and Manual freezes the learned corrections.
#include "suite/Balance.h"

#include "dsp/BiquadSection.h"
#include "tests/suite/SuiteSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Balance;
using sk::suite::ParamValues;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;

ParamValues balanceRows(float amount, float maxDb, int target = Balance::kStyle)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kBalOn] = 1.0f;
    v[row::kBalAmount] = amount;
    v[row::kBalMax] = maxDb;
    v[row::kBalTarget] = static_cast<float>(target);
    return v;
}

// Pink noise with peaking bumps (or dips) of the given gains at the given frequencies.
std::vector<float> shapedPink(double seconds, std::initializer_list<std::pair<double, double>> bumps, unsigned seed = 41)
{
    std::vector<float> x = sk::test::pinkNoise(static_cast<std::size_t>(seconds * kRate), 0.1, seed);
    for (auto [hz, db] : bumps) {
        sk::BiquadSection peak;
        peak.coeffs = sk::designBiquad(sk::kBiquadPeak, kRate, hz, 1.4, db);
        peak.process(x.data(), x.size());
    }
    return x;
}

void run(Balance& b, std::vector<float>& left, std::vector<float>& right)
{
    for (std::size_t at = 0; at < left.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, left.size() - at));
        sk::StereoBuffer buffer;
        buffer.channels[0] = left.data() + at;
        buffer.channels[1] = right.data() + at;
        b.process(buffer, n);
    }
}

// A +12 dB bump at 905 Hz stands far more than 4 dB out of the shape: with Amount
// 100 % and Max 4 dB the EQ there settles at a 4 dB cut.
TEST(BalanceCorrection, ABumpIsCutByAtMostMax)
{
    Balance b;
    b.prepare(kRate, sk::suite::defaultValues());
    b.apply(balanceRows(100.0f, 4.0f), true);
    std::vector<float> l = shapedPink(4.0, {{905.0, 12.0}}), r = l;
    run(b, l, r);
    EXPECT_NEAR(b.currentGainDb[7], -4.0f, 0.05f);
    EXPECT_NEAR(b.correctionDb[7], -4.0f, 0.05f);
}

// Equal bumps at 2560 Hz (full weight) and 10240 Hz (half weight), Max 12 so that
// neither is held. Against the same noise without bumps the half-weight band moves half
// as far per dB that its shape moved. (Per bump the ratio is 0.60, not 0.5: the
// detector near the top of the band, squeezed by the bilinear mapping, hears the
// 10240 Hz bump 1.2 times as strongly as the 2560 Hz detector hears its own.)
TEST(BalanceCorrection, HalfWeightBandsTakeHalfTheCorrection)
{
    float correction[2][Balance::kBands] = {};
    float shape[2][Balance::kBands] = {};
    int slot = 0;
    for (double bumpDb : {0.0, 6.0}) {
        Balance b;
        b.prepare(kRate, sk::suite::defaultValues());
        b.apply(balanceRows(100.0f, 12.0f), true);
        std::vector<float> l = shapedPink(5.0, {{2560.0, bumpDb}, {10240.0, bumpDb}}), r = l;
        run(b, l, r);
        std::copy(std::begin(b.correctionDb), std::end(b.correctionDb), correction[slot]);
        std::copy(std::begin(b.shortShape), std::end(b.shortShape), shape[slot++]);
    }
    const float full = (correction[1][10] - correction[0][10]) / (shape[1][10] - shape[0][10]);
    const float half = (correction[1][14] - correction[0][14]) / (shape[1][14] - shape[0][14]);
    ASSERT_LT(correction[1][10] - correction[0][10], -2.0f);
    EXPECT_NEAR(full, -1.0f, 0.05f);
    EXPECT_NEAR(half / full, 0.5f, 0.05f);
}

TEST(BalanceCorrection, ReferenceSoundsExactlyAsStyle)
{
    std::vector<float> outputs[2];
    int slot = 0;
    for (int target : {Balance::kStyle, Balance::kReference}) {
        Balance b;
        b.prepare(kRate, sk::suite::defaultValues());
        b.apply(balanceRows(100.0f, 6.0f, target), true);
        std::vector<float> l = shapedPink(3.0, {{320.0, 8.0}, {5120.0, -6.0}}), r = l;
        run(b, l, r);
        outputs[slot++] = l;
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    // And it does correct.
    const std::vector<float> in = shapedPink(3.0, {{320.0, 8.0}, {5120.0, -6.0}});
    EXPECT_LT(sk::test::bandChangeDb(in, outputs[0], 280.0, 360.0, kRate, 96000, in.size()), -3.0);
}

// A deep dip at 3620 Hz (a band that neither the body nor the top test reads) learns
// a large boost; then Manual on with a +12 dB offset: the
// correction stays where it was whatever the signal does, and the band's gain is held
// at +18 dB instead of correction + 12.
TEST(BalanceCorrection, ManualKeepsTheCorrectionAndOffsetsAddWithinEighteen)
{
    Balance b;
    b.prepare(kRate, sk::suite::defaultValues());
    ParamValues v = balanceRows(100.0f, 12.0f);
    b.apply(v, true);
    std::vector<float> l = shapedPink(4.0, {{3620.0, -24.0}, {3620.0, -24.0}}), r = l;
    run(b, l, r);
    const float learned = b.correctionDb[11];
    ASSERT_GT(learned, 6.0f);

    v[row::kBalManual] = 1.0f;
    v[row::kBalOff1 + 11] = 12.0f;
    v[row::kBalOff1 + 0] = -3.0f;
    b.apply(v, true);
    std::vector<float> flat = shapedPink(2.0, {}, 43), flatR = flat;
    run(b, flat, flatR);
    EXPECT_EQ(b.correctionDb[11], learned) << "manual: the corrections stop moving";
    EXPECT_FLOAT_EQ(b.currentGainDb[11], 18.0f);
    EXPECT_NEAR(b.currentGainDb[0], b.correctionDb[0] - 3.0f, 1e-5f);
}

TEST(BalanceCorrection, BandCentresStayUnderTheTopOfTheRate)
{
    EXPECT_DOUBLE_EQ(Balance::centreHz(15, 22050.0), 9922.5);
    EXPECT_DOUBLE_EQ(Balance::centreHz(14, 22050.0), 9922.5);
    EXPECT_NEAR(Balance::centreHz(7, 48000.0), 905.1, 0.05);
    EXPECT_NEAR(Balance::centreHz(15, 48000.0), 14481.5, 0.05);
}

} // namespace

} // namespace ORVA_TEST_FILE
