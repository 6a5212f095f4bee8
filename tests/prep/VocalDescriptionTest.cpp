/*
 * Checks analyseFrames, which splits a signal into 10 ms hops and gives each frame a level and 24
 * band levels, honours the stop byte and reports progress inside a given span. It also checks
 * describeVocal, which builds a VocalDescription (hop, voiced flags, a 1 ms envelope and 26
 * features per frame) and fills a FeatureNorm. Smaller checks cover envelopeMs and
 * singingThreshold. Every signal is a sine from tone, or a constant.
 */
#include "prep/FeatureNorm.h"
#include "prep/FrameBands.h"
#include "prep/VocalDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

std::vector<float> tone(std::size_t n, double rate, double hz, float amp)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

TEST(FrameBands, LevelsCountAndBands)
{
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0}) {
        // Hops of 80, 441, 480 and 960 samples each cut one second into 100 frames.
        const int hop = static_cast<int>(std::lround(0.01 * rate));
        const std::vector<float> x = tone(static_cast<std::size_t>(rate), rate, 1000.0, 1.0f);
        sk::prep::FrameBands f;
        ASSERT_TRUE(sk::prep::analyseFrames(x, rate, hop, f, {}));
        EXPECT_EQ(f.count, 100);
        EXPECT_EQ(f.bandDb.size(), 2400u);
        // a full-scale sine through the Hann-windowed band sum: 0.375, -4.26 dB
        EXPECT_NEAR(f.levelDb[50], 10.0 * std::log10(0.375), 0.1) << rate;
        // the band holding 1 kHz is the loudest; 80 Hz and 7 kHz are far below
        const float* b = f.bandDb.data() + 50 * 24;
        const int loud = static_cast<int>(std::max_element(b, b + 24) - b);
        // The test takes the bands as geometric steps from 80 Hz to 7000 Hz; 1 kHz lands in band
        // 13, about 902 to 1086 Hz, and the 0.8 and 1.25 margins also accept a neighbouring band.
        const double lo = 80.0 * std::pow(87.5, loud / 24.0), hi = 80.0 * std::pow(87.5, (loud + 1) / 24.0);
        EXPECT_GT(1000.0, lo * 0.8) << rate;
        EXPECT_LT(1000.0, hi * 1.25) << rate;
        EXPECT_LT(b[0], b[loud] - 40.0f);
    }
    // shorter than one hop: one frame
    sk::prep::FrameBands one;
    // 100 samples is less than one hop of 480, yet one frame is still produced.
    ASSERT_TRUE(sk::prep::analyseFrames(tone(100, 48000.0, 500.0, 0.5f), 48000.0, 480, one, {}));
    EXPECT_EQ(one.count, 1);
    sk::prep::FrameBands none;
    // Empty input succeeds with no frames, while a hop of 0 is refused.
    EXPECT_TRUE(sk::prep::analyseFrames({}, 48000.0, 480, none, {}));
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(sk::prep::analyseFrames(tone(100, 48000.0, 500.0, 0.5f), 48000.0, 0, none, {}));
}

TEST(FrameBands, StopsWhenCancelledAndReportsProgress)
{
    const std::vector<float> x = tone(48000 * 10, 48000.0, 300.0, 0.5f);
    std::atomic<float> progress{0.0f};
    std::atomic<std::uint8_t> cancel{0}, stop{0};
    sk::prep::FrameBands f;
    // The last two fields set where progress starts and how far it may rise, so a full pass would
    // read between 0.5 and 0.75.
    sk::prep::Progress p{&progress, &cancel, &stop, 0.5f, 0.25f};
    ASSERT_TRUE(sk::prep::analyseFrames(x, 48000.0, 480, f, p));
    // With 1000 frames, the final reported value is 0.5 + 0.25 × 0.768 = 0.692.
    EXPECT_NEAR(progress.load(), 0.5f + 0.25f * 768.0f / 1000.0f, 1e-5f);
    stop = 2; // any non-zero stop byte ends the analysis
    EXPECT_FALSE(sk::prep::analyseFrames(x, 48000.0, 480, f, p));
    // Only the first frame is analysed before the stop; frames 1 to 999 keep the -120 dB floor.
    EXPECT_GT(f.levelDb[0], -20.0f);
    EXPECT_EQ(f.levelDb[1], -120.0f);
    EXPECT_EQ(f.levelDb[999], -120.0f);
}

TEST(VocalDescription, DescribesSungPassagesAndSilence)
{
    // 3 s: tone, pause, tone, each a second
    const double rate = 48000.0;
    sk::AudioBuffer audio;
    audio.sampleRate = rate;
    audio.channels = 2;
    audio.planes[0] = tone(3 * 48000, rate, 220.0, 0.3f);
    for (std::size_t i = 48000; i < 96000; ++i)
        audio.planes[0][i] = 1e-5f * static_cast<float>(std::sin(static_cast<double>(i)));
    audio.planes[1] = audio.planes[0];
    sk::prep::VocalDescription d;
    sk::prep::FeatureNorm norm;
    ASSERT_TRUE(sk::prep::describeVocal(audio, d, norm, {}));
    EXPECT_EQ(d.hop, 480);
    EXPECT_EQ(d.frameCount, 300);
    EXPECT_TRUE(d.complete());
    // 300 frames of 10 ms at 48 kHz, each with 26 features.
    EXPECT_EQ(d.features.size(), 300u * 26u);
    EXPECT_EQ(d.voiced[50], 1);
    EXPECT_EQ(d.voiced[150], 0);
    EXPECT_EQ(d.voiced[250], 1);
    // One envelope value per millisecond: 3 s give 3000.
    EXPECT_EQ(d.envelope.size(), 3000u);
    double meanEnvelope = 0.0; // a 2 ms window follows the sine's shape; its mean is the mean |x|
    for (std::size_t i = 100; i < 900; ++i)
        meanEnvelope += d.envelope[i] / 800.0;
    // The mean of |x| for a 0.3 sine is 0.3 × 2/π ≈ 0.191.
    EXPECT_NEAR(meanEnvelope, 0.3 * 2 / std::numbers::pi, 0.005);
    EXPECT_LT(d.envelope[1500], 1e-4f);
    EXPECT_GT(d.features[50 * 26 + 24], 0.0f);
    // Feature 24 is positive in a voiced tone frame and exactly 0 in the quiet pause.
    EXPECT_EQ(d.features[150 * 26 + 24], 0.0f);

    // silence: equal levels, threshold p10 + 12, no voiced frame, the norm's floors
    sk::AudioBuffer quiet;
    quiet.sampleRate = rate;
    quiet.channels = 1;
    quiet.planes[0].assign(48000, 0.0f);
    ASSERT_TRUE(sk::prep::describeVocal(quiet, d, norm, {}));
    // Every silent frame reads -140 dB, so the tenth percentile is -140 and the threshold is -128.
    EXPECT_NEAR(d.thresholdDb, -140.0f + 12.0f, 0.01f);
    for (std::uint8_t v : d.voiced)
        ASSERT_EQ(v, 0);
    EXPECT_FLOAT_EQ(norm.bandScale[3], 1.0f / 1.5f);
    EXPECT_FLOAT_EQ(norm.levelScale, 0.5f);
    EXPECT_FLOAT_EQ(norm.slopeScale, 1.0f);

    // nothing to describe
    sk::AudioBuffer empty;
    empty.channels = 1;
    // An empty buffer fails, and the description is reset to 0 frames and a -60 dB threshold.
    EXPECT_FALSE(sk::prep::describeVocal(empty, d, norm, {}));
    EXPECT_EQ(d.frameCount, 0);
    EXPECT_EQ(d.thresholdDb, -60.0f);
}

TEST(VocalDescription, EnvelopeAndThreshold)
{
    // 4410 samples at 44.1 kHz is 100 ms, so there are 100 envelope values, each the magnitude
    // 0.5.
    std::vector<float> x(4410, -0.5f);
    std::vector<float> env;
    sk::prep::envelopeMs(x, 44100.0, env);
    ASSERT_EQ(env.size(), 100u);
    for (float v : env)
        ASSERT_FLOAT_EQ(v, 0.5f);
    // With no levels the threshold falls back to -60 dB, the same value the empty describeVocal
    // call leaves.
    EXPECT_EQ(sk::prep::singingThreshold({}), -60.0f);
    std::vector<float> levels;
    for (int i = 0; i < 101; ++i)
        levels.push_back(-100.0f + static_cast<float>(i)); // p10 -90, p90 -10
    EXPECT_FLOAT_EQ(sk::prep::singingThreshold(levels), -55.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
