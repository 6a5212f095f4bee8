// De-clip detection: flat tops at the take's peak set the threshold just under
// the clip level; too few of them, or a quiet take, leave the de-clip off.
#include "builder/FrontEndDetectors.h"
#include "tests/builder/BuilderTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;

sk::TakeAnalysis voiceOf(double seconds)
{
    sk::TakeAnalysis a;
    a.valid = true;
    a.voiceSeconds = static_cast<float>(seconds);
    return a;
}

TEST(ClippingDetection, HardClippedTakeGetsAThresholdUnderTheClipLevel)
{
    for (const double amplitude : {0.2, 0.6}) {
        std::vector<float> x = buildertest::voicedTake(3.0, kRate, amplitude);
        float peak = 0.0f;
        for (const float v : x)
            peak = std::max(peak, std::fabs(v));
        const float clip = 0.5f * peak;
        for (float& v : x)
            v = std::clamp(v, -clip, clip);
        sk::ChainSettings s;
        sk::detectClipping(voiceOf(3.0), x, kRate, s);
        EXPECT_NEAR(s[681], 0.995f * clip, 0.01f * 0.995f * clip) << amplitude;
        EXPECT_GT(s[682], 0.03f);
    }
}

TEST(ClippingDetection, NoDeclipWithoutEnoughFlatTops)
{
    // A quiet sine with n two-sample flat tops at 0.5 spread over it.
    const auto withTops = [](int n, double seconds, double level) {
        std::vector<float> x =
            buildertest::sine(220.0, 0.3 * level / 0.5, static_cast<std::size_t>(seconds * kRate), kRate);
        const std::size_t step = x.size() / static_cast<std::size_t>(n + 2);
        for (int t = 0; t < n; ++t) {
            const std::size_t at = static_cast<std::size_t>(t + 1) * step;
            x[at] = x[at + 1] = static_cast<float>((t % 2 == 0 ? 1.0 : -1.0) * level);
        }
        return x;
    };
    struct Case {
        int tops;
        double seconds;
        double level;
        float expected;
    };
    for (const Case& c : {Case{40, 2.0, 0.5, 0.995f * 0.5f}, Case{39, 2.0, 0.5, 0.0f}, Case{40, 2.0, 0.04, 0.0f},
                          Case{40, 0.99, 0.5, 0.0f}}) {
        sk::ChainSettings s;
        s[681] = 7.0f;
        s[682] = 7.0f;
        sk::detectClipping(voiceOf(c.seconds), withTops(c.tops, c.seconds, c.level), kRate, s);
        EXPECT_FLOAT_EQ(s[681], c.expected) << c.tops << " tops at " << c.level;
        if (c.expected == 0.0f)
            EXPECT_EQ(s[682], 0.0f);
        else
            EXPECT_NEAR(s[682], 100.0 * 80.0 / (c.seconds * kRate), 1e-4);
    }
    // Flat tops that are under 0.03 % of a long voice are no clipping.
    sk::ChainSettings s;
    sk::detectClipping(voiceOf(400.0), withTops(40, 2.0, 0.5), kRate, s);
    EXPECT_EQ(s[681], 0.0f);
    sk::detectClipping(voiceOf(0.0), {}, kRate, s);
    EXPECT_EQ(s[681], 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
