#include "chain/LevelRider.h"
#include "tests/chain/ChainTestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;

double loudnessOf(const float* x, int n)
{
    ebur128_state* st = ebur128_init(1, static_cast<unsigned long>(kRate), EBUR128_MODE_I);
    ebur128_add_frames_float(st, x, static_cast<std::size_t>(n));
    double lufs = 0.0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

TEST(LevelRider, KWeightingAt48kHzIsThePublishedFilter)
{
    sk::LevelRider rider;
    EXPECT_EQ(rider.shelf.coeffs.b0, 1.0); // identity until prepared
    rider.prepare(kRate, 2);
    // The two stages as published for 48 kHz in the loudness recommendation.
    const double shelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                             0.73248077421585};
    const double highPass[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    const sk::BiquadCoeffs& s = rider.shelf.coeffs;
    const sk::BiquadCoeffs& h = rider.highPass.coeffs;
    const double gotShelf[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
    const double gotHighPass[5] = {h.b0, h.b1, h.b2, h.a1, h.a2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(gotShelf[i], shelf[i], 1e-9) << i;
        EXPECT_NEAR(gotHighPass[i], highPass[i], 1e-9) << i;
    }
}

TEST(LevelRider, RidesPinkNoiseToTheTargetWithinItsRange)
{
    // Pink noise at -28 LUFS, target -20: the rider may lift by its range at most.
    struct Case {
        float rangeDb;
        double expectedLufs;
    };
    const Case cases[] = {{12.0f, -20.0}, {4.0f, -24.0}};
    const int n = static_cast<int>(10.0 * kRate);
    std::vector<float> in = chaintest::pink(n, 7);
    const double scale = std::pow(10.0, (-28.0 - loudnessOf(in.data(), n)) / 20.0);
    for (float& v : in)
        v = static_cast<float>(v * scale);
    ASSERT_NEAR(loudnessOf(in.data(), n), -28.0, 0.01);
    for (const Case& c : cases) {
        sk::LevelRider rider;
        rider.prepare(kRate, 1);
        rider.targetLufs = -20.0f;
        rider.rangeDb = c.rangeDb;
        rider.setSpeed(300.0f);
        std::vector<float> x = in;
        chaintest::runBlocks(rider, x.data(), nullptr, n);
        const int last = static_cast<int>(2.0 * kRate);
        const double measured = loudnessOf(x.data() + n - last, last);
        EXPECT_NEAR(measured, c.expectedLufs, 0.3) << c.rangeDb;
        RecordProperty("lufs_range_" + std::to_string(static_cast<int>(c.rangeDb)), std::to_string(measured));
    }
}

TEST(LevelRider, RangeZeroLeavesTheInputUntouched)
{
    const int n = 20000;
    std::vector<float> l = chaintest::noise(n, 3, 0.05f), r = chaintest::noise(n, 4, 0.05f);
    const std::vector<float> l0 = l, r0 = r;
    sk::LevelRider rider;
    rider.prepare(kRate, 2);
    rider.targetLufs = 0.0f;
    rider.rangeDb = 0.0f;
    chaintest::runBlocks(rider, l.data(), r.data(), n, 100);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    EXPECT_EQ(rider.gainDb, 0.0f);
}

TEST(LevelRider, LookaheadDelaysByExactlyItsLengthWithinTheRingsReach)
{
    struct Case {
        int asked, delay;
    };
    const Case cases[] = {{1200, 1200}, {1, 1}, {5000, 1440}, {-3, 0}};
    for (const Case& c : cases) {
        sk::LevelRider rider;
        rider.prepare(kRate, 2);
        EXPECT_EQ(rider.lookaheadSamples, 0);
        rider.setLookahead(c.asked);
        EXPECT_EQ(rider.lookaheadSamples, c.delay);
        const int n = 6000;
        std::vector<float> l = chaintest::noise(n, 5), r = chaintest::noise(n, 6);
        const std::vector<float> l0 = l, r0 = r;
        chaintest::runBlocks(rider, l.data(), r.data(), n, 256);
        for (int i = 0; i < n; ++i) {
            const float el = i >= c.delay ? l0[static_cast<std::size_t>(i - c.delay)] : 0.0f;
            const float er = i >= c.delay ? r0[static_cast<std::size_t>(i - c.delay)] : 0.0f;
            ASSERT_EQ(l[static_cast<std::size_t>(i)], el) << c.asked << " at " << i;
            ASSERT_EQ(r[static_cast<std::size_t>(i)], er) << c.asked << " at " << i;
        }
    }
}

TEST(LevelRider, ShortPausesFreezeTheGainAndLongOnesDecayIt)
{
    sk::LevelRider rider;
    rider.prepare(kRate, 1);
    rider.targetLufs = -20.0f;
    rider.rangeDb = 12.0f;
    const int voice = static_cast<int>(3.0 * kRate);
    std::vector<float> x = chaintest::pink(voice, 9);
    for (float& v : x)
        v *= 0.1f;
    chaintest::runBlocks(rider, x.data(), nullptr, voice);
    const float voiced = rider.gainDb;
    ASSERT_GT(std::fabs(voiced), 1.0f);

    // Silence, one sample at a time: find where the 20 ms power falls under the gate.
    float zero = 0.0f;
    sk::StereoBuffer b;
    b.channels[0] = &zero;
    int steps = 0;
    while (10.0 * std::log10(rider.power + 1e-30) > rider.gateDb && steps < 48000) {
        zero = 0.0f;
        rider.process(b, 1);
        ++steps;
    }
    ASSERT_LT(steps, 48000);
    const float frozen = rider.gainDb;
    // The first 200 ms under the gate hold the gain exactly (the first of them was the
    // sample that crossed).
    for (int i = 1; i < rider.holdLength; ++i) {
        zero = 0.0f;
        rider.process(b, 1);
        ASSERT_EQ(rider.gainDb, frozen) << i;
    }
    // Then it drifts to 0 dB with 700 ms: after n more samples, frozen x (1 - c)^n.
    const int n = static_cast<int>(kRate);
    std::vector<float> silence(static_cast<std::size_t>(n), 0.0f);
    chaintest::runBlocks(rider, silence.data(), nullptr, n);
    const double expected = frozen * std::exp(n * std::log(1.0 - static_cast<double>(rider.decayCoefficient)));
    EXPECT_NEAR(rider.gainDb, expected, 1e-3 * std::fabs(frozen));
    EXPECT_NEAR(expected, frozen * std::exp(-1.0 / 0.7), 1e-4 * std::fabs(frozen));
}

} // namespace

namespace {

TEST(LevelRider, WithALookaheadTheFirstVoiceAfterALongPauseStartsFast)
{
    // After a long pause the rider re-seeds its loudness from the 20 ms power; with a
    // look-ahead it then rides with 80 ms and 60 ms for 200 ms of voice, without one
    // with the speed's 150 ms and 270 ms. Both start from the same place.
    const int voice = static_cast<int>(2.0 * kRate), pause = static_cast<int>(1.0 * kRate);
    std::vector<float> take = chaintest::pink(2 * voice + pause, 13);
    for (int i = 0; i < voice; ++i)
        take[static_cast<std::size_t>(i)] *= 0.02f;
    for (int i = voice; i < voice + pause; ++i)
        take[static_cast<std::size_t>(i)] = 0.0f;
    for (int i = voice + pause; i < 2 * voice + pause; ++i)
        take[static_cast<std::size_t>(i)] *= 4.0f;
    float after[2] = {0.0f, 0.0f};
    for (int fast = 0; fast < 2; ++fast) {
        sk::LevelRider rider;
        rider.prepare(kRate, 1);
        rider.targetLufs = -20.0f;
        rider.rangeDb = 12.0f;
        rider.setLookahead(fast != 0 ? 1200 : 0);
        std::vector<float> x = take;
        chaintest::runBlocks(rider, x.data(), nullptr, voice + pause);
        ASSERT_EQ(rider.pauseCounter, rider.holdLength);
        chaintest::runBlocks(rider, x.data() + voice + pause, nullptr, static_cast<int>(0.1 * kRate));
        after[fast] = rider.gainDb;
        chaintest::runBlocks(rider, x.data() + voice + pause, nullptr, voice);
    }
    // The quiet voice left a boost that the pause has partly let go; the loud voice
    // wants a cut. 100 ms in, the fast start has gone much further toward it.
    EXPECT_LT(after[1], after[0] - 2.0f);
    EXPECT_LT(after[0], 1.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
