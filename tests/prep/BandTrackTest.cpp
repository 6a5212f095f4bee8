#include "prep/BandTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 16000.0;
constexpr std::int32_t kHop = 160;

// One phrase of pieces of 0.5 s: piece s holds a 100 Hz tone (the band, tracked
// under a 200 Hz low-pass) at levelDb[s] and a steady 1700 Hz tone (the reference)
// at -10 dB, far enough apart that neither band hears much of the other; the hand-made
// map gives every frame of piece s the pitch pitchHz[s], voiced.
struct Fixture {
    std::vector<float> signal;
    sk::prep::FrameMap map;
    sk::prep::ControlGrid grid;
};

Fixture build(const std::vector<float>& levelDb, const std::vector<float>& pitchHz, std::size_t voicedFrames = 0)
{
    Fixture f;
    const std::size_t piece = static_cast<std::size_t>(0.5 * kRate);
    const std::size_t n = piece * levelDb.size();
    f.signal.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double band = std::pow(10.0, levelDb[i / piece] / 20.0) * std::sqrt(2.0);
        f.signal[i] = static_cast<float>(band * std::sin(2.0 * std::numbers::pi * 100.0 * t)
                                         + 0.31623 * std::sqrt(2.0) * std::sin(2.0 * std::numbers::pi * 1700.0 * t));
    }
    f.grid = sk::prep::makeControlGrid(kRate, static_cast<std::int64_t>(n));
    auto& m = f.map;
    m.hop = kHop;
    m.frameCount = static_cast<std::int32_t>(n / kHop);
    const auto frames = static_cast<std::size_t>(m.frameCount);
    m.pitchHz.resize(frames);
    m.voiced.assign(frames, 1);
    m.vocal.assign(frames, 1);
    m.phrase.assign(frames, 0);
    m.phraseCount = 1;
    for (std::size_t k = 0; k < frames; ++k)
        m.pitchHz[k] = pitchHz[k * kHop / piece];
    if (voicedFrames > 0) {
        m.voiced.assign(frames, 0);
        for (std::size_t k = 0; k < voicedFrames; ++k)
            m.voiced[k * 5 % frames] = 1;
    }
    return f;
}

sk::prep::BandTrack track(const Fixture& f)
{
    sk::prep::BandTrack t;
    sk::prep::trackBand(f.signal, kRate, f.grid, f.map, 0, 200.0, 0.7071, t);
    return t;
}

TEST(BandTrack, FitsTheBandsChangeWithPitch)
{
    // the band rises by S dB per octave of pitch: pieces one octave apart around the
    // centre pitch of 212 Hz. Fitted slopes are clamped to -24..6.
    struct Case {
        float perOctave;
        float expect;
    };
    for (const Case c : {Case{-12.0f, -12.0f}, Case{3.0f, 3.0f}, Case{10.0f, 6.0f}, Case{-30.0f, -24.0f}}) {
        const Fixture f = build({-20.0f - c.perOctave / 2, -20.0f, -20.0f + c.perOctave / 2},
                                {150.0f, 212.0f, 300.0f});
        const sk::prep::BandTrack t = track(f);
        ASSERT_EQ(t.valid, 1);
        EXPECT_NEAR(t.slopeDbPerOctave, c.expect, 0.6f) << c.perOctave;
        // where the pitch explains everything, the rest is flat
        if (c.expect == c.perOctave) {
            EXPECT_NEAR(t.trendDb[25], t.medianDb, 0.3f);
            EXPECT_NEAR(t.trendDb[125], t.medianDb, 0.3f);
            EXPECT_NEAR(t.pitchTermDb[125], c.perOctave * std::log2(300.0f / 212.0f), 0.5f);
        }
        EXPECT_EQ(t.bandDb.size(), f.grid.blocks);
        EXPECT_EQ(t.pitchTermDb.size(), static_cast<std::size_t>(f.map.frameCount));
    }
}

TEST(BandTrack, HeldNoteAndTooFewVoicedFrames)
{
    // all pitches within 0.08 octave: no slope, no pitch term; the level change stays
    // in the rest and its trend
    const Fixture held = build({-26.0f, -26.0f, -14.0f, -14.0f}, {200.0f, 205.0f, 210.0f, 200.0f});
    const sk::prep::BandTrack t = track(held);
    ASSERT_EQ(t.valid, 1);
    EXPECT_EQ(t.slopeDbPerOctave, 0.0f);
    for (float v : t.pitchTermDb)
        EXPECT_EQ(v, 0.0f);
    EXPECT_NEAR(t.trendDb[190] - t.trendDb[10], 12.0f, 1.0f);

    // 19 voiced frames: envelopes filled, nothing else touched
    const Fixture few = build({-20.0f, -20.0f}, {200.0f, 200.0f}, 19);
    sk::prep::BandTrack kept;
    kept.pitchTermDb = {1.0f, 2.0f};
    kept.trendDb = {3.0f};
    kept.medianDb = 9.0f;
    sk::prep::trackBand(few.signal, kRate, few.grid, few.map, 0, 200.0, 0.7071, kept);
    EXPECT_EQ(kept.valid, 0);
    EXPECT_EQ(kept.bandDb.size(), few.grid.blocks);
    EXPECT_NEAR(kept.bandDb[kept.bandDb.size() / 2], -20.0f, 0.5f);
    EXPECT_NEAR(kept.referenceDb[kept.referenceDb.size() / 2], -10.0f, 0.5f);
    EXPECT_EQ(kept.pitchTermDb, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(kept.trendDb, (std::vector<float>{3.0f}));
    EXPECT_EQ(kept.medianDb, 9.0f);
}

TEST(BandTrack, FramesOutsideThePhraseCarryItsEnds)
{
    Fixture f = build({-26.0f, -26.0f, -26.0f, -20.0f, -20.0f, -14.0f, -14.0f, -14.0f},
                      std::vector<float>(8, 200.0f));
    const std::size_t frames = f.map.phrase.size();
    for (std::size_t k = 0; k < frames; ++k)
        if (k < 30 || k >= frames - 30) {
            f.map.phrase[k] = -1;
            f.map.vocal[k] = 0;
            f.map.voiced[k] = 0;
        }
    const sk::prep::BandTrack t = track(f);
    ASSERT_EQ(t.valid, 1);
    // before the phrase the trend holds its first value, after it its last
    EXPECT_NEAR(t.trendDb[0], t.trendDb[20], 0.01f);
    EXPECT_NEAR(t.trendDb[frames - 1], t.trendDb[frames - 20], 0.01f);
    EXPECT_NEAR(t.trendDb[frames - 1] - t.trendDb[0], 12.0f, 0.5f);
}

// Its two halves around a walk of the caller's own (the level reference's frame sums
// alongside) give trackBand's track to the bit, with enough voiced frames to fit the
// pitch term and with too few.
TEST(BandTrack, HalvesAroundAnotherWalkEqualTrackBand)
{
    for (const std::size_t voiced : {std::size_t{0}, std::size_t{10}}) {
        const Fixture f = build({-30.0f, -20.0f, -25.0f, -12.0f}, {110.0f, 220.0f, 165.0f, 330.0f}, voiced);
        const sk::prep::BandTrack expected = track(f);
        sk::prep::BandTrack t;
        sk::prep::BandLevelRequest bands[2];
        sk::prep::trackBandRequests(0, 200.0, 0.7071, t, bands);
        std::vector<double> weightedMs(static_cast<std::size_t>(f.map.frameCount), 0.0), plainMs;
        sk::prep::bandPairAndFrames(f.signal, kRate, f.grid, bands, kHop, f.signal.size(), weightedMs, plainMs);
        sk::prep::trackBandFromLevels(f.grid, f.map, t);
        EXPECT_EQ(t.valid, expected.valid) << voiced;
        EXPECT_EQ(t.bandDb, expected.bandDb) << voiced;
        EXPECT_EQ(t.referenceDb, expected.referenceDb) << voiced;
        EXPECT_EQ(t.pitchTermDb, expected.pitchTermDb) << voiced;
        EXPECT_EQ(t.trendDb, expected.trendDb) << voiced;
        EXPECT_EQ(t.medianDb, expected.medianDb) << voiced;
        EXPECT_EQ(t.slopeDbPerOctave, expected.slopeDbPerOctave) << voiced;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
