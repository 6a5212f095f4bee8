// The one K-weighting design, held to the coefficients the loudness standard publishes
// for 48 kHz, and its two roundings held to each other at every rate a file can have.
#include "dsp/KWeightingDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace ORVA_TEST_FILE {

namespace {

using sk::KWeightingDesign;

TEST(KWeightingDesign, BothRoundingsGiveThePublished48kCoefficients)
{
    for (const auto rounding : {KWeightingDesign::Rounding::FoldedFactors, KWeightingDesign::Rounding::DividedByQ}) {
        const KWeightingDesign d = KWeightingDesign::at(48000.0, rounding);
        EXPECT_NEAR(d.shelf.b0, 1.53512485958697, 1e-10);
        EXPECT_NEAR(d.shelf.b1, -2.69169618940638, 1e-10);
        EXPECT_NEAR(d.shelf.b2, 1.19839281085285, 1e-10);
        EXPECT_NEAR(d.shelf.a1, -1.69065929318241, 1e-10);
        EXPECT_NEAR(d.shelf.a2, 0.73248077421585, 1e-10);
        EXPECT_EQ(d.highPass.b0, 1.0);
        EXPECT_EQ(d.highPass.b1, -2.0);
        EXPECT_EQ(d.highPass.b2, 1.0);
        EXPECT_NEAR(d.highPass.a1, -1.99004745483398, 1e-10);
        EXPECT_NEAR(d.highPass.a2, 0.99007225036621, 1e-10);
    }
}

// The response at any rate: about +4 dB high up, 0 dB near 1 kHz (within the shelf's
// rise), the high-pass's -3 dB region near 40 Hz, whatever the rate.
TEST(KWeightingDesign, ResponseHasTheSameShapeAtEveryRate)
{
    auto gainDb = [](const KWeightingDesign& d, double rate, double hz) {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
        const std::complex<double> z2 = z1 * z1;
        auto h = [&](const sk::BiquadCoeffs& c) {
            return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
        };
        return 20.0 * std::log10(std::abs(h(d.shelf) * h(d.highPass)));
    };
    for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        const KWeightingDesign d = KWeightingDesign::at(rate, KWeightingDesign::Rounding::DividedByQ);
        EXPECT_NEAR(gainDb(d, rate, std::min(12000.0, 0.45 * rate)), 4.0, rate < 20000.0 ? 0.6 : 0.2);
        EXPECT_NEAR(gainDb(d, rate, 1000.0), 0.7, 0.1);
        EXPECT_LT(gainDb(d, rate, 20.0), -8.0);
    }
}

TEST(KWeightingDesign, RoundingsAgreeToTheLastBitsAtEveryFileRate)
{
    for (int rate = 1000; rate <= 768000; rate += 7) {
        const KWeightingDesign a = KWeightingDesign::at(rate, KWeightingDesign::Rounding::FoldedFactors);
        const KWeightingDesign b = KWeightingDesign::at(rate, KWeightingDesign::Rounding::DividedByQ);
        for (const auto& [x, y] : {std::pair{a.shelf, b.shelf}, std::pair{a.highPass, b.highPass}}) {
            ASSERT_NEAR(x.b0, y.b0, 1e-14 * std::fabs(y.b0)) << rate;
            ASSERT_NEAR(x.b1, y.b1, 1e-14 * std::fabs(y.b1)) << rate;
            ASSERT_NEAR(x.b2, y.b2, 1e-14 * std::fabs(y.b2)) << rate;
            ASSERT_NEAR(x.a1, y.a1, 1e-14 * std::fabs(y.a1)) << rate;
            ASSERT_NEAR(x.a2, y.a2, 1e-14 * std::fabs(y.a2) + 1e-300) << rate;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
