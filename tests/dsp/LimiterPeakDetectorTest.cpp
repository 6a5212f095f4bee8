#include "dsp/BiquadDesigner.h"
#include "dsp/LimiterPeakDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

TEST(LimiterPeakDetector, FullEstimateFindsPeaksBetweenSamples)
{
    // a full-scale sine at a quarter of the rate, 45 degrees: samples at 0.707
    sk::LimiterPeakDetector d;
    float result = 0.0f;
    for (int i = 0; i < 200; ++i) {
        const float v = static_cast<float>(std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 4));
        const float r = sk::truePeak8x(d, v, v, 0.0f);
        if (i >= 12) {
            ASSERT_GE(r, std::abs(static_cast<float>(std::sin(std::numbers::pi / 2 * (i - 12) + std::numbers::pi / 4))));
        }
        if (i >= 190) // every other interval holds a crest
            result = std::max(result, r);
    }
    EXPECT_GT(result, 0.98f);
    EXPECT_LT(result, 1.03f);
}

TEST(LimiterPeakDetector, SilenceAndTheTwelveFrameDelay)
{
    sk::LimiterPeakDetector d;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(sk::truePeak8x(d, 0.0f, 0.0f, 0.5f), 0.0f);
    // one full-scale sample: at full size exactly 12 calls later
    sk::LimiterPeakDetector e;
    for (int i = 0; i < 40; ++i) {
        const float r = sk::truePeak8x(e, i == 5 ? 1.0f : 0.0f, 0.0f, 0.0f);
        if (i == 17)
            EXPECT_EQ(r, 1.0f);
        else
            EXPECT_LT(r, 0.99f) << i;
    }
    // the right channel counts as well
    sk::LimiterPeakDetector f;
    float r = 0.0f;
    for (int i = 0; i <= 12; ++i)
        r = sk::truePeak8x(f, 0.0f, i == 0 ? -0.8f : 0.0f, 0.0f);
    EXPECT_EQ(r, 0.8f);
}

// The early answers never mislead a limiter on audio: a cheaper answer is always
// below the threshold, and a peak that reaches the threshold is reported in
// full, or (when it lies next to the following sample) by the next call, whose
// centre is that sample. The signal is noise band-limited to 18 kHz at 48 kHz;
// white noise with full power up to Nyquist can fool the four-times estimate.
TEST(LimiterPeakDetector, EarlyExitsStayBelowTheThreshold)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (float threshold : {0.05f, 0.3f, 0.9f}) {
        sk::LimiterPeakDetector full, quick;
        const int n = 20000;
        std::vector<float> a(n), b(n);
        const sk::BiquadCoeffs lp = sk::designBiquad(3u, 48000.0, 18000.0, 0.7071, 0.0);
        double st[2][2][2] = {};
        auto band = [&](int ch, float x) {
            double v = x;
            for (int stage = 0; stage < 2; ++stage) {
                double* z = st[ch][stage];
                const double y = lp.b0 * v + z[0];
                z[0] = lp.b1 * v + z[1] - lp.a1 * y;
                z[1] = lp.b2 * v - lp.a2 * y;
                v = y;
            }
            return static_cast<float>(v);
        };
        for (int i = 0; i < n; ++i) {
            const float level = 0.3f * (1.0f + std::sin(static_cast<float>(i) * 0.002f));
            const float l = band(0, level * noise(rng)), r = band(1, level * noise(rng));
            a[static_cast<std::size_t>(i)] = sk::truePeak8x(full, l, r, 0.0f);
            b[static_cast<std::size_t>(i)] = sk::truePeak8x(quick, l, r, threshold);
        }
        float worstCover = 2.0f;
        for (std::size_t i = 0; i + 1 < a.size(); ++i) {
            ASSERT_LE(b[i], a[i]) << i;
            if (b[i] < a[i]) {
                ASSERT_LT(b[i], threshold) << i;
            }
            if (a[i] >= threshold)
                worstCover = std::min(worstCover, std::max(b[i], b[i + 1]) / a[i]);
        }
        RecordProperty("worst_cover_at_" + std::to_string(threshold), std::to_string(worstCover));
        EXPECT_GT(worstCover, 0.97f) << threshold;
    }
    const sk::LimiterPeakTable& t = sk::buildLimiterPeakTable();
    EXPECT_GT(t.gainBound, 1.01f);
    EXPECT_LT(t.gainBound, 3.0f);
    for (const auto& phase : t.eight) {
        float sum = 0.0f;
        for (float v : phase)
            sum += v;
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
