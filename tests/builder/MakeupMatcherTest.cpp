// The make-up matcher: the profile's loudness after a gain against libebur128, the
// limiter's ceiling, and the matcher's answers at and far from the target.
#include "BuilderTestSignals.h"

#include "builder/ChainBuilder.h"
#include "builder/LevelProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;

TEST(LevelAfterGain, WithoutLimitingIsTheLoudnessOfTheSignalPlusTheGain)
{
    for (double rate : {44100.0, 48000.0}) {
        std::vector<float> x = voicedTake(4.0, rate, 0.1);
        const std::vector<float> n = noise(x.size(), 0.01, 5);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += n[i];
        sk::LevelProfile p;
        sk::measureLevelProfile(p, x, rate);
        const double reference = ebur128Loudness(x, nullptr, rate);
        for (float g : {-12.0f, 0.0f, 7.5f})
            EXPECT_NEAR(ChainBuilder::levelAfterGain(p, g, 40.0f) - g, reference, 0.1) << rate << " " << g;
    }
}

TEST(LevelAfterGain, ALowerCeilingNeverRaisesTheLoudness)
{
    const std::vector<float> x = voicedTake(3.0, 48000.0, 0.5);
    sk::LevelProfile p;
    sk::measureLevelProfile(p, x, 48000.0);
    const float open = ChainBuilder::levelAfterGain(p, 6.0f, 40.0f);
    float previous = open;
    for (float ceiling : {3.0f, 0.0f, -1.0f, -3.0f, -6.0f, -12.0f}) {
        const float level = ChainBuilder::levelAfterGain(p, 6.0f, ceiling);
        EXPECT_LE(level, previous + 1e-4f) << ceiling;
        previous = level;
    }
    EXPECT_LT(previous, open - 6.0f) << "the ceiling holds the peaks";

    // Too short for four 100 ms blocks, or silent: the floor.
    sk::LevelProfile shortProfile;
    sk::measureLevelProfile(shortProfile, std::vector<float>(x.begin(), x.begin() + 19199), 48000.0);
    EXPECT_EQ(ChainBuilder::levelAfterGain(shortProfile, 0.0f, -1.0f), -100.0f);
    sk::LevelProfile silent;
    sk::measureLevelProfile(silent, std::vector<float>(48000, 0.0f), 48000.0);
    EXPECT_EQ(ChainBuilder::levelAfterGain(silent, 0.0f, -1.0f), -100.0f);
    EXPECT_EQ(ChainBuilder::levelAfterGain(sk::LevelProfile{}, 0.0f, -1.0f), -100.0f);
}

TEST(MatchMakeupGain, FindsTheGainThatReachesTheTarget)
{
    const std::vector<float> quiet = voicedTake(4.0, 48000.0, 0.02); // peaks far below -1 dBFS
    sk::LevelProfile p;
    sk::measureLevelProfile(p, quiet, 48000.0);
    sk::ChainSettings s;
    s[128] = 2.5f; // the starting output gain g0
    float target = ChainBuilder::levelAfterGain(p, 2.5f, -1.0f);
    const ChainBuilder::MakeupCapture capture{&s, &target};

    EXPECT_NEAR(ChainBuilder::matchMakeupGain(capture, p), 0.0f, 1e-3) << "already at the target";
    target += 5.0f;
    EXPECT_NEAR(ChainBuilder::matchMakeupGain(capture, p), 5.0f, 1e-3);
    target += 15.0f;
    EXPECT_EQ(ChainBuilder::matchMakeupGain(capture, p), 12.0f) << "20 dB short: the bound";
    target -= 45.0f;
    EXPECT_EQ(ChainBuilder::matchMakeupGain(capture, p), -12.0f);

    // Peaks near full scale: the limiter takes part of each step, the passes make it up.
    const std::vector<float> loud = voicedTake(4.0, 48000.0, 0.35);
    sk::LevelProfile q;
    sk::measureLevelProfile(q, loud, 48000.0);
    s[128] = 0.0f;
    target = ChainBuilder::levelAfterGain(q, 0.0f, -1.0f) + 4.0f;
    const float gain = ChainBuilder::matchMakeupGain(capture, q);
    EXPECT_GT(gain, 4.0f) << "more gain than the loudness it adds";
    EXPECT_LT(gain, 12.0f);
    const float naive = ChainBuilder::levelAfterGain(q, 4.0f, -1.0f);
    EXPECT_LT(naive, target - 0.1f) << "the limiter takes part of the first step";
    EXPECT_NEAR(ChainBuilder::levelAfterGain(q, gain, -1.0f), target, 0.01);

    // A profile too short to measure pushes to the bound.
    EXPECT_EQ(ChainBuilder::matchMakeupGain(capture, sk::LevelProfile{}), 12.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
