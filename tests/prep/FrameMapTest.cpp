/*
 * Tests buildFrameMap on synthetic vocal takes whose pieces (pauses, notes, breaths, clicks and
 * hiss) start at known samples, so each per-frame flag in the map can be checked against where its
 * piece lies in frames. Small helpers turn flag vectors and per-frame phrase indices into
 * inclusive spans of first and last frame. build runs the map and checks that frameCount matches
 * the level vector. The tests cover phrase, breath and burst placement, silence, bridging of gaps,
 * loud non-vocal sound, a floor estimate supplied by the caller, short takes and cancellation, the
 * voice excerpt, and that both a work pool and frame levels handed in give the same map as the
 * plain serial run.
 */
#include "prep/FrameMap.h"

#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"
#include "prep/FloorEstimate.h"
#include "tests/prep/VocalTake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using vocaltake::Kind;
using vocaltake::Piece;

// An inclusive range of frame indices.
struct Span {
    std::int64_t first;
    std::int64_t last;
};

// Collects each maximal run of elements equal to on as an inclusive span; after a run is recorded,
// i jumps to its last element so the loop's increment moves past it. For {0,1,1,0,1} with on = 1
// the result is {1,2} and {4,4}.
template <class T>
std::vector<Span> runsOf(const std::vector<T>& v, T on)
{
    std::vector<Span> runs;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != on)
            continue;
        std::size_t e = i;
        while (e + 1 < v.size() && v[e + 1] == on)
            ++e;
        runs.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(e)});
        i = e;
    }
    return runs;
}

// map.phrase holds a phrase index for each frame, or a negative value for frames outside any
// phrase; each span starts at {-1,-1} and keeps that value if its phrase has no frames.
std::vector<Span> phraseSpans(const sk::prep::FrameMap& map)
{
    std::vector<Span> spans(static_cast<std::size_t>(map.phraseCount), Span{-1, -1});
    for (std::int32_t i = 0; i < map.frameCount; ++i) {
        const std::int32_t p = map.phrase[static_cast<std::size_t>(i)];
        if (p < 0)
            continue;
        Span& r = spans[static_cast<std::size_t>(p)];
        // Frames are visited in order, so first is set only at a phrase's first frame while last
        // is overwritten up to its final frame.
        if (r.first < 0)
            r.first = i;
        r.last = i;
    }
    return spans;
}

// EXPECT rather than ASSERT lets a failed build still return the map, so later checks in the
// caller still run.
sk::prep::FrameMap build(const vocaltake::Take& t, const sk::prep::FloorEstimate* floor = nullptr)
{
    sk::prep::FrameMap map;
    EXPECT_TRUE(sk::prep::buildFrameMap(t.samples, t.rate, map, sk::prep::Progress{}, floor));
    EXPECT_EQ(map.frameCount, static_cast<std::int32_t>(map.levelDb.size()));
    return map;
}

// Three phrases: two notes 250 ms apart share the first, a breath and then a click
// lie in the pauses between the phrases.
vocaltake::Take phrasesWithBreathAndClick(double rate)
{
    // The numbered comments give each piece's index into starts, which the tests use to find the
    // pieces.
    return vocaltake::make(rate, {
                                     {Kind::pause, 0.6},
                                     {Kind::note, 1.2, -20.0f, 180.0},  // 1
                                     {Kind::pause, 0.25},
                                     {Kind::note, 0.8, -22.0f, 220.0},  // 3
                                     {Kind::pause, 0.2},
                                     {Kind::breath, 0.35, -45.0f},      // 5
                                     {Kind::pause, 0.25},
                                     {Kind::note, 1.0, -18.0f, 200.0},  // 7
                                     {Kind::pause, 0.6},
                                     {Kind::click, 0.1, -30.0f},        // 9: tick at its middle
                                     {Kind::pause, 0.6},
                                     {Kind::note, 0.8, -21.0f, 240.0},  // 11
                                     {Kind::pause, 0.5},
                                 });
}

TEST(FrameMap, FindsPhrasesBreathsAndBurstsWhereTheyWerePut)
{
    for (double rate : {48000.0, 44100.0}) {
        const vocaltake::Take t = phrasesWithBreathAndClick(rate);
        const sk::prep::FrameMap map = build(t);
        // The hop is 10 ms of samples: 480 at 48 kHz and 441 at 44.1 kHz.
        ASSERT_EQ(map.hop, rate == 48000.0 ? 480 : 441);

        // phrase boundaries within 30 ms (3 frames) of where the notes start and end
        ASSERT_EQ(map.phraseCount, 3) << rate;
        const std::vector<Span> spans = phraseSpans(map);
        // Each pair holds the indices of a phrase's first and last note: notes 1 and 3 form one
        // phrase across their 250 ms pause.
        const std::pair<std::size_t, std::size_t> truth[] = {{1, 3}, {7, 7}, {11, 11}};
        for (std::size_t p = 0; p < 3; ++p) {
            const std::int64_t first = t.frameOf(t.starts[truth[p].first]);
            // end(i) is one past the piece's last sample, so subtracting 1 gives the frame that
            // holds the note's final sample.
            const std::int64_t last = t.frameOf(t.end(truth[p].second) - 1);
            EXPECT_NEAR(static_cast<double>(spans[p].first), static_cast<double>(first), 3.0) << rate << " " << p;
            EXPECT_NEAR(static_cast<double>(spans[p].last), static_cast<double>(last), 3.0) << rate << " " << p;
        }

        // one breath, inside the breath piece; one burst, at the click
        EXPECT_EQ(map.breathCount, 1);
        const auto breaths = runsOf(map.breath, std::uint8_t{1});
        ASSERT_EQ(breaths.size(), 1u);
        EXPECT_GE(breaths[0].first, t.frameOf(t.starts[5]) - 2);
        EXPECT_LE(breaths[0].last, t.frameOf(t.end(5)) + 2);
        // The breath lasts 0.35 s, which is 35 frames at a 10 ms hop; at least 20 of them must be
        // flagged.
        EXPECT_GE(breaths[0].last - breaths[0].first + 1, 20); // most of its 35 frames

        EXPECT_EQ(map.burstCount, 1);
        const auto bursts = runsOf(map.burst, std::uint8_t{1});
        ASSERT_EQ(bursts.size(), 1u);
        // The click's tick sits at the middle of its 0.1 s piece, 0.05 s after the piece starts.
        const std::int64_t tick = t.frameOf(t.starts[9] + static_cast<std::int64_t>(0.05 * rate));
        EXPECT_LE(bursts[0].first, tick);
        EXPECT_GE(bursts[0].last, tick);
        // The burst must cover the tick and span at most four frames.
        EXPECT_LE(bursts[0].last - bursts[0].first, 3);

        // nothing else marked: no loud non-vocal sound, no vocal frame in the pauses
        EXPECT_EQ(std::count(map.loud.begin(), map.loud.end(), 1), 0);
        EXPECT_NEAR(map.voiceDb, -20.0f, 3.0f);
        // The notes total 1.2 + 0.8 + 1.0 + 0.8 = 3.8 s, so more than 3.3 s must count as voiced.
        EXPECT_GT(map.voicedSeconds, 3.3f);
        EXPECT_LE(map.voicedSeconds, map.vocalSeconds);
    }
}

TEST(FrameMap, SilenceHoldsNothing)
{
    const vocaltake::Take t = vocaltake::make(48000.0, {{Kind::pause, 3.0}});
    const sk::prep::FrameMap map = build(t);
    // Three seconds at a hop of 480 gives 300 frames.
    EXPECT_EQ(map.frameCount, 300);
    EXPECT_EQ(map.phraseCount, 0);
    EXPECT_EQ(map.breathCount, 0);
    EXPECT_EQ(map.burstCount, 0);
    EXPECT_EQ(std::count(map.vocal.begin(), map.vocal.end(), 1), 0);
    EXPECT_EQ(std::count(map.breath.begin(), map.breath.end(), 1), 0);
    EXPECT_EQ(std::count(map.burst.begin(), map.burst.end(), 1), 0);
    EXPECT_EQ(map.voicedSeconds, 0.0f);

    // digital silence too
    const std::vector<float> zeros(48000, 0.0f);
    sk::prep::FrameMap z;
    ASSERT_TRUE(sk::prep::buildFrameMap(zeros, 48000.0, z, sk::prep::Progress{}, nullptr));
    EXPECT_EQ(z.phraseCount + z.breathCount + z.burstCount, 0);
}

TEST(FrameMap, GapsAndAttachedSounds)
{
    // 150 ms gap bridged (15 frames), 300 ms gap one phrase, 400 ms gap two phrases;
    // an "s" right after a note belongs to the vocal mask
    struct Case {
        double gap;
        bool bridged;
        int phrases;
    };
    // A 150 ms gap is bridged into one phrase with its middle marked vocal, a 300 ms gap is not
    // bridged yet still gives one phrase, and a 450 ms gap splits the notes into two phrases.
    for (const Case c : {Case{0.15, true, 1}, Case{0.3, false, 1}, Case{0.45, false, 2}}) {
        const vocaltake::Take t = vocaltake::make(48000.0, {{Kind::pause, 0.5},
                                                            {Kind::note, 0.8, -20.0f, 200.0},
                                                            {Kind::pause, c.gap},
                                                            {Kind::note, 0.8, -20.0f, 200.0},
                                                            {Kind::hiss, 0.15, -32.0f},
                                                            {Kind::pause, 0.6}});
        const sk::prep::FrameMap map = build(t);
        EXPECT_EQ(map.phraseCount, c.phrases) << c.gap;
        // The middle frame of the gap (piece 2) is vocal only when the gap was bridged.
        const std::int64_t mid = t.frameOf((t.starts[2] + t.end(2)) / 2);
        EXPECT_EQ(map.vocal[static_cast<std::size_t>(mid)] != 0, c.bridged) << c.gap;
        // The hiss (piece 4) directly follows the second note, so it is flagged sibilant and also
        // counted as vocal.
        const std::int64_t hiss = t.frameOf((t.starts[4] + t.end(4)) / 2);
        EXPECT_EQ(map.sibilant[static_cast<std::size_t>(hiss)], 1) << c.gap;
        EXPECT_EQ(map.vocal[static_cast<std::size_t>(hiss)], 1) << c.gap;
        EXPECT_EQ(map.breathCount + map.burstCount, 0);
    }
}

TEST(FrameMap, LoudNoiseAndClickNearAWord)
{
    // a non-vocal sound 10 dB under the voice is loud, not a breath; a click 150 ms
    // after a word is no burst
    const vocaltake::Take t = vocaltake::make(48000.0, {{Kind::pause, 0.5},
                                                        {Kind::note, 1.0, -20.0f, 200.0},
                                                        {Kind::pause, 0.1},
                                                        {Kind::click, 0.1, -30.0f},
                                                        {Kind::pause, 0.8},
                                                        {Kind::breath, 0.3, -30.0f},
                                                        {Kind::pause, 0.8},
                                                        {Kind::note, 1.0, -20.0f, 200.0},
                                                        {Kind::pause, 0.5}});
    const sk::prep::FrameMap map = build(t);
    EXPECT_EQ(map.burstCount, 0);
    EXPECT_EQ(map.breathCount, 0);
    // The breath-type piece 5 at -30 dB is only 10 dB under the -20 dB notes; its middle frame
    // must be flagged loud and not vocal.
    const std::int64_t shout = t.frameOf((t.starts[5] + t.end(5)) / 2);
    EXPECT_EQ(map.loud[static_cast<std::size_t>(shout)], 1);
    EXPECT_EQ(map.vocal[static_cast<std::size_t>(shout)], 0);
}

TEST(FrameMap, GivenFloorEstimateIsUsed)
{
    const vocaltake::Take t = phrasesWithBreathAndClick(48000.0);
    sk::prep::FloorEstimate floor;
    floor.found = true;
    floor.floorDb = -74.0f;
    floor.voiceDb = -19.0f;
    const sk::prep::FrameMap map = build(t, &floor);
    EXPECT_EQ(map.envelopeFound, 1);
    EXPECT_EQ(map.floorDb, -74.0f);
    // The activity level is the voice level less 45 dB, but never below -66.
    EXPECT_FLOAT_EQ(map.activityDb, std::max(map.voiceDb - 45.0f, -66.0f));
    EXPECT_EQ(map.phraseCount, 3);

    // a voice estimate far above the take: the analysis gate shuts out every frame,
    // nothing is voiced and the voice level falls back to the estimate minus 6
    floor.voiceDb = 40.0f;
    const sk::prep::FrameMap deaf = build(t, &floor);
    EXPECT_EQ(deaf.voiceDb, 34.0f);
    EXPECT_EQ(deaf.voicedSeconds, 0.0f);
    EXPECT_EQ(deaf.phraseCount, 0);
}

TEST(FrameMap, ShortTakeHasLevelsOnlyAndCancelStops)
{
    // A 70 ms note gives 7 frames at 48 kHz: the map holds levels, but every pitch is zero and the
    // voice level stays at its default.
    const vocaltake::Take t = vocaltake::make(48000.0, {{Kind::note, 0.07, -20.0f, 200.0}});
    const sk::prep::FrameMap tiny = build(t);
    EXPECT_EQ(tiny.frameCount, 7);
    EXPECT_EQ(tiny.voicedSeconds, 0.0f);
    EXPECT_EQ(tiny.voiceDb, -20.0f); // the default
    EXPECT_EQ(tiny.pitchHz, std::vector<float>(7, 0.0f));

    std::atomic<float> value{0.0f};
    // The cancel flag is already set, so buildFrameMap must stop and return false.
    std::atomic<std::uint8_t> cancel{1};
    const sk::prep::Progress cancelled{&value, &cancel, nullptr, 0.0f, 1.0f};
    sk::prep::FrameMap map;
    EXPECT_FALSE(sk::prep::buildFrameMap(phrasesWithBreathAndClick(48000.0).samples, 48000.0, map, cancelled,
                                         nullptr));
}

TEST(FrameMap, VoiceExcerptKeepsTheVoiceWithContext)
{
    // 2 s of voice between 3 s pauses: the excerpt is the vocal frames plus up to
    // 75 frames either side, faded at its ends
    const vocaltake::Take t = vocaltake::make(48000.0, {{Kind::pause, 3.0},
                                                        {Kind::note, 2.0, -20.0f, 200.0},
                                                        {Kind::pause, 3.0}});
    const sk::prep::FrameMap map = build(t);
    // out starts with two values so the test can show that they are replaced.
    std::vector<float> out{1.0f, 2.0f};
    ASSERT_TRUE(map.voiceExcerpt(t.samples, out));
    const auto vocalFrames = std::count(map.vocal.begin(), map.vocal.end(), 1);
    // The 3 s pauses leave room for a full 75 frames of context on each side, giving (vocal frames
    // + 150) × 480 samples.
    EXPECT_EQ(out.size(), static_cast<std::size_t>(vocalFrames + 150) * 480);
    // Both ends of the excerpt are faded to exactly zero.
    EXPECT_EQ(out.front(), 0.0f);
    EXPECT_EQ(out.back(), 0.0f);

    // a take that is vocal nearly throughout gives no excerpt and leaves out alone
    const vocaltake::Take full = vocaltake::make(48000.0, {{Kind::pause, 0.2},
                                                           {Kind::note, 3.0, -20.0f, 200.0},
                                                           {Kind::pause, 0.2}});
    const sk::prep::FrameMap fullMap = build(full);
    std::vector<float> kept{1.0f, 2.0f};
    // When the take is vocal nearly throughout, voiceExcerpt returns false and leaves out
    // untouched; an empty default map also returns false.
    EXPECT_FALSE(fullMap.voiceExcerpt(full.samples, kept));
    EXPECT_EQ(kept, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_FALSE(sk::prep::FrameMap{}.voiceExcerpt(full.samples, kept));
}

// The frames measured in stretches on a pool give the map of the caller's own walk,
// to the bit: a take of several stretches of frames (the last one short), at 44.1 and
// 48 kHz, on 2 and 4 threads.
TEST(FrameMap, FramesOnAPoolEqualTheSerialMap)
{
    for (const double rate : {48000.0, 44100.0}) {
        const vocaltake::Take once = phrasesWithBreathAndClick(rate);
        vocaltake::Take t = once;
        // The take is repeated and then cut to 28.3 s, giving more than 2048 frames with a short
        // final stretch.
        while (t.samples.size() < static_cast<std::size_t>(28.3 * rate))
            t.samples.insert(t.samples.end(), once.samples.begin(), once.samples.end());
        t.samples.resize(static_cast<std::size_t>(28.3 * rate));
        const sk::prep::FrameMap serial = build(t);
        ASSERT_GT(serial.frameCount, 2048);
        for (const int threads : {2, 4}) {
            sk::WorkPool pool(threads);
            sk::prep::Progress onPool;
            onPool.pool = &pool;
            sk::prep::FrameMap map;
            ASSERT_TRUE(sk::prep::buildFrameMap(t.samples, t.rate, map, onPool, nullptr));
            // Floats are compared bit for bit with memcmp, so even a sign-of-zero difference
            // counts as a mismatch.
            const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
                return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
            };
            EXPECT_TRUE(same(map.pitchHz, serial.pitchHz)) << rate << " " << threads;
            EXPECT_TRUE(same(map.aperiodicity, serial.aperiodicity)) << rate << " " << threads;
            EXPECT_TRUE(same(map.highRatio, serial.highRatio)) << rate << " " << threads;
            EXPECT_EQ(map.voiced, serial.voiced);
            EXPECT_EQ(map.sibilant, serial.sibilant);
            EXPECT_EQ(map.phrase, serial.phrase);
            EXPECT_EQ(map.phraseCount, serial.phraseCount);
        }
    }
}

// A caller that measured the frame levels already hands them over: the map is the
// one built from the signal alone.
TEST(FrameMap, HandedFrameLevelsGiveTheMeasuredMap)
{
    for (const double rate : {48000.0, 44100.0}) {
        const vocaltake::Take t = phrasesWithBreathAndClick(rate);
        sk::prep::FloorEstimate floor;
        floor.found = true;
        floor.floorDb = -74.0f;
        floor.voiceDb = -19.0f;
        const sk::prep::FrameMap measured = build(t, &floor);
        std::vector<float> levels;
        // The levels are measured with the frame hop as the block length and then moved into the
        // call.
        sk::prep::blockLevelsDb(t.samples, sk::prep::frameHop(rate), levels);
        sk::prep::FrameMap handed;
        ASSERT_TRUE(sk::prep::buildFrameMap(t.samples, t.rate, handed, sk::prep::Progress{}, &floor, std::move(levels)));
        EXPECT_EQ(handed.hop, measured.hop) << rate;
        EXPECT_EQ(handed.frameCount, measured.frameCount) << rate;
        // The handed-over levels must equal the measured ones bit for bit.
        EXPECT_EQ(std::memcmp(handed.levelDb.data(), measured.levelDb.data(), measured.levelDb.size() * sizeof(float)), 0);
        EXPECT_EQ(handed.pitchHz, measured.pitchHz) << rate;
        EXPECT_EQ(handed.voiced, measured.voiced) << rate;
        EXPECT_EQ(handed.breath, measured.breath) << rate;
        EXPECT_EQ(handed.burst, measured.burst) << rate;
        EXPECT_EQ(handed.phrase, measured.phrase) << rate;
        EXPECT_EQ(handed.voiceDb, measured.voiceDb) << rate;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
