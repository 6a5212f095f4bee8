// The make-up bin smoothing and the ramped gain, against hand-worked figures.
#include "builder/ChainBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace ORVA_TEST_FILE {

namespace {

TEST(SmoothMakeupBins, MedianOfSevenClampedToTheUsefulRange)
{
    struct Case {
        float mean;
        float expected;
    };
    // A flat make-up: under 0.3 dB is no make-up, above 3 dB is held at 3.
    for (const Case& c : {Case{0.29f, 0.0f}, Case{0.3f, 0.3f}, Case{1.7f, 1.7f}, Case{5.0f, 3.0f}}) {
        float sums[52];
        float out[52];
        std::fill(sums, sums + 52, c.mean * 4.0f);
        sk::ChainBuilder::smoothMakeupBins(sums, 4, out);
        for (int i = 0; i < 52; ++i)
            ASSERT_FLOAT_EQ(out[i], c.expected) << c.mean << " bin " << i;
    }

    // Means k / 10 + one spike: the spike never survives a median of seven.
    float sums[52];
    for (int k = 0; k < 52; ++k)
        sums[k] = 2.0f * (0.5f + 0.04f * static_cast<float>(k));
    sums[20] = 2.0f * 40.0f;
    float out[52];
    sk::ChainBuilder::smoothMakeupBins(sums, 2, out);
    // Bin 0 sees bins 0-3 (four values): the upper middle is the third smallest, bin 2.
    EXPECT_FLOAT_EQ(out[0], 0.5f + 0.04f * 2);
    EXPECT_FLOAT_EQ(out[1], 0.5f + 0.04f * 2); // bins 0-4, the third smallest
    EXPECT_FLOAT_EQ(out[2], 0.5f + 0.04f * 3); // bins 0-5, index 3 of six
    EXPECT_FLOAT_EQ(out[10], 0.5f + 0.04f * 10);
    EXPECT_FLOAT_EQ(out[20], 0.5f + 0.04f * 21) << "the spike moves the median up one place";
    EXPECT_FLOAT_EQ(out[51], std::min(3.0f, 0.5f + 0.04f * 50)) << "bins 48-51: the third smallest";
    EXPECT_FLOAT_EQ(out[51], 2.5f);

    // No frames: nothing to make up.
    sk::ChainBuilder::smoothMakeupBins(sums, 0, out);
    for (int i = 0; i < 52; ++i)
        ASSERT_EQ(out[i], 0.0f);
}

TEST(ApplyGainRamp, PiecesMoveTheGainAndRampAcrossEachPiece)
{
    // 1.0 -> 2.0 with coefficient 1: the first 32-sample piece rises linearly to 2.
    {
        std::vector<float> x(100, 1.0f);
        sk::GainRamp ramp{1, 1.0f, 1.0f, 2.0f};
        sk::ChainBuilder::applyGainRamp(x, 4096, ramp);
        for (int j = 1; j <= 32; ++j)
            ASSERT_FLOAT_EQ(x[j - 1], 1.0f + j / 32.0f) << j;
        for (std::size_t i = 32; i < x.size(); ++i)
            ASSERT_EQ(x[i], 2.0f) << i;
        EXPECT_EQ(ramp.current, 2.0f);
    }
    // Coefficient 0.5 in chunks of 40: pieces of 32 and 8, the second from 1.5 to 1.75.
    {
        std::vector<float> x(40, 1.0f);
        sk::GainRamp ramp{1, 0.5f, 1.0f, 2.0f};
        sk::ChainBuilder::applyGainRamp(x, 40, ramp);
        EXPECT_FLOAT_EQ(x[31], 1.5f);
        EXPECT_FLOAT_EQ(x[15], 1.0f + 16 * 0.5f / 32);
        for (int j = 1; j <= 8; ++j)
            EXPECT_FLOAT_EQ(x[31 + j], 1.5f + j * 0.25f / 8) << j;
        EXPECT_FLOAT_EQ(ramp.current, 1.75f);
    }
    // A gain at its target multiplies every sample by it; within 1e-6 it snaps.
    {
        std::vector<float> x(70, 0.5f);
        sk::GainRamp ramp{1, 0.1f, 0.8f, 0.8000005f};
        sk::ChainBuilder::applyGainRamp(x, 64, ramp);
        EXPECT_EQ(ramp.current, ramp.target);
        EXPECT_FLOAT_EQ(x[69], 0.5f * 0.8000005f);
        EXPECT_FLOAT_EQ(x[0], 0.5f * (0.8f + 0.0000005f / 32));
    }
    // Without channels only the gain moves; a chunk length under 1 still ends.
    {
        std::vector<float> x(64, 1.0f);
        sk::GainRamp ramp{0, 1.0f, 1.0f, 3.0f};
        sk::ChainBuilder::applyGainRamp(x, 0, ramp);
        EXPECT_EQ(ramp.current, 3.0f);
        for (float v : x)
            ASSERT_EQ(v, 1.0f);
    }
    // An empty take is left as it is.
    std::vector<float> none;
    sk::GainRamp ramp{1, 1.0f, 1.0f, 2.0f};
    sk::ChainBuilder::applyGainRamp(none, 32, ramp);
    EXPECT_EQ(ramp.current, 1.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
