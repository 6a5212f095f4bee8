/*
 * Tests for measureNoiseSpectrum and NoiseSpectrum::findSteadyTones, run on synthetic takes from
 * the takefix fixtures. The measurement must give a bit-identical power profile however its bins
 * are split by the budget argument and whether or not it runs on a WorkPool. It must also give the
 * expected level for white noise, pick its FFT size from the sample rate, and fall back to the
 * whole take when the pauses hold too few frames. The tone finder turns each bin's excess over the
 * profile into a cut in dB, merges nearby peaks and ignores unmeasured profiles.
 */
#include "prep/NoiseSpectrum.h"

#include "TakeFixtures.h"

#include "dsp/WorkPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace ORVA_TEST_FILE {

namespace {

using sk::prep::NoiseSpectrum;
using sk::prep::measureNoiseSpectrum;

TEST(NoiseSpectrum, SlicesOfBinsGiveTheSameProfileAsWholeLists)
{
    const double rate = 16000.0;
    std::vector<float> x = takefix::whiteNoise(40000, -40.0f, 21);
    // a level that moves so that the order statistics are not trivial
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] *= 1.0f + 0.8f * static_cast<float>(std::sin(static_cast<double>(i) * 0.0003));
    takefix::add(x, takefix::sine(x.size(), rate, 1000.0, 0.01));
    const auto buffer = takefix::stereo(x, takefix::whiteNoise(x.size(), -45.0f, 22), rate);
    // 250 blocks of 160 samples cover the 40000 samples. Every 37th block is cleared, so most
    // blocks, but not all, are marked as pauses.
    std::vector<std::uint8_t> mask(250, 1);
    for (std::size_t i = 0; i < mask.size(); i += 37)
        mask[i] = 0;
    for (const bool fromPauses : {true, false}) {
        const std::vector<std::uint8_t> m = fromPauses ? mask : std::vector<std::uint8_t>{};
        NoiseSpectrum whole, sliced, thin;
        // A budget of 1 << 30 is large enough to take every bin in one pass, so `whole` serves as
        // the reference for the sliced runs.
        measureNoiseSpectrum(buffer, m, 160, whole, std::size_t{1} << 30);
        measureNoiseSpectrum(buffer, m, 160, sliced, 40000); // uneven slices, a short last one
        measureNoiseSpectrum(buffer, m, 160, thin, 2000);    // a few bins per slice
        // `measured` is true only when a pause mask was given; with an empty mask the profile
        // comes from the whole take.
        EXPECT_EQ(whole.measured, fromPauses);
        EXPECT_GT(whole.frames, 100);
        ASSERT_FALSE(whole.power.empty());
        EXPECT_GT(whole.power[whole.power.size() / 2], 0.0);
        EXPECT_EQ(whole.power, sliced.power);
        EXPECT_EQ(whole.power, thin.power);
        EXPECT_EQ(whole.frames, sliced.frames);
        // On a pool: frames in runs and bins in runs, whole and sliced.
        sk::WorkPool pool(3);
        // Each budget is run again on a three-thread pool and must match the unpooled result
        // exactly, including the frame count.
        for (const std::size_t budget : {std::size_t{1} << 30, std::size_t{40000}, std::size_t{2000}}) {
            NoiseSpectrum shared;
            measureNoiseSpectrum(buffer, m, 160, shared, budget, &pool);
            EXPECT_EQ(shared.power, whole.power) << budget;
            EXPECT_EQ(shared.measured, whole.measured);
            EXPECT_EQ(shared.frames, whole.frames);
        }
    }
}

TEST(NoiseSpectrum, MeasuresTheLevelOfWhiteNoise)
{
    const double rate = 48000.0;
    const float levelDb = -50.0f;
    const auto buffer = takefix::mono(takefix::whiteNoise(96000, levelDb, 23), rate);
    for (const bool fromPauses : {true, false}) {
        NoiseSpectrum s;
        // 200 blocks of 480 samples cover all 96000 samples, so every frame lies in a pause.
        measureNoiseSpectrum(buffer, fromPauses ? std::vector<std::uint8_t>(200, 1) : std::vector<std::uint8_t>{}, 480, s);
        ASSERT_EQ(s.fftSize, 2048);
        ASSERT_EQ(s.power.size(), 1025u);
        EXPECT_EQ(s.measured, fromPauses);
        // a sqrt-Hann frame of white noise of variance v has a mean bin power of v N / 2
        double sumDb = 0.0;
        // The average is taken in dB over bins 10 to 1014, which is 1005 bins and leaves out the
        // edge bins.
        for (std::size_t k = 10; k < 1015; ++k)
            sumDb += 10.0 * std::log10(s.power[k]);
        // At -50 dB with N = 2048, the expected level is -50 + 10 log10(1024), about -19.9 dB per
        // bin.
        const double expected = levelDb + 10.0 * std::log10(2048.0 / 2.0);
        // the median with its factor gives the mean; the 4th percentile of the smoothed track lies lower
        EXPECT_NEAR(sumDb / 1005.0, expected, fromPauses ? 0.5 : 3.0) << fromPauses;
    }
}

TEST(NoiseSpectrum, FrameLengthShortTakesAndTheEightFrameRule)
{
    const auto sizeAt = [](double rate) {
        NoiseSpectrum s;
        // A 10-sample take holds no frame, yet fftSize still follows from the rate alone.
        measureNoiseSpectrum(takefix::mono(std::vector<float>(10, 0.0f), rate), {}, 100, s);
        return s.fftSize;
    };
    EXPECT_EQ(sizeAt(48000.0), 2048);
    EXPECT_EQ(sizeAt(8000.0), 256);
    EXPECT_EQ(sizeAt(384000.0), 16384);

    NoiseSpectrum s;
    // 4095 samples give no frames at all: `measured` is false and the profile is 1025 zeros.
    measureNoiseSpectrum(takefix::mono(takefix::whiteNoise(4095, -40.0f, 1), 48000.0), {}, 480, s);
    EXPECT_FALSE(s.measured);
    EXPECT_EQ(s.frames, 0);
    EXPECT_EQ(s.power, std::vector<double>(1025, 0.0));

    // 11 marked blocks of 480 give 7 whole frames of 2048 at a hop of 512; 12 give 8
    const auto noise = takefix::mono(takefix::whiteNoise(48000, -40.0f, 2), 48000.0);
    std::vector<std::uint8_t> mask(100, 0);
    std::fill(mask.begin(), mask.begin() + 11, 1);
    measureNoiseSpectrum(noise, mask, 480, s);
    EXPECT_FALSE(s.measured);
    // 11 blocks are 5280 samples, which gives (5280 - 2048) / 512 + 1 = 7 frames. That is too few,
    // so the whole take is used: (48000 - 2048) / 512 + 1 = 90 frames. 12 blocks, 5760 samples,
    // give 8.
    EXPECT_EQ(s.frames, (48000 - 2048) / 512 + 1);
    mask[11] = 1;
    measureNoiseSpectrum(noise, mask, 480, s);
    EXPECT_TRUE(s.measured);
    EXPECT_EQ(s.frames, 8);
}

TEST(NoiseSpectrum, IdenticalChannelsGiveTheProfileOfOne)
{
    const auto x = takefix::whiteNoise(30000, -40.0f, 3);
    NoiseSpectrum one, two;
    measureNoiseSpectrum(takefix::mono(x, 48000.0), std::vector<std::uint8_t>(63, 1), 480, one);
    // Identical left and right channels must reproduce the mono profile exactly.
    measureNoiseSpectrum(takefix::stereo(x, x, 48000.0), std::vector<std::uint8_t>(63, 1), 480, two);
    EXPECT_TRUE(one.measured);
    EXPECT_EQ(one.power, two.power);
}

// Builds a measured profile of 0 dB in every bin, with fftSize = 2 (bins - 1); for example, 1025
// bins give 2048. The tone tests start from it instead of from a measurement.
NoiseSpectrum flatProfile(std::size_t bins)
{
    NoiseSpectrum s;
    s.fftSize = static_cast<std::int32_t>((bins - 1) * 2);
    s.power.assign(bins, 1.0);
    s.measured = true;
    return s;
}

TEST(NoiseSpectrum, SteadyTonesStandingOutOfTheProfile)
{
    std::vector<float> cut(3, 1.0f);
    float hz = 5.0f;
    NoiseSpectrum unmeasured = flatProfile(1025);
    unmeasured.measured = false;
    unmeasured.power[100] = 1e6;
    // On an unmeasured profile even a 60 dB spike is ignored. The cut is resized from 3 to 1025
    // entries, all zero, and hz is reset to 0.
    EXPECT_EQ(unmeasured.findSteadyTones(48000.0, cut, &hz), 0);
    EXPECT_EQ(cut, std::vector<float>(1025, 0.0f));
    EXPECT_EQ(hz, 0.0f);

    NoiseSpectrum one = flatProfile(1025);
    one.power[300] = 10.0; // 10 dB over the flat profile
    EXPECT_EQ(one.findSteadyTones(48000.0, cut, &hz), 1);
    // The 10 dB excess becomes an 8 dB cut, and no other bin gets any cut.
    EXPECT_NEAR(cut[300], 8.0f, 1e-4f);
    EXPECT_EQ(std::accumulate(cut.begin(), cut.end(), 0.0f), cut[300]);
    // Bin 300 lies at 300 × 48000 / 2048 = 7031.25 Hz; the check allows half a bin either way.
    EXPECT_NEAR(hz, 300.0f * 48000.0f / 2048.0f, 0.5f * 48000.0f / 2048.0f);
    EXPECT_EQ(one.findSteadyTones(48000.0, cut, nullptr), 1);

    struct Case {
        int gap;
        int groups;
    };
    // Peaks 5 or 6 bins apart merge into one group, while peaks 7 or 10 bins apart stay two.
    for (const Case c : {Case{10, 2}, Case{5, 1}, Case{7, 2}, Case{6, 1}}) {
        NoiseSpectrum two = flatProfile(1025);
        two.power[400] = 10.0;
        two.power[static_cast<std::size_t>(400 + c.gap)] = 20.0;
        EXPECT_EQ(two.findSteadyTones(48000.0, cut, &hz), c.groups) << c.gap;
        EXPECT_NEAR(hz, (400.0f + static_cast<float>(c.gap)) * 48000.0f / 2048.0f, 12.0f) << c.gap; // the stronger
    }

    // excess to cut: 6 dB gives 3, 20 dB gives 18, the cap is 24
    NoiseSpectrum steps = flatProfile(2049);
    steps.power[500] = std::pow(10.0, 0.6);
    steps.power[900] = 100.0;
    steps.power[1300] = 1e4;
    // With 2049 bins at 96 kHz the FFT size is 4096. The third peak, 40 dB over the profile, hits
    // the 24 dB cap.
    EXPECT_EQ(steps.findSteadyTones(96000.0, cut, nullptr), 2);
    EXPECT_NEAR(cut[500], 3.0f, 1e-4f);
    EXPECT_NEAR(cut[900], 18.0f, 1e-4f);
    EXPECT_NEAR(cut[1300], 24.0f, 1e-4f);
}

} // namespace

} // namespace ORVA_TEST_FILE
