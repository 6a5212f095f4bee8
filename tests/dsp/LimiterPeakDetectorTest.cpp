#include "dsp/BiquadDesigner.h"
#include "dsp/LimiterPeakDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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


// The span form against the frame-by-frame one, to the bit: frames on both sides of
// each early answer's threshold, lone peaks that need the full estimate among frames
// that do not, silence, and values no audio should hold; spans that end inside a
// group of frames and inside a block of them; and every threshold form.
TEST(LimiterPeakDetector, SpanIsFrameByFrameToTheBit)
{
    constexpr int kHistory = sk::kLimiterPeakHistory;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    struct Case {
        const char* name;
        float level;      // noise level
        int peakEvery;    // a lone full-scale frame every so many (0: none)
        bool oddValues;   // NaN, infinities and denormals among the frames
    };
    const Case cases[] = {
        {"silence", 0.0f, 0, false},
        {"quiet", 0.01f, 0, false},
        {"near the threshold", 0.25f, 0, false},
        {"loud", 0.8f, 0, false},
        {"lone peaks", 0.02f, 97, false},
        {"odd values", 0.3f, 53, true},
    };
    const float thresholds[] = {0.0f, -1.0f, 0.05f, 0.3f, 0.8709635f, std::numeric_limits<float>::quiet_NaN()};
    const std::size_t lengths[] = {1, 15, 16, 17, 255, 256, 257, 1000};
    for (const Case& c : cases) {
        const std::size_t total = kHistory + 1000;
        std::vector<float> left(total), right(total);
        for (std::size_t i = 0; i < total; ++i) {
            left[i] = c.level * noise(rng);
            right[i] = c.level * noise(rng);
            if (c.peakEvery > 0 && i % static_cast<std::size_t>(c.peakEvery) == 7)
                (i % 2 == 0 ? left : right)[i] = i % 3 == 0 ? -1.0f : 1.0f;
        }
        if (c.oddValues) {
            left[kHistory + 100] = std::numeric_limits<float>::quiet_NaN();
            right[kHistory + 300] = std::numeric_limits<float>::infinity();
            left[kHistory + 301] = -std::numeric_limits<float>::infinity();
            right[kHistory + 600] = std::numeric_limits<float>::denorm_min();
        }
        for (float threshold : thresholds)
            for (std::size_t n : lengths) {
                // Frame by frame from a ring that holds the frames before the span.
                sk::LimiterPeakDetector d;
                for (int k = 0; k < kHistory; ++k)
                    (void)sk::truePeak8x(d, left[static_cast<std::size_t>(k)], right[static_cast<std::size_t>(k)], 0.0f);
                std::vector<float> expected(n), got(n, -1.0f);
                for (std::size_t i = 0; i < n; ++i)
                    expected[i] = sk::truePeak8x(d, left[kHistory + i], right[kHistory + i], threshold);
                sk::truePeak8xSpan(left.data() + kHistory, right.data() + kHistory, n, threshold, got.data());
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint32_t a = 0, b = 0;
                    std::memcpy(&a, &expected[i], sizeof a);
                    std::memcpy(&b, &got[i], sizeof b);
                    ASSERT_EQ(a, b) << c.name << ", threshold " << threshold << ", " << n << " frames, frame " << i;
                }
            }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
