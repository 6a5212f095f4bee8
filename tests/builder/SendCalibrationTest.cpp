// The plate's and the echo's wet levels learned from an impulse, judged by a plain
// K-weighting with the published 48 kHz coefficients where the path is simple enough to
// work by hand, and by how the levels must move with the settings elsewhere.
#include "builder/SendCalibration.h"
#include "dsp/ChainModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ORVA_TEST_FILE {

namespace {

// Energy of the published 48 kHz K-weighting's impulse response over n samples.
double weightedImpulseEnergy(int n)
{
    const double shelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                             0.73248077421585};
    const double highPass[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    double s1[2] = {}, s2[2] = {}, energy = 0.0;
    for (int i = 0; i < n; ++i) {
        double v = i == 0 ? 1.0 : 0.0;
        for (int st = 0; st < 2; ++st) {
            const double* c = st == 0 ? shelf : highPass;
            const double y = c[0] * v + s1[st];
            s1[st] = c[1] * v - c[3] * y + s2[st];
            s2[st] = c[2] * v - c[4] * y;
            v = y;
        }
        energy += v * v;
    }
    return energy;
}

TEST(EchoSendLevel, WithoutFeedbackIsOneWeightedImpulseOnEachSide)
{
    // Balance 0.5 feeds both lines fully; with no feedback each output is the impulse
    // 1000 samples late, so the level is that of one K-weighted impulse.
    const double expected = 10.0 * std::log10(weightedImpulseEnergy(192000 - 1000));
    EXPECT_NEAR(sk::measureEchoSendLevel(0.0f, 0.0f, 300.0f, 5000.0f), expected, 0.01);
    EXPECT_NEAR(sk::measureEchoSendLevel(-1.0f, 0.5f, 300.0f, 5000.0f), expected, 0.01) << "feedback held at 0";
}

TEST(EchoSendLevel, FeedbackRaisesTheLevelUpToItsLimit)
{
    float previous = sk::measureEchoSendLevel(0.0f, 0.0f, 300.0f, 5000.0f);
    // The repeats keep only 300 Hz..5 kHz, so each step of feedback adds little.
    for (float feedback : {0.2f, 0.5f, 0.9f}) {
        const float level = sk::measureEchoSendLevel(feedback, 0.0f, 300.0f, 5000.0f);
        EXPECT_GT(level, previous + 0.02f) << feedback;
        previous = level;
    }
    EXPECT_EQ(sk::measureEchoSendLevel(1.5f, 0.3f, 300.0f, 5000.0f), sk::measureEchoSendLevel(0.9f, 0.3f, 300.0f, 5000.0f));
    // A narrower feedback band returns less.
    EXPECT_LT(sk::measureEchoSendLevel(0.6f, 0.0f, 1000.0f, 2000.0f), sk::measureEchoSendLevel(0.6f, 0.0f, 300.0f, 5000.0f));
    // Corners out of range are held, not passed on.
    EXPECT_EQ(sk::measureEchoSendLevel(0.6f, 0.0f, 0.0f, 1e9f), sk::measureEchoSendLevel(0.6f, 0.0f, 5.0f, 21600.0f));
}

TEST(PlateSendLevel, MovesWithTheSettingsAsAReverbShould)
{
    const float base = sk::measurePlateSendLevel(1.0f, 1.5f, 25.0f, 300.0f, 8000.0f, 0.35f);
    EXPECT_TRUE(std::isfinite(base));
    // The render is long enough for the pre-delay: moving it changes little.
    EXPECT_NEAR(sk::measurePlateSendLevel(1.0f, 1.5f, 150.0f, 300.0f, 8000.0f, 0.35f), base, 0.1);
    // A longer decay holds more energy; a narrower input band and more damping less.
    EXPECT_GT(sk::measurePlateSendLevel(1.0f, 3.0f, 25.0f, 300.0f, 8000.0f, 0.35f), base + 1.0f);
    EXPECT_LT(sk::measurePlateSendLevel(1.0f, 1.5f, 25.0f, 1000.0f, 3000.0f, 0.35f), base - 1.0f);
    EXPECT_LT(sk::measurePlateSendLevel(1.0f, 1.5f, 25.0f, 300.0f, 8000.0f, 0.9f), base);
    // Settings out of range are held where the plate holds them.
    EXPECT_EQ(sk::measurePlateSendLevel(1.0f, 1.5f, 25.0f, 300.0f, 8000.0f, 2.0f),
              sk::measurePlateSendLevel(1.0f, 1.5f, 25.0f, 300.0f, 8000.0f, 0.95f));
    EXPECT_EQ(sk::measurePlateSendLevel(1.0f, 1.5f, 25.0f, 0.0f, 1e6f, 0.35f),
              sk::measurePlateSendLevel(1.0f, 1.5f, 25.0f, 5.0f, 21600.0f, 0.35f));
    // Settings that are not numbers still give a finite level.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isfinite(sk::measurePlateSendLevel(nan, nan, nan, nan, nan, nan)));
    EXPECT_TRUE(std::isfinite(sk::measureEchoSendLevel(nan, nan, nan, nan)));
}

} // namespace

} // namespace ORVA_TEST_FILE
