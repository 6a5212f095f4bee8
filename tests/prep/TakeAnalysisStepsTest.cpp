/*
 * Exercises the separate steps of take analysis on made signals. These are the stereo decision and
 * its report sentence, the channel extraction that empties its input, and the format and length
 * checks. They also include replacing non-finite or out-of-range samples, both serially and on a
 * WorkPool, counting clipped runs, and deriving the analysis gain and block length.
 */
#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"
#include "prep/ReportText.h"
#include "prep/TakeAnalysisSteps.h"

#include "TakeFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ORVA_TEST_FILE {

namespace {

using namespace sk::prep;

TEST(TakeAnalysisSteps, StereoDecisionOnMadeSignals)
{
    const std::size_t n = 48000;
    const auto a = takefix::whiteNoise(n, -20.0f, 1);
    const auto b = takefix::whiteNoise(n, -20.0f, 2);
    std::vector<float> zero(n, 0.0f), inverted(n), louderInverted(n), faint(n);
    for (std::size_t i = 0; i < n; ++i) {
        inverted[i] = -a[i];
        louderInverted[i] = -2.0f * a[i];
        faint[i] = 0.03f * b[i]; // 0.0009 of the left's energy
    }
    struct Case {
        const char* name;
        std::vector<float> left, right;
        std::int32_t decision;
        const char* text;
    };
    // The decisions are 0 to keep stereo, 1 for identical sides averaged to mono, 2 for the left
    // only and 3 for the right only. A right side at 0.03 of the left's amplitude is 0.0009 of its
    // energy, about -30.5 dB, and counts as silent. Equal but inverted sides choose the left, and
    // an inverted side twice as loud wins.
    const std::vector<Case> cases{
        {"right silent", a, zero, 2, "Vocal on the left only: prepared as mono."},
        {"left silent", zero, a, 3, "Vocal on the right only: prepared as mono."},
        {"right at -30.5 dB of the left", a, faint, 2, "Vocal on the left only: prepared as mono."},
        {"identical", a, a, 1, "Same on both sides: prepared as mono."},
        {"inverted, equal", a, inverted, 2, "Vocal on the left only: prepared as mono."},
        {"inverted, right louder", a, louderInverted, 3, "Vocal on the right only: prepared as mono."},
        {"decorrelated noise", a, b, 0, "A real stereo recording: kept in stereo."},
        // integer samples make the correlations exact: 49 / sqrt(50 x 50) and -1 / sqrt(4 x 1)
        {"correlation exactly 0.98", {7, 1, 0}, {7, 0, 1}, 0, "A real stereo recording: kept in stereo."},
        {"correlation exactly -0.5", {1, 1, 1, 1}, {-1, 0, 0, 0}, 0, "A real stereo recording: kept in stereo."},
        {"correlation just over 0.98", {7, 1, 0}, {7, 0.9f, 0.1f}, 1, "Same on both sides: prepared as mono."},
    };
    for (const Case& c : cases) {
        sk::AudioBuffer input = takefix::stereo(c.left, c.right, 48000.0);
        const std::int32_t decision = decideStereo(input);
        EXPECT_EQ(decision, c.decision) << c.name;
        Report report;
        report.fileChannels = 2;
        report.stereoDecision = decision;
        EXPECT_EQ(stereoDecisionText(report), c.text) << c.name;

        sk::AudioBuffer audio;
        // The decided channels are moved out of input, which the next checks show is left with no
        // channels and empty planes.
        takeDecidedChannels(input, decision, audio);
        EXPECT_EQ(input.channels, 0);
        EXPECT_TRUE(input.planes[0].empty() && input.planes[1].empty());
        EXPECT_EQ(audio.channels, decision == 0 ? 2 : 1) << c.name;
        if (decision == 2) {
            EXPECT_EQ(audio.planes[0], c.left);
        }
        if (decision == 3) {
            EXPECT_EQ(audio.planes[0], c.right);
        }
        if (std::string(c.name) == "identical") {
            EXPECT_EQ(audio.planes[0], c.left); // the average of equal channels is either channel
        }
    }
    Report monoFile;
    // A default Report has no two-channel file, so there is no sentence to give.
    EXPECT_EQ(stereoDecisionText(monoFile), "");
}

TEST(TakeAnalysisSteps, FormatAndLengthRefusals)
{
    const auto make = [](double rate, int channels, std::size_t n0, std::size_t n1) {
        sk::AudioBuffer b;
        b.sampleRate = rate;
        b.channels = channels;
        b.planes[0].assign(n0, 0.1f);
        b.planes[1].assign(n1, 0.1f);
        return b;
    };
    const std::string format = "This audio format cannot be prepared.";
    const std::string shortText = "The recording is too short (under half a second).";
    struct Case {
        const char* name;
        sk::AudioBuffer input;
        std::string error; // empty: accepted
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rates from 8000 to 384000 Hz inclusive are accepted, and NaN fails the range test. Channel
    // counts of 0 and 3 are refused, and stereo planes must have equal length. Half a second is
    // the minimum: 22050 frames at 44100 Hz pass, 22049 do not, and 4000 frames at 8000 Hz pass.
    const std::vector<Case> cases{
        {"8000 Hz", make(8000.0, 1, 4000, 0), ""},
        {"384000 Hz", make(384000.0, 1, 192000, 0), ""},
        {"7999 Hz", make(7999.0, 1, 8000, 0), format},
        {"384001 Hz", make(384001.0, 1, 384001, 0), format},
        {"NaN rate", make(nan, 1, 48000, 0), format},
        {"no channels, no samples", make(48000.0, 0, 0, 0), format},
        {"three channels, no samples", make(48000.0, 3, 0, 0), format},
        {"unequal stereo planes", make(48000.0, 2, 48000, 47999), format},
        {"exactly half a second", make(44100.0, 2, 22050, 22050), ""},
        {"one frame short", make(44100.0, 2, 22049, 22049), shortText},
    };
    for (const Case& c : cases) {
        // The sentinel shows that an accepted take leaves error unwritten.
        std::string error = "untouched";
        const bool ok = checkTakeFormat(c.input, error);
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error) << c.name;
    }
}

TEST(TakeAnalysisSteps, UnusableSamplesBecomeZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    sk::AudioBuffer b = takefix::stereo({nan, inf, -inf, 64.0f, -64.0f, 63.9f, 0.5f},
                                        {-63.9f, nan, 100.0f, 0.0f, 1e30f, -0.25f, 2.0f}, 48000.0);
    removeUnusableSamples(b);
    // 64 and -64 become 0 while 63.9 and -63.9 stay, so the usable range is open at +-64. 1e30 is
    // also cleared.
    EXPECT_EQ(b.planes[0], (std::vector<float>{0, 0, 0, 0, 0, 63.9f, 0.5f}));
    EXPECT_EQ(b.planes[1], (std::vector<float>{-63.9f, 0, 0, 0, 0, -0.25f, 2.0f}));

    // a take of nothing but such samples has no peak left: it is silent
    sk::AudioBuffer junk = takefix::mono(std::vector<float>(24000, nan), 48000.0);
    removeUnusableSamples(junk);
    EXPECT_LT(samplePeakDb(junk), -100.0f);

    // On a pool, in ranges: the same rule at every sample of a take of several ranges,
    // junk at the ranges' edges too.
    std::vector<float> left = takefix::whiteNoise(700001, -10.0f, 5), right = takefix::whiteNoise(700001, -10.0f, 6);
    const float bad[] = {nan, inf, -inf, 64.0f, -1e30f};
    for (std::size_t i = 0, j = 0; i < left.size(); i += 4099, ++j)
        left[i] = right[left.size() - 1 - i] = bad[j % 5];
    for (const std::size_t edge : {std::size_t{262143}, std::size_t{262144}, std::size_t{524288}})
        left[edge] = right[edge] = nan;
    sk::AudioBuffer shared = takefix::stereo(left, right, 48000.0);
    sk::WorkPool pool(3);
    removeUnusableSamples(shared, &pool);
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float>& before = ch == 0 ? left : right;
        const std::vector<float>& after = shared.planes[static_cast<std::size_t>(ch)];
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            // NaN fails both comparisons, so it is expected as 0 along with the infinities and the
            // values at or beyond +-64.
            const bool usable = before[i] > -64.0f && before[i] < 64.0f;
            ASSERT_EQ(after[i], usable ? before[i] : 0.0f) << "plane " << ch << " sample " << i;
        }
    }
}

TEST(TakeAnalysisSteps, ClippedRunsOfThreeOrMore)
{
    const auto count = [](std::vector<float> x) {
        const auto b = takefix::mono(x, 48000.0);
        return countClippedSamples(b, samplePeakDb(b));
    };
    // Only runs of three or more samples at the peak magnitude count, and every sample of such a
    // run counts.
    EXPECT_EQ(count({0.1f, 1.0f, 0.1f, -1.0f, 1.0f, 0.2f}), 0);   // runs of 1 and 2
    EXPECT_EQ(count({0.1f, 1.0f, -1.0f, 1.0f, 0.1f}), 3);          // signs do not matter
    // With a peak of 1.0, samples of 0.9995 and 0.9996 still belong to a run. The run of three and
    // the final run of four give 7.
    EXPECT_EQ(count({0.1f, 0.9996f, 1.0f, 0.9995f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f}), 7); // run at the end
    EXPECT_EQ(count({0.1f, 0.98f, 0.98f, 0.98f, 0.98f, 0.1f}), 0); // peak below 0.985
}

TEST(TakeAnalysisSteps, AnalysisGainAndBlockLength)
{
    // With no levels the gain is 0. Levels of -101 and -150 are ignored, leaving none, while -99.9
    // is still used.
    EXPECT_EQ(analysisGainFromLevels({}), 0.0f);
    EXPECT_EQ(analysisGainFromLevels({-150.0f, -101.0f}), 0.0f);
    // A level of -30 is raised by 10 to -20, and -99 by 79. +30 gives -40, not the -50 that
    // reaching -20 would need.
    EXPECT_EQ(analysisGainFromLevels({-30.0f, -30.0f, -30.0f}), 10.0f);
    EXPECT_EQ(analysisGainFromLevels({-99.0f}), 79.0f);
    EXPECT_EQ(analysisGainFromLevels({-99.9f}), 79.9f);
    EXPECT_EQ(analysisGainFromLevels({30.0f}), -40.0f);
    // Blocks are a hundredth of a second: rate / 100, rounded.
    EXPECT_EQ(analysisBlockLength(48000.0), 480);
    EXPECT_EQ(analysisBlockLength(44100.0), 441);
    EXPECT_EQ(analysisBlockLength(22050.0), 221); // 220.5 rounds away from zero
    EXPECT_EQ(analysisBlockLength(8000.0), 80);
}

} // namespace

} // namespace ORVA_TEST_FILE
