#include "prep/BandCutCurve.h"

#include "prep/LevelMeasures.h"
#include "tests/prep/VocalTake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 24000.0;

// 0.5 s pause, a 5 s sung note at 200 Hz, 0.5 s pause. Harmonics below 4 kHz fall
// at 3 dB per octave; from 2.5 s to 3.5 s of the take the harmonics within [lowHz, highHz]
// swell by 8 dB (30 ms ramps).
std::vector<float> swellingNote(double lowHz, double highHz)
{
    const auto pause = static_cast<std::size_t>(0.5 * kRate);
    const auto n = static_cast<std::size_t>(5.0 * kRate);
    std::vector<float> x(pause + n + pause, 0.0f);
    const double swell = std::pow(10.0, 8.0 / 20.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2.0 * std::numbers::pi * 200.0 * (1.0 + 0.01 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) / kRate;
        const double env = std::clamp(std::min(t - 2.0, 3.0 - t) / 0.03, 0.0, 1.0);
        double v = 0.0;
        for (int h = 1; h * 200.0 < 4000.0; ++h) {
            const bool inBand = h * 200.0 >= lowHz && h * 200.0 <= highHz;
            v += std::sin(h * phase) / std::sqrt(h) * (inBand ? 1.0 + (swell - 1.0) * env : 1.0);
        }
        const double fade = std::clamp(std::min(t, 5.0 - t) / 0.01, 0.0, 1.0);
        x[pause + i] = static_cast<float>(0.03 * v * fade);
    }
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 1e-4f);
    for (float& v : x)
        v += g(rng);
    return x;
}

struct Stage {
    const char* name;
    double lowHz, highHz;    // harmonics that swell
    std::int32_t kind;       // band tracker filter
    double hz, q;
    float trendWeight, trendOffset, blockWeight, threshold, cap;
    float body; // least cut while the swell lasts
};

TEST(BandCutCurve, BoomAndMudFollowASwellOnlyWhileItSwells)
{
    const Stage stages[] = {
        {"boom", 150.0, 250.0, 0, 300.0, 0.7071, 0.6f, 1.0f, 0.4f, 3.0f, 5.0f, 2.5f},
        // the 1700 Hz middle band hears part of the mud swell too, so less stands out
        {"mud", 350.0, 650.0, 1, 540.0, 1.0, 0.6f, 0.5f, 0.5f, 2.0f, 7.0f, 1.3f},
    };
    for (const Stage& s : stages) {
        const std::vector<float> x = swellingNote(s.lowHz, s.highHz);
        sk::prep::FrameMap map;
        ASSERT_TRUE(sk::prep::buildFrameMap(x, kRate, map, sk::prep::Progress{}, nullptr));
        ASSERT_EQ(map.phraseCount, 1);
        const sk::prep::ControlGrid grid = sk::prep::makeControlGrid(kRate, static_cast<std::int64_t>(x.size()));
        sk::prep::LevelMeasures levels;
        std::vector<float> reference(static_cast<std::size_t>(map.frameCount));
        sk::prep::levelReference(x, kRate, map, levels, map.hop, map.frameCount, reference);
        sk::prep::BandTrack track;
        sk::prep::trackBand(x, kRate, grid, map, s.kind, s.hz, s.q, track);
        ASSERT_EQ(track.valid, 1) << s.name;
        EXPECT_EQ(track.slopeDbPerOctave, 0.0f); // one held note

        std::vector<float> curve;
        const float largest = sk::prep::bandCutCurve(track, grid, map, reference, s.trendWeight, s.trendOffset,
                                                     s.blockWeight, s.threshold, s.cap, 1.0f, curve);
        ASSERT_EQ(curve.size(), grid.blocks);
        auto block = [&](double seconds) { return static_cast<std::size_t>(seconds * grid.controlRate); };
        float deepest = 0.0f, outside = 0.0f;
        for (std::size_t j = 0; j < curve.size(); ++j) {
            const double t = static_cast<double>(j) / grid.controlRate;
            if (t > 2.7 && t < 3.3) {
                EXPECT_LT(curve[j], -s.body) << s.name << " " << t;
            }
            if (t < 2.2 || t > 3.8)
                outside = std::min(outside, curve[j]);
            deepest = std::min(deepest, curve[j]);
        }
        EXPECT_GT(outside, -0.5f) << s.name;
        EXPECT_NEAR(largest, -deepest, 0.3f) << s.name;
        EXPECT_LE(largest, s.cap);
        EXPECT_LT(curve[block(3.0)], curve[block(1.5)] - s.body);
    }
}

// A hand-made track on a grid of 100 blocks of 10 samples (hop 10: one frame per block).
struct Hand {
    sk::prep::BandTrack track;
    sk::prep::ControlGrid grid;
    sk::prep::FrameMap map;
    std::vector<float> reference;
};

Hand hand(float band, float trend)
{
    Hand h;
    h.grid.step = 10;
    h.grid.frames = 1000;
    h.grid.blocks = 100;
    h.grid.controlRate = 4800.0;
    h.map.hop = 10;
    h.map.frameCount = 100;
    h.track.valid = 1;
    h.track.bandDb.assign(100, band);
    h.track.referenceDb.assign(100, -30.0f);
    h.track.pitchTermDb.assign(100, 0.0f);
    h.track.trendDb.assign(100, trend);
    h.track.medianDb = 0.0f;
    h.reference.assign(100, -20.0f);
    return h;
}

TEST(BandCutCurve, TermsCapsAndTheVoiceFade)
{
    struct Case {
        float band;      // dB; band - reference - threshold - trend is the block excess
        float trend;     // the rest's trend above its median
        float amount;
        float cap;
        float expect;    // cut
    };
    const Case cases[] = {
        {-28.0f, 0.5f, 1.0f, 5.0f, 0.0f},          // nothing stands out
        {-25.0f, 0.0f, 1.0f, 5.0f, 0.4f * 2.0f},   // block term: excess 2 x block weight
        {-36.0f, 5.0f, 1.0f, 5.0f, 0.6f * 4.0f},   // trend term only: (5 - 1) x 0.6
        {-10.0f, 0.0f, 1.0f, 5.0f, 0.4f * 8.0f},   // excess held at 8
        {-10.0f, 9.0f, 1.5f, 10.5f, 10.5f},        // trend 8 x 0.6 + excess; capped
        {-10.0f, 9.0f, 1.0f, 5.0f, 5.0f},
    };
    for (const Case& c : cases) {
        Hand h = hand(c.band, c.trend);
        h.reference.assign(100, c.band + 12.0f); // the band well within reach of the voice
        std::vector<float> curve;
        const float largest = sk::prep::bandCutCurve(h.track, h.grid, h.map, h.reference, 0.6f, 1.0f, 0.4f, 3.0f,
                                                     c.cap, c.amount, curve);
        EXPECT_NEAR(largest, c.expect, 1e-4) << c.band << " " << c.trend;
        EXPECT_NEAR(curve[50], -c.expect, 1e-4); // a constant curve stays so when smoothed
    }

    // the block term fades out as the band falls from 12 to 20 dB under the voice
    for (auto [under, share] : {std::pair{12.0f, 1.0f}, std::pair{16.0f, 0.5f}, std::pair{20.0f, 0.0f},
                                std::pair{30.0f, 0.0f}}) {
        Hand h = hand(-20.0f, 0.0f);
        h.reference.assign(100, -20.0f + under);
        std::vector<float> curve;
        const float largest =
            sk::prep::bandCutCurve(h.track, h.grid, h.map, h.reference, 0.6f, 1.0f, 0.4f, 3.0f, 5.0f, 1.0f, curve);
        EXPECT_NEAR(largest, 0.4f * 7.0f * share, 1e-4) << under;
    }
}

TEST(BandCutCurve, SmallCutsAreNotSmoothed)
{
    // a single block with exactly 0.3 dB: returned but left as it is; a larger one is
    // spread by the 8 ms smoothing
    for (auto [excess, smoothed] : {std::pair{0.75f, false}, std::pair{5.0f, true}}) {
        Hand h = hand(-40.0f, 0.0f);
        h.track.bandDb[50] = -27.0f + excess;
        h.reference.assign(100, -30.0f);
        std::vector<float> curve;
        const float largest =
            sk::prep::bandCutCurve(h.track, h.grid, h.map, h.reference, 0.6f, 1.0f, 0.4f, 3.0f, 5.0f, 1.0f, curve);
        EXPECT_NEAR(largest, 0.4f * excess, 1e-5);
        EXPECT_EQ(curve[49] != 0.0f, smoothed);
        EXPECT_EQ(curve[50] == -largest, !smoothed);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
