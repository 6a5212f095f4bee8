// The effect send calibration: the echo's timing read off the wet return by
// correlation, the wet loudness judged by libebur128, and how the result must (and must
// not) move with the settings.
#include "BuilderTestSignals.h"

#include "builder/ChainBuilder.h"
#include "chain/NearestInt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;

// A space as a style sets it: plate and echo with feedback, no ducking.
sk::ChainSettings space()
{
    sk::ChainSettings s;
    const float reverb[6] = {1.0f, 1.9f, 35.0f, 300.0f, 9000.0f, 0.3f};
    std::copy(reverb, reverb + 6, s.data() + 129);
    s[135] = -20.0f;
    s[136] = 0.0f;
    s[137] = s[138] = 0.75f;
    s[139] = 0.0f;
    s[140] = 0.25f;
    s[141] = 0.5f;
    s[142] = 0.5f;
    s[143] = 350.0f;
    s[144] = 5500.0f;
    s[145] = -20.0f;
    s[146] = 0.0f;
    return s;
}

// A 20 ms noise burst at the start of two seconds of silence, sparse enough that the
// lag search stays cheap.
std::vector<float> burst(std::size_t n)
{
    std::vector<float> x(n, 0.0f);
    const std::vector<float> b = buildertest::noise(960, 0.3, 11u);
    std::copy(b.begin(), b.end(), x.begin());
    return x;
}

// The lag at which the wet channel best matches the burst.
long echoLag(const std::vector<float>& wet, std::size_t burstLength)
{
    const std::vector<float> b = burst(burstLength);
    // The return is silent before the echo: search just before its first sound (the
    // send's gate opens over the first milliseconds of the burst).
    std::size_t first = 0;
    while (first < wet.size() && std::fabs(wet[first]) < 1e-6f)
        ++first;
    long best = -1;
    double bestValue = 0.0;
    for (std::size_t lag = first > 1000 ? first - 1000 : 0; lag <= first + 10 && lag + 960 <= wet.size(); ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 960; ++i)
            sum += static_cast<double>(b[i]) * wet[lag + i];
        if (sum > bestValue) {
            bestValue = sum;
            best = static_cast<long>(lag);
        }
    }
    return best;
}

TEST(FxLevelCalibration, EchoTimesFollowNotesTempoAndSlap)
{
    struct Case {
        std::string name;
        double tempo;
        float noteLeft, noteRight, slapMs;
        double left, right; // seconds
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"a dotted eighth at 120 BPM", 120.0, 0.75f, 0.75f, 0.0f, 0.375, 0.375},
        {"notes per channel", 120.0, 0.5f, 1.0f, 0.0f, 0.25, 0.5},
        {"a slap time overrides the notes", 120.0, 0.75f, 0.75f, 80.0f, 0.08, 0.08},
        {"a slap time whatever the tempo", nan, 0.75f, 0.75f, 80.0f, 0.08, 0.08},
        {"under 30 BPM a 2 s beat", 20.0, 0.5f, 0.25f, 0.0f, 1.0, 0.5},
        {"over 300 BPM the 0.2 s beat", 400.0, 1.0f, 1.0f, 0.0f, 0.2, 0.2},
        {"a tempo that is not a number takes the 2 s beat", nan, 0.5f, 0.5f, 0.0f, 1.0, 1.0},
        {"a delay under one sample is one sample", 120.0, 0.0f, 0.0f, 0.0f, 1.0 / kRate, 1.0 / kRate},
    };
    const std::vector<float> x = burst(static_cast<std::size_t>(1.3 * kRate));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sk::ChainSettings s = space();
        s[140] = 0.0f;
        s[137] = c.noteLeft;
        s[138] = c.noteRight;
        s[139] = c.slapMs;
        std::vector<float> left, right;
        sk::ChainBuilder::renderFxReturn(s, x, kRate, c.tempo, false, left, right);
        ASSERT_EQ(left.size(), x.size());
        ASSERT_EQ(right.size(), x.size());
        EXPECT_NEAR(echoLag(left, x.size()), c.left * kRate, 1.0);
        EXPECT_NEAR(echoLag(right, x.size()), c.right * kRate, 1.0);
    }
}

TEST(FxLevelCalibration, DelaysBeyondTheLineAreHeldToIt)
{
    // A slap of 10 s, notes of 1e30 beats or not a number: the result stays a number.
    const std::vector<float> x = buildertest::voicedTake(1.0, kRate);
    for (float slap : {10000.0f, std::numeric_limits<float>::infinity()}) {
        sk::ChainSettings s = space();
        s[139] = slap;
        EXPECT_TRUE(std::isfinite(sk::ChainBuilder::calibrateFxLevels(s, x, kRate, 120.0, false)));
    }
    for (float note : {1e30f, std::numeric_limits<float>::quiet_NaN(), -3.0f}) {
        sk::ChainSettings s = space();
        s[137] = s[138] = note;
        EXPECT_TRUE(std::isfinite(sk::ChainBuilder::calibrateFxLevels(s, x, kRate, 120.0, false)));
    }
    // A tempo that is not a number gives a finite measurement.
    EXPECT_TRUE(std::isfinite(
        sk::ChainBuilder::calibrateFxLevels(space(), x, kRate, std::numeric_limits<double>::quiet_NaN(), false)));
}

TEST(FxLevelCalibration, LoudnessOfTheWetReturnAsAnIndependentMeterHearsIt)
{
    const std::vector<float> x = buildertest::voicedTake(4.0, kRate);
    for (bool reverb : {true, false}) {
        SCOPED_TRACE(reverb ? "reverb" : "echo");
        std::vector<float> left, right;
        sk::ChainBuilder::renderFxReturn(space(), x, kRate, 120.0, reverb, left, right);
        // The measure averages the two channels' powers; libebur128 adds them.
        const double expected = buildertest::ebur128Loudness(left, &right, kRate) - 10.0 * std::log10(2.0);
        const float measured = sk::ChainBuilder::calibrateFxLevels(space(), x, kRate, 120.0, reverb);
        EXPECT_NEAR(measured, expected, 0.1);
        EXPECT_GT(measured, -40.0f);

        // Twice the dry signal, twice the wet: +6.02 LU without ducking.
        std::vector<float> doubled = x;
        for (float& v : doubled)
            v *= 2.0f;
        EXPECT_NEAR(sk::ChainBuilder::calibrateFxLevels(space(), doubled, kRate, 120.0, reverb), measured + 6.0206f,
                    0.05);
        // The send gains of the settings play no part: the flag opens exactly one send.
        for (float send : {-100.0f, 0.0f, 12.0f}) {
            sk::ChainSettings s = space();
            s[135] = s[145] = send;
            EXPECT_EQ(sk::ChainBuilder::calibrateFxLevels(s, x, kRate, 120.0, reverb), measured) << send;
        }
    }
}

TEST(FxLevelCalibration, EachMeasurementHearsOnlyItsOwnSend)
{
    const std::vector<float> x = buildertest::voicedTake(3.0, kRate);
    const float reverb = sk::ChainBuilder::calibrateFxLevels(space(), x, kRate, 120.0, true);
    const float echo = sk::ChainBuilder::calibrateFxLevels(space(), x, kRate, 120.0, false);

    sk::ChainSettings echoMoved = space();
    echoMoved[140] = 0.8f;
    echoMoved[137] = 0.25f;
    echoMoved[146] = 12.0f;
    EXPECT_EQ(sk::ChainBuilder::calibrateFxLevels(echoMoved, x, kRate, 120.0, true), reverb);
    EXPECT_NE(sk::ChainBuilder::calibrateFxLevels(echoMoved, x, kRate, 120.0, false), echo);

    sk::ChainSettings reverbMoved = space();
    reverbMoved[130] = 4.0f;
    reverbMoved[136] = 12.0f;
    EXPECT_EQ(sk::ChainBuilder::calibrateFxLevels(reverbMoved, x, kRate, 120.0, false), echo);
    EXPECT_NE(sk::ChainBuilder::calibrateFxLevels(reverbMoved, x, kRate, 120.0, true), reverb);
}

TEST(FxLevelCalibration, FeedbackAndDuckingMoveTheEchoAsTheyShould)
{
    const std::vector<float> x = buildertest::voicedTake(3.0, kRate);
    auto echoWith = [&x](float feedback, float duck) {
        sk::ChainSettings s = space();
        s[140] = feedback;
        s[146] = duck;
        return sk::ChainBuilder::calibrateFxLevels(s, x, kRate, 120.0, false);
    };
    // Feedback above 0.9 is measured at 0.9; more feedback, more return.
    EXPECT_EQ(echoWith(1.5f, 0.0f), echoWith(0.9f, 0.0f));
    EXPECT_GT(echoWith(0.9f, 0.0f), echoWith(0.3f, 0.0f) + 0.5f);
    EXPECT_EQ(echoWith(-0.5f, 0.0f), echoWith(0.0f, 0.0f));
    // The take sits far above the -18 dB send reference: ducking pulls the return down.
    EXPECT_LT(echoWith(0.3f, 12.0f), echoWith(0.3f, 0.0f) - 3.0f);
}

TEST(FxLevelCalibration, NothingToMeasureGivesTheFloor)
{
    const std::vector<float> silent(static_cast<std::size_t>(2.0 * kRate), 0.0f);
    const std::vector<float> shortTake = buildertest::voicedTake(0.3, kRate);
    for (bool reverb : {true, false}) {
        EXPECT_EQ(sk::ChainBuilder::calibrateFxLevels(space(), silent, kRate, 120.0, reverb), -100.0f);
        EXPECT_EQ(sk::ChainBuilder::calibrateFxLevels(space(), shortTake, kRate, 120.0, reverb), -100.0f);
        EXPECT_EQ(sk::ChainBuilder::calibrateFxLevels(space(), {}, kRate, 120.0, reverb), -100.0f);
        EXPECT_EQ(sk::ChainBuilder::calibrateFxLevels(space(), shortTake, 0.0, 120.0, reverb), -100.0f);
    }
}

TEST(FxLevelCalibration, OtherRates)
{
    // The same take at 44.1 and 96 kHz measures within a fraction of a LU of 48 kHz for
    // the echo, whose return is the delayed, filtered take.
    for (double rate : {44100.0, 96000.0}) {
        const float here = sk::ChainBuilder::calibrateFxLevels(space(), buildertest::voicedTake(3.0, rate), rate, 120.0,
                                                               false);
        const float base = sk::ChainBuilder::calibrateFxLevels(space(), buildertest::voicedTake(3.0, kRate), kRate,
                                                               120.0, false);
        EXPECT_NEAR(here, base, 0.5) << rate;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
