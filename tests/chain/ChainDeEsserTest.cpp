/*
 * Tests sk::ChainDeEsser. When inactive it delays by its lookahead bit for bit. The key blend
 * stays zero without content above 4200 Hz. The soft knee gives the expected reduction. The band
 * below the split passes unchanged. detect alone touches only the detector. The gain leads the
 * audio by the lookahead. Each test sets the public fields thresholdDb, slope, rangeDb and active,
 * calls prepare, and then drives either process in blocks or detect one sample at a time before
 * reading the reduction meters and internal state.
 */
#include "chain/ChainDeEsser.h"
#include "tests/chain/ChainTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;

// Sums the parts sample by sample. The output length comes from the first part, so the list must
// not be empty and no part may be shorter than the first.
std::vector<float> mix(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out(parts.begin()->size(), 0.0f);
    for (const auto& p : parts)
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] += p[i];
    return out;
}

TEST(ChainDeEsser, AnInactiveUnitDelaysByItsLookaheadBitForBit)
{
    struct Case {
        float lookaheadMs;
        int delay;
        unsigned ring;
    };
    // 0.8 ms at 48 kHz is 38.4 samples, which gives a delay of 38 and a 64-slot ring. A zero or
    // negative lookahead gives no delay and the 16-slot minimum ring.
    const Case cases[] = {{0.8f, 38, 64}, {0.0f, 0, 16}, {-1.0f, 0, 16}};
    for (const Case& c : cases) {
        sk::ChainDeEsser d;
        d.thresholdDb = -60.0f;
        d.rangeDb = 12.0f;
        d.active = 0;
        d.prepare(kRate, 2, c.lookaheadMs);
        EXPECT_EQ(d.lookaheadSamples, c.delay);
        EXPECT_EQ(d.ring[0].size(), c.ring);
        const int n = 5000;
        std::vector<float> l = chaintest::noise(n, 11), r = chaintest::noise(n, 12);
        const std::vector<float> l0 = l, r0 = r;
        // Blocks of 111 frames do not divide 5000, so reads and writes cross the ring's wrap point
        // at uneven offsets.
        chaintest::runBlocks(d, l.data(), r.data(), n, 111);
        for (int i = 0; i < n; ++i) {
            // The first `delay` outputs must be zeros coming out of the empty ring.
            const float el = i >= c.delay ? l0[static_cast<std::size_t>(i - c.delay)] : 0.0f;
            const float er = i >= c.delay ? r0[static_cast<std::size_t>(i - c.delay)] : 0.0f;
            ASSERT_EQ(l[static_cast<std::size_t>(i)], el) << i;
            ASSERT_EQ(r[static_cast<std::size_t>(i)], er) << i;
        }
        EXPECT_EQ(d.meanReductionDb, 0.0f);
        EXPECT_EQ(d.idle, 1);
    }
}

TEST(ChainDeEsser, NothingAbove4200HzMeansNoReduction)
{
    // The ess band sits on a 1 kHz tone 10 dB over the threshold, but the key has no
    // top, so the blend is 0. The detector hears the tone for 0.3 s while the unit is
    // inactive (any onset has a top of its own), then the unit is switched on.
    sk::ChainDeEsser d;
    d.prepare(kRate, 2, 0.8f);
    // Moves the ess band onto the 1 kHz tone, so the band detector hears it strongly even though
    // the key has no high content.
    d.setEssBand(1000.0, 1.1);
    d.thresholdDb = -10.0f;
    d.slope = 1.0f;
    d.rangeDb = 12.0f;
    d.active = 0;
    const int n = 38400;
    std::vector<float> l = chaintest::sine(1000.0, 0.5, kRate, n), r = l;
    // 14400 samples is 0.3 s of pre-roll.
    const int preRoll = 14400;
    chaintest::runBlocks(d, l.data(), r.data(), preRoll);
    d.active = 1;
    chaintest::runBlocks(d, l.data() + preRoll, r.data() + preRoll, n - preRoll);
    EXPECT_EQ(d.peakReductionDb, 0.0f);
    EXPECT_EQ(d.idle, 0);
    float level = 0.0f, blend = 1.0f;
    // One extra silent sample reads out the detector's level and blend without changing their
    // settled values noticeably.
    d.detect(0.0f, &level, &blend);
    // A level above -3 dB with a blend of 0 shows that the band heard the tone but the key held
    // the reduction off.
    EXPECT_GT(level, -3.0f);
    EXPECT_EQ(blend, 0.0f);
}

TEST(ChainDeEsser, TheKneeGivesHalfADecibelAtTheThresholdAndNothingTwoBelow)
{
    // over = level - threshold: a 4 dB soft knee (over + 2)^2 / 8 between -2 and +2,
    // then over itself; here with slope 1 and a fully sibilant key (blend 1).
    struct Case {
        float over;
        double reduction;
    };
    // Worked through the knee, (over + 2)^2 / 8: over 0 gives 4/8 = 0.5, over 1 gives 9/8 = 1.125,
    // over 2 gives 16/8 = 2, and -2 gives 0. Above the knee the reduction equals over, so 6 gives
    // 6.
    const Case cases[] = {{0.0f, 0.5}, {2.0f, 2.0}, {-2.0f, 0.0}, {1.0f, 1.125}, {6.0f, 6.0}};
    const int n = 24000;
    const std::vector<float> key = chaintest::sine(6500.0, 0.3, kRate, n);
    // The ess level the detector settles on for this key, from a twin.
    sk::ChainDeEsser twin;
    // The twin has no lookahead and only runs detect, so the threshold can be placed exactly
    // `over` dB below the level it measures.
    twin.prepare(kRate, 2, 0.0f);
    float level = 0.0f, blend = 0.0f;
    for (float v : key)
        twin.detect(v, &level, &blend);
    ASSERT_EQ(blend, 1.0f);
    for (const Case& c : cases) {
        sk::ChainDeEsser d;
        d.prepare(kRate, 2, 0.0f);
        d.thresholdDb = level - c.over;
        d.slope = 1.0f;
        // A 20 dB range is above the largest expected 6 dB, so the range never caps the result.
        d.rangeDb = 20.0f;
        d.active = 1;
        std::vector<float> l = key, r = key;
        chaintest::runBlocks(d, l.data(), r.data(), n);
        EXPECT_NEAR(d.meanReductionDb, c.reduction, 0.05) << c.over;
    }
}

TEST(ChainDeEsser, TheBandBelowTheSplitPassesAtFullReduction)
{
    sk::ChainDeEsser d;
    d.prepare(kRate, 2, 0.8f);
    d.thresholdDb = -40.0f;
    d.slope = 1.0f;
    d.rangeDb = 12.0f;
    d.active = 1;
    const int n = 48000;
    const std::vector<float> low = chaintest::sine(100.0, 0.2, kRate, n);
    const std::vector<float> in = mix({low, chaintest::sine(7000.0, 0.3, kRate, n)});
    std::vector<float> l = in, r = in;
    chaintest::runBlocks(d, l.data(), r.data(), n);
    // The 7 kHz tone is far over the -40 dB threshold, so the reduction sits at the full 12 dB
    // range.
    ASSERT_NEAR(d.reduction, 12.0f, 0.01f);
    // The first half second is skipped to let things settle. The output is 38 samples late, so the
    // input window is shifted back by 38 to line up with it.
    const int from = 24000 + 38, count = 24000 - 38;
    const double change = chaintest::db(chaintest::toneAmplitude(l, from, count, 100.0, kRate) /
                                        chaintest::toneAmplitude(in, from - 38, count, 100.0, kRate));
    EXPECT_NEAR(change, 0.0, 0.05);
    const double top = chaintest::db(chaintest::toneAmplitude(l, from, count, 7000.0, kRate) /
                                     chaintest::toneAmplitude(in, from - 38, count, 7000.0, kRate));
    // The top band must lose more than 9 of the 12 dB, while the 100 Hz tone changes by no more
    // than 0.05 dB.
    EXPECT_LT(top, -9.0);
}

TEST(ChainDeEsser, DetectAloneMovesOnlyTheDetector)
{
    sk::ChainDeEsser d;
    d.prepare(kRate, 2, 0.8f);
    d.thresholdDb = -40.0f;
    d.rangeDb = 12.0f;
    d.active = 1;
    // The meters are preset to nonzero values so the test can show that detect never writes them.
    d.peakReductionDb = 1.5f;
    d.meanReductionDb = 0.7f;
    const std::vector<float> key = chaintest::sine(6500.0, 0.5, kRate, 4800);
    float level = 0.0f, blend = 0.0f;
    for (float v : key)
        d.detect(v, &level, &blend);
    EXPECT_GT(d.bandEnvelope, 0.1f);
    EXPECT_GT(level, -6.0f);
    EXPECT_EQ(blend, 1.0f);
    EXPECT_EQ(d.reduction, 0.0f);
    EXPECT_EQ(d.peakReductionDb, 1.5f);
    EXPECT_EQ(d.meanReductionDb, 0.7f);
    for (int c = 0; c < 2; ++c) {
        // The split filter state and every ring slot stay zero, which shows that detect does not
        // touch the audio path.
        EXPECT_EQ(d.split[c].s1, 0.0);
        for (std::uint32_t i = 0; i < d.ring[c].size(); ++i)
            ASSERT_EQ(d.ring[c].read(i), 0.0f);
    }
}

TEST(ChainDeEsser, TheGainMovesLookaheadSamplesBeforeTheBurst)
{
    sk::ChainDeEsser d;
    // Uses one channel. Processing one frame at a time lets the test find the exact sample where
    // reduction starts; channel 1 is left unset.
    d.prepare(kRate, 1, 0.8f);
    // Silence reads as -20 dB through the detector's floors; stay above that.
    d.thresholdDb = -10.0f;
    d.slope = 1.0f;
    d.rangeDb = 12.0f;
    d.active = 1;
    const int start = 2000, n = 4000;
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    const std::vector<float> burst = chaintest::sine(6500.0, 0.5, kRate, n - start);
    std::copy(burst.begin(), burst.end(), x.begin() + start);
    int firstReduction = -1, firstSound = -1;
    for (int i = 0; i < n; ++i) {
        sk::StereoBuffer b;
        b.channels[0] = &x[static_cast<std::size_t>(i)];
        d.process(b, 1);
        if (firstReduction < 0 && d.reduction > 0.0f)
            firstReduction = i;
        if (firstSound < 0 && x[static_cast<std::size_t>(i)] != 0.0f)
            firstSound = i;
    }
    // The burst's first sample is 0 (sine phase 0), its second is the first sound.
    EXPECT_EQ(firstReduction, start + 1);
    EXPECT_EQ(firstSound, start + 1 + 38);
}

} // namespace

} // namespace ORVA_TEST_FILE
