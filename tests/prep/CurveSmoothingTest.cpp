#include "prep/CurveSmoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(CurveSmoothing, GaussianKeepsConstantsAndSpreadsAnImpulse)
{
    std::vector<float> flat(40, -17.5f);
    sk::prep::gaussianSmooth(flat, 3.0f);
    for (float v : flat)
        EXPECT_NEAR(v, -17.5f, 1e-5); // the cut windows at both ends are renormalised

    std::vector<float> impulse(41, 0.0f);
    impulse[20] = 1.0f;
    std::vector<float> same = impulse;
    sk::prep::gaussianSmooth(same, 0.05f);
    EXPECT_EQ(same, impulse);

    sk::prep::gaussianSmooth(impulse, 2.0f);
    double norm = 0.0;
    for (int d = -6; d <= 6; ++d)
        norm += std::exp(-0.5 * d * d / 4.0);
    for (int d : {0, 1, 3, 6})
        EXPECT_NEAR(impulse[static_cast<std::size_t>(20 + d)], std::exp(-0.5 * d * d / 4.0) / norm, 1e-6) << d;
    EXPECT_EQ(impulse[20 + 7], 0.0f); // the radius is ceil(3 sigma)
    EXPECT_NEAR(impulse[19], impulse[21], 1e-7);

    std::vector<float> one{5.0f};
    sk::prep::gaussianSmooth(one, 4.0f);
    EXPECT_EQ(one[0], 5.0f);
}

TEST(CurveSmoothing, GaussianWeightsChooseWhatCounts)
{
    // voiced frames at 0 dB, the unweighted gaps at -60: the gaps do not drag the
    // weighted curve down, and a gap wider than the window keeps its own value
    std::vector<float> curve(60, 0.0f), weights(60, 1.0f);
    for (std::size_t i = 20; i < 40; ++i) {
        curve[i] = -60.0f;
        weights[i] = 0.0f;
    }
    sk::prep::gaussianSmooth(curve, 1.0f, &weights);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_NEAR(curve[i], 0.0f, 1e-6);
    EXPECT_NEAR(curve[21], 0.0f, 1e-6); // window reaches the weighted frames
    EXPECT_EQ(curve[30], -60.0f);       // no weight within 3 frames: kept
}

TEST(CurveSmoothing, ZeroPhaseStepFollowsTheTimeConstant)
{
    // forwards and backwards is a two-sided exponential kernel: with
    // q = exp(-1 / (T rate)) and k = 1 - q, the value d points after the step is
    // 1 - q^(d+1) / (2 - k) and the value d + 1 points before it q^(d+1) / (2 - k)
    const double rate = 6000.0;
    const float timeMs = 1.5f;
    const double k = 1.0 - std::exp(-1.0 / (1.5e-3 * rate));
    const double q = 1.0 - k;
    std::vector<float> curve(2000, 0.0f);
    for (std::size_t i = 1000; i < curve.size(); ++i)
        curve[i] = 1.0f;
    sk::prep::smoothZeroPhase(curve, timeMs, rate);
    for (int d : {0, 1, 4, 9, 20}) {
        EXPECT_NEAR(curve[static_cast<std::size_t>(1000 + d)], 1.0 - std::pow(q, d + 1) / (2.0 - k), 1e-5) << d;
        EXPECT_NEAR(curve[static_cast<std::size_t>(999 - d)], std::pow(q, d + 1) / (2.0 - k), 1e-5) << d;
    }

    std::vector<float> flat(30, 3.0f), single{2.0f};
    sk::prep::smoothZeroPhase(flat, 5.0f, rate);
    sk::prep::smoothZeroPhase(single, 5.0f, rate);
    EXPECT_EQ(flat, std::vector<float>(30, 3.0f));
    EXPECT_EQ(single[0], 2.0f);

    // the last element keeps its forward-pass value
    std::vector<float> rampUp{0.0f, 0.0f, 0.0f, 1.0f};
    sk::prep::smoothZeroPhase(rampUp, 1.0f, 1000.0);
    const float kk = static_cast<float>(1.0 - std::exp(-1.0));
    EXPECT_NEAR(rampUp[3], kk, 1e-6);
}

TEST(CurveSmoothing, GainCurveReachesEveryPlaneAndTheMonoCopy)
{
    const sk::prep::ControlGrid grid = sk::prep::makeControlGrid(48000.0, 800);
    std::vector<float> curve(grid.blocks, 0.0f);
    for (std::size_t j = 50; j < curve.size(); ++j)
        curve[j] = -6.0206f;
    sk::AudioBuffer take;
    take.sampleRate = 48000.0;
    take.channels = 2;
    take.planes[0].assign(800, 1.0f);
    take.planes[1].assign(800, -0.5f);
    std::vector<float> mono(800, 0.25f);
    std::vector<float> untouched = mono;

    sk::prep::applyGainCurveToBuffer(take, nullptr, curve, grid);
    EXPECT_EQ(mono, untouched);
    sk::prep::applyGainCurveToBuffer(take, &mono, std::vector<float>(grid.blocks, 0.0f), grid);
    EXPECT_EQ(mono, untouched);

    // sample-accurate: unity up to block 49's centre, then an 8-sample ramp, then half
    for (std::size_t i = 0; i <= 49 * 8 + 4; ++i) {
        ASSERT_EQ(take.planes[0][i], 1.0f) << i;
        ASSERT_EQ(take.planes[1][i], -0.5f) << i;
    }
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_NEAR(take.planes[0][49 * 8 + 4 + n], 1.0 - 0.5 * n / 8.0, 1e-4) << n;
    for (std::size_t i = 50 * 8 + 4; i < 800; ++i) {
        ASSERT_NEAR(take.planes[0][i], 0.5f, 1e-4) << i;
        ASSERT_NEAR(take.planes[1][i], -0.25f, 1e-4) << i;
    }

    sk::prep::applyGainCurveToBuffer(take, &mono, curve, grid);
    EXPECT_NEAR(mono[799], 0.125f, 1e-4);
    EXPECT_EQ(mono[0], 0.25f);
}

} // namespace
