#include "prep/LevelMeasures.h"
#include "dsp/WorkPool.h"

#include "prep/BufferMeasures.h"
#include "prep/ControlGrid.h"
#include "prep/Progress.h"
#include "prep/KWeighting.h"
#include "tests/prep/VocalTake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using vocaltake::Kind;

sk::prep::FrameMap handMap(std::int32_t n)
{
    sk::prep::FrameMap map;
    map.frameCount = n;
    map.voiced.assign(static_cast<std::size_t>(n), 0);
    map.vocal.assign(static_cast<std::size_t>(n), 0);
    map.phrase.assign(static_cast<std::size_t>(n), -1);
    return map;
}

void markPhrase(sk::prep::FrameMap& map, std::int32_t from, std::int32_t to, bool voiced)
{
    const std::int32_t index = map.phraseCount++;
    for (std::int32_t i = from; i < to; ++i) {
        map.phrase[static_cast<std::size_t>(i)] = index;
        map.vocal[static_cast<std::size_t>(i)] = 1;
        map.voiced[static_cast<std::size_t>(i)] = voiced ? 1 : 0;
    }
}

TEST(LevelMeasures, RunningMaxMatchesABruteForceWindow)
{
    std::vector<float> spike(30, 0.0f), out;
    spike[12] = 5.0f;
    sk::prep::runningMax(spike, 5, 5, out);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], i >= 7 && i <= 17 ? 5.0f : 0.0f) << i;

    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-50.0f, 0.0f);
    std::vector<float> x(500);
    for (float& v : x)
        v = u(rng);
    x[100] = x[101] = x[102] = -1.0f; // equal values
    for (auto [before, after] : {std::pair{3, 7}, std::pair{0, 0}, std::pair{40, 1}, std::pair{600, 600}}) {
        sk::prep::runningMax(x, before, after, out);
        ASSERT_EQ(out.size(), x.size());
        for (int j = 0; j < 500; ++j) {
            float m = -1e9f;
            for (int k = std::max(0, j - before); k <= std::min(499, j + after); ++k)
                m = std::max(m, x[static_cast<std::size_t>(k)]);
            ASSERT_EQ(out[static_cast<std::size_t>(j)], m) << j;
        }
    }
}

TEST(LevelMeasures, PhraseTrendFollowsEachPhraseOnly)
{
    sk::prep::FrameMap map = handMap(300);
    markPhrase(map, 20, 120, true);
    markPhrase(map, 180, 200, false); // vocal frames without a voiced one
    std::vector<float> curve(300);
    for (std::size_t i = 0; i < curve.size(); ++i)
        curve[i] = i < 150 ? -12.0f : -30.0f;
    std::vector<float> out;
    sk::prep::phraseTrend(curve, map, 60, 15.0f, -99.0f, out);
    ASSERT_EQ(out.size(), 300u);
    for (std::size_t i = 0; i < 300; ++i) {
        if ((i >= 20 && i < 120))
            EXPECT_NEAR(out[i], -12.0f, 1e-4) << i;
        else if (i >= 180 && i < 200)
            EXPECT_NEAR(out[i], -30.0f, 1e-4) << i;
        else
            EXPECT_EQ(out[i], -99.0f) << i;
    }

    // a rising curve over a long phrase: the trend is its running median over 60
    // frames either side, which on a straight line is the line itself away from the
    // phrase ends, and flattens toward the ends where the window is cut
    sk::prep::FrameMap longPhrase = handMap(300);
    markPhrase(longPhrase, 0, 300, true);
    for (std::size_t i = 0; i < curve.size(); ++i)
        curve[i] = -40.0f + 0.1f * static_cast<float>(i);
    sk::prep::phraseTrend(curve, longPhrase, 60, 15.0f, -99.0f, out);
    for (std::size_t i = 110; i < 190; i += 7)
        EXPECT_NEAR(out[i], curve[i], 0.05f) << i;
    EXPECT_GT(out[0], curve[0] + 2.0f);
    EXPECT_LT(out[299], curve[299] - 2.0f);
}

// At each of its steps the trend is the median of the voiced frames within the half
// window, as a full sort of that window gives it: over phrases with ties, a voiced
// stretch broken by unvoiced frames and windows cut at the phrase ends, for the
// short and the long window, alone and on threads. No smoothing, so the steps keep
// their medians.
TEST(LevelMeasures, PhraseTrendStepsAreTheMediansOfTheirWindows)
{
    sk::prep::FrameMap map = handMap(3000);
    markPhrase(map, 10, 900, true);
    markPhrase(map, 950, 1010, true);
    markPhrase(map, 1100, 2990, true);
    for (std::int32_t i = 1400; i < 1600; i += 3)
        map.voiced[static_cast<std::size_t>(i)] = 0;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> steps(-80, 0);
    std::vector<float> curve(3000);
    for (float& v : curve)
        v = 0.5f * static_cast<float>(steps(random)); // coarse steps: many ties
    sk::WorkPool pool(4);
    for (const std::int32_t halfWindow : {60, 250})
        for (sk::WorkPool* threads : {static_cast<sk::WorkPool*>(nullptr), &pool}) {
            std::vector<float> out;
            sk::prep::phraseTrend(curve, map, halfWindow, 0.01f, -99.0f, out, threads);
            const std::int32_t stride = std::max(1, halfWindow / 30);
            for (std::int32_t p = 0; p < map.phraseCount; ++p) {
                std::int32_t a = -1, b = -1;
                for (std::int32_t i = 0; i < 3000; ++i)
                    if (map.phrase[static_cast<std::size_t>(i)] == p) {
                        a = a < 0 ? i : a;
                        b = i;
                    }
                for (std::int32_t h = a;; h = std::min(h + stride, b)) {
                    std::vector<float> window;
                    for (std::int32_t i = std::max(a, h - halfWindow); i <= std::min(b, h + halfWindow); ++i)
                        if (map.voiced[static_cast<std::size_t>(i)] != 0)
                            window.push_back(curve[static_cast<std::size_t>(i)]);
                    std::sort(window.begin(), window.end());
                    // the middle value, the upper one of an even count
                    ASSERT_EQ(out[static_cast<std::size_t>(h)], window[window.size() / 2])
                        << halfWindow << " " << h;
                    if (h >= b)
                        break;
                }
            }
        }
}

TEST(LevelMeasures, ScalarsNeedEnoughFrames)
{
    const vocaltake::Take t = vocaltake::make(48000.0, {{Kind::note, 0.5, -20.0f, 200.0}});
    sk::prep::LevelMeasures m;
    m.medianDb = -33.0f;
    m.syllableSpreadDb = 7.0f;
    m.phraseSpreadDb = 9.0f;

    sk::prep::FrameMap three = handMap(3);
    sk::prep::measureLevels(t.samples, t.rate, three, m);
    EXPECT_EQ(m.levelDb, std::vector<float>(3, -120.0f));
    EXPECT_EQ(m.slowTrendDb, std::vector<float>(3, -120.0f));
    EXPECT_EQ(m.medianDb, -33.0f);
    EXPECT_EQ(m.syllableSpreadDb, 7.0f);

    // 4 voiced phrase frames: median and syllable spread stay; two phrases: no phrase spread
    sk::prep::FrameMap few = handMap(50);
    few.hop = 480;
    markPhrase(few, 10, 14, true);
    markPhrase(few, 30, 40, false);
    sk::prep::measureLevels(t.samples, t.rate, few, m);
    EXPECT_EQ(m.medianDb, -33.0f);
    EXPECT_EQ(m.syllableSpreadDb, 7.0f);
    EXPECT_EQ(m.phraseSpreadDb, 0.0f);
    EXPECT_GT(m.levelDb[25], -30.0f); // the level curve itself is measured everywhere
    EXPECT_EQ(m.phraseTrendDb[25], -120.0f);
}

TEST(LevelMeasures, SteadyAndUnevenPhrases)
{
    // phrases at -20, -14, -20, -26, -20 dB: the median sits on the middle level, the
    // phrase spread is the 12 dB between the extremes, and so, with steady notes, is
    // the syllable spread
    std::vector<vocaltake::Piece> pieces{{Kind::pause, 0.5}};
    for (float level : {-20.0f, -14.0f, -20.0f, -26.0f, -20.0f}) {
        pieces.push_back({Kind::note, 1.2, level, 200.0});
        pieces.push_back({Kind::pause, 0.6});
    }
    const vocaltake::Take t = vocaltake::make(48000.0, pieces);
    sk::prep::FrameMap map;
    ASSERT_TRUE(sk::prep::buildFrameMap(t.samples, t.rate, map, sk::prep::Progress{}, nullptr));
    ASSERT_EQ(map.phraseCount, 5);
    sk::prep::LevelMeasures m;
    sk::prep::measureLevels(t.samples, t.rate, map, m);
    // K-weighted: these notes read about 1 dB above their RMS
    const float k = m.medianDb + 20.0f;
    EXPECT_NEAR(k, 0.5f, 1.5f);
    EXPECT_NEAR(m.phraseSpreadDb, 12.0f, 0.5f);
    EXPECT_LT(m.syllableSpreadDb, 12.5f);
    EXPECT_GT(m.syllableSpreadDb, 11.0f);
    const std::size_t middle = static_cast<std::size_t>(t.frameOf((t.starts[3] + t.end(3)) / 2));
    EXPECT_NEAR(m.levelDb[middle], -14.0f + k, 0.5f);
    EXPECT_NEAR(m.phraseTrendDb[middle], -14.0f + k, 0.5f);
    EXPECT_NEAR(m.slowTrendDb[middle], -14.0f + k, 0.5f);

    // the reference is on the scale of the block levels, filled between phrases
    std::vector<float> reference(static_cast<std::size_t>(map.frameCount));
    sk::prep::levelReference(t.samples, t.rate, map, m, map.hop, map.frameCount, reference);
    EXPECT_NEAR(reference[middle], map.levelDb[middle], 0.5f);
    const std::size_t pause = static_cast<std::size_t>(t.frameOf((t.starts[4] + t.end(4)) / 2));
    EXPECT_GT(reference[pause], -30.0f); // a pause carries the neighbouring phrase's level
}

TEST(LevelMeasures, ReferenceWithoutPhrasesIsTheMedianPlusOffset)
{
    const vocaltake::Take t = vocaltake::make(48000.0, {{Kind::note, 1.0, -20.0f, 200.0}});
    sk::prep::FrameMap map = handMap(100);
    for (std::size_t i = 20; i < 80; ++i)
        map.voiced[i] = 1; // voiced but in no phrase
    sk::prep::LevelMeasures m;
    m.medianDb = -17.0f;
    std::vector<float> reference(100);
    sk::prep::levelReference(t.samples, t.rate, map, m, 480, 100, reference);
    std::vector<float> blocks;
    sk::prep::blockLevelsDb(t.samples, 480, blocks);
    const float offset = blocks[50] - m.levelDb[50]; // a steady note: every difference alike
    for (float v : reference)
        EXPECT_NEAR(v, -17.0f + offset, 0.1f);
}

// The one walk of the measures of a prepared take gives what the separate measures
// give: the levels, the block levels and both bands, for takes longer and shorter
// than the map (a map of three frames or fewer leaves the levels unmeasured).
TEST(LevelMeasures, OneWalkEqualsTheSeparateMeasures)
{
    const double rate = 44100.0;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // Alone and with the walks split over the threads of a pool (in pipeline steps
    // that meet at segment ends, which these lengths do not fall on).
    sk::WorkPool two(2), four(4);
    for (sk::WorkPool* pool : {static_cast<sk::WorkPool*>(nullptr), &two, &four})
        for (const std::int32_t frames : {3, 200})
            for (const std::size_t samples : {std::size_t{60000}, std::size_t{100000}}) {
                std::vector<float> x(samples);
                for (std::size_t i = 0; i < samples; ++i)
                    x[i] = noise(rng) * (1.0f + static_cast<float>(std::sin(0.0003 * static_cast<double>(i))));
                sk::prep::FrameMap map = handMap(frames);
                map.hop = 441;
                if (frames > 20) {
                    markPhrase(map, 10, 80, true);
                    markPhrase(map, 100, 150, true);
                    markPhrase(map, 160, 190, false);
                }
                const sk::prep::ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(samples));

                sk::prep::LevelMeasures expectedLevels, levels;
                sk::prep::measureLevels(x, rate, map, expectedLevels);
                std::vector<float> expectedBlocks, blocks, expectedHigh, expectedBroad, high, broad;
                sk::prep::blockLevelsDb(x, map.hop, expectedBlocks);
                sk::prep::bandLevelDb(x, rate, grid, 2, 4000.0, 0.7071, 2, 5.0f, expectedHigh);
                sk::prep::bandLevelDb(x, rate, grid, 3, 0.0, 0.7071, 1, 5.0f, expectedBroad);

                std::vector<double> weightedMs(frames > 3 ? static_cast<std::size_t>(frames) : 0, 0.0), plainMs;
                sk::prep::measureAfterWalk(x, rate, grid, {2, 4000.0, 0.7071, 2, 5.0f, &high},
                                           {3, 0.0, 0.7071, 1, 5.0f, &broad}, map.hop,
                                           sk::prep::weightedLength(samples, map), weightedMs, plainMs, pool);
                sk::prep::measureLevelsFromFrames(weightedMs, map, levels);
                sk::prep::blockLevelsFromPower(plainMs, blocks);
                EXPECT_EQ(levels.levelDb, expectedLevels.levelDb) << frames << " " << samples;
                EXPECT_EQ(levels.phraseTrendDb, expectedLevels.phraseTrendDb);
                EXPECT_EQ(levels.slowTrendDb, expectedLevels.slowTrendDb);
                EXPECT_EQ(levels.syllableSpreadDb, expectedLevels.syllableSpreadDb);
                EXPECT_EQ(levels.phraseSpreadDb, expectedLevels.phraseSpreadDb);
                EXPECT_EQ(levels.medianDb, expectedLevels.medianDb);
                EXPECT_EQ(blocks, expectedBlocks);
                EXPECT_EQ(high, expectedHigh);
                EXPECT_EQ(broad, expectedBroad);
            }
}

// The level reference and two bands from one walk equal levelReference and the bands
// measured apart, to the bit: for band pairs of two and of one section, a pair with an
// unfiltered band (measured apart inside), and takes longer and shorter than the map.
// A minute of take: many weighting pieces, each louder or quieter than the one before
// under a loud low tone, so that a piece weighted from another's samples or state
// shows. The frames' levels are the same bits for any count of threads, and those of
// one weighting walk from the start within its rounding.
TEST(LevelMeasures, ALongTakeIsMeasuredAlikeOnAnyThreads)
{
    const double rate = 48000.0;
    const std::int32_t hop = 480, frames = 6031;
    std::mt19937 rng(8);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(static_cast<std::size_t>(frames) * hop - 17);
    const std::size_t piece = sk::walkPieceLength(x.size(), hop);
    ASSERT_GT(x.size() / piece, 8u);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = noise(rng) * (1.0f + 0.6f * static_cast<float>((i / piece) % 4)) +
               0.4f * static_cast<float>(std::sin(2.0 * M_PI * 41.0 * static_cast<double>(i) / rate));
    sk::prep::FrameMap map = handMap(frames);
    map.hop = hop;
    markPhrase(map, 100, 2500, true);
    markPhrase(map, 2600, 5900, true);

    // The plain form: one weighting walk from the start.
    std::vector<double> plainMs(static_cast<std::size_t>(frames), 0.0);
    sk::prep::KWeighting weighting(rate);
    for (std::size_t k = 0; k < plainMs.size(); ++k) {
        const std::size_t from = k * hop, to = std::min(x.size(), from + hop);
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i) {
            const double z = weighting.process(x[i]);
            sum += z * z;
        }
        plainMs[k] = sum / static_cast<double>(to - from);
    }
    sk::prep::LevelMeasures plain, alone;
    sk::prep::measureLevelsFromFrames(plainMs, map, plain);
    sk::prep::measureLevels(x, rate, map, alone);
    ASSERT_EQ(alone.levelDb.size(), plain.levelDb.size());
    for (std::size_t k = 0; k < plain.levelDb.size(); ++k)
        ASSERT_NEAR(alone.levelDb[k], plain.levelDb[k], 1e-4f) << k;
    // The prepared take's one walk of bands and frames gives the frames within the
    // same rounding, the plain frames to the bit, the same for any threads.
    const sk::prep::ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(x.size()));
    std::vector<float> expectedBlocks;
    sk::prep::blockLevelsDb(x, hop, expectedBlocks);
    std::vector<double> firstMs;
    for (const int threads : {1, 2, 4}) {
        sk::WorkPool pool(threads);
        sk::prep::Progress progress;
        progress.pool = &pool;
        sk::prep::LevelMeasures levels;
        sk::prep::measureLevels(x, rate, map, levels, &progress);
        EXPECT_EQ(levels.levelDb, alone.levelDb) << threads;
        EXPECT_EQ(levels.phraseSpreadDb, alone.phraseSpreadDb) << threads;
        // Work handed in to run beside the measures runs once and changes nothing; a
        // step that ended runs none of it.
        std::atomic<int> besideRuns{0};
        sk::prep::LevelMeasures withBeside;
        sk::prep::measureLevels(x, rate, map, withBeside, &progress, [&] { ++besideRuns; });
        EXPECT_EQ(besideRuns.load(), 1) << threads;
        EXPECT_EQ(withBeside.levelDb, alone.levelDb) << threads;
        EXPECT_EQ(withBeside.phraseTrendDb, alone.phraseTrendDb) << threads;
        EXPECT_EQ(withBeside.phraseSpreadDb, alone.phraseSpreadDb) << threads;
        std::atomic<std::uint8_t> cancel{1};
        sk::prep::Progress ended = progress;
        ended.cancel = &cancel;
        sk::prep::LevelMeasures untouched;
        sk::prep::measureLevels(x, rate, map, untouched, &ended, [&] { ++besideRuns; });
        EXPECT_EQ(besideRuns.load(), 1) << threads;
        EXPECT_TRUE(untouched.levelDb.empty()) << threads;

        std::vector<float> high, broad, blocks;
        std::vector<double> weightedMs(static_cast<std::size_t>(frames), 0.0), squaresMs;
        sk::prep::measureAfterWalk(x, rate, grid, {2, 4000.0, 0.7071, 2, 5.0f, &high}, {3, 0.0, 0.7071, 1, 5.0f, &broad},
                                   hop, sk::prep::weightedLength(x.size(), map), weightedMs, squaresMs, &pool);
        sk::prep::LevelMeasures after;
        sk::prep::measureLevelsFromFrames(weightedMs, map, after);
        for (std::size_t k = 0; k < plain.levelDb.size(); ++k)
            ASSERT_NEAR(after.levelDb[k], plain.levelDb[k], 1e-4f) << k;
        sk::prep::blockLevelsFromPower(squaresMs, blocks);
        EXPECT_EQ(blocks, expectedBlocks) << threads;
        if (firstMs.empty())
            firstMs = weightedMs;
        EXPECT_EQ(weightedMs, firstMs) << threads;
    }
}

TEST(LevelMeasures, ReferenceWithBandsEqualsTheSeparateMeasures)
{
    const double rate = 48000.0;
    struct Pair {
        sk::prep::BandLevelRequest a, b;
    };
    const Pair pairs[] = {{{0, 130.0, 0.7071, 2, 4.0f}, {1, 1000.0, 0.45, 1, 4.0f}},
                          {{2, 5200.0, 0.7071, 2, 1.5f}, {0, 5200.0, 0.7071, 2, 1.5f}},
                          {{1, 700.0, 0.5, 1, 0.0f}, {2, 300.0, 0.7071, 1, 12.0f}},
                          {{2, 4000.0, 0.7071, 2, 5.0f}, {3, 0.0, 0.7071, 1, 5.0f}}};
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // Alone and with the walks split over the threads of a pool (in pipeline steps
    // that meet at segment ends, which these lengths do not fall on).
    sk::WorkPool two(2), four(4);
    for (sk::WorkPool* pool : {static_cast<sk::WorkPool*>(nullptr), &two, &four})
        for (const std::int32_t frames : {3, 200})
            for (const std::size_t samples : {std::size_t{70000}, std::size_t{110000}})
                for (const Pair& pair : pairs) {
                    std::vector<float> x(samples);
                    for (std::size_t i = 0; i < samples; ++i)
                        x[i] = noise(rng) * (1.0f + static_cast<float>(std::sin(0.0003 * static_cast<double>(i))));
                    sk::prep::FrameMap map = handMap(frames);
                    map.hop = 480;
                    if (frames > 20) {
                        markPhrase(map, 10, 80, true);
                        markPhrase(map, 100, 150, true);
                        markPhrase(map, 160, 190, false);
                    }
                    const sk::prep::ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(samples));

                    sk::prep::LevelMeasures expectedLevels, levels;
                    std::vector<float> expectedReference(static_cast<std::size_t>(frames)), reference = expectedReference;
                    sk::prep::levelReference(x, rate, map, expectedLevels, map.hop, frames, expectedReference);
                    std::vector<float> expectedA, expectedB, a, b;
                    sk::prep::BandLevelRequest apart[] = {pair.a, pair.b};
                    apart[0].out = &expectedA;
                    apart[1].out = &expectedB;
                    sk::prep::bandLevelsDb(x, rate, grid, apart, 2);

                    sk::prep::BandLevelRequest together[] = {pair.a, pair.b};
                    together[0].out = &a;
                    together[1].out = &b;
                    std::vector<double> weightedMs(frames > 3 ? static_cast<std::size_t>(frames) : 0, 0.0), plainMs;
                    sk::prep::bandPairAndFrames(x, rate, grid, together, map.hop,
                                                sk::prep::weightedLength(samples, map), weightedMs, plainMs,
                                                pool);
                    sk::prep::measureLevelsFromFrames(weightedMs, map, levels);
                    std::vector<float> blocks;
                    sk::prep::blockLevelsFromPower(plainMs, blocks);
                    sk::prep::referenceFromLevels(blocks, map, levels, frames, reference);

                    // The frame sums themselves, which the levels' running maximum can hide.
                    std::vector<double> expectedWeightedMs(weightedMs.size(), 0.0), expectedPlainMs;
                    std::vector<float> high, broad;
                    sk::prep::measureAfterWalk(x, rate, grid, {2, 4000.0, 0.7071, 2, 5.0f, &high},
                                               {3, 0.0, 0.7071, 1, 5.0f, &broad}, map.hop,
                                               sk::prep::weightedLength(samples, map), expectedWeightedMs, expectedPlainMs);

                    const auto where = [&] {
                        return std::to_string(frames) + " frames, " + std::to_string(samples) + " samples, bands "
                            + std::to_string(pair.a.type) + "/" + std::to_string(pair.b.type);
                    };
                    EXPECT_EQ(weightedMs, expectedWeightedMs) << where();
                    EXPECT_EQ(plainMs, expectedPlainMs) << where();
                    EXPECT_EQ(reference, expectedReference) << where();
                    EXPECT_EQ(levels.levelDb, expectedLevels.levelDb) << where();
                    EXPECT_EQ(levels.medianDb, expectedLevels.medianDb) << where();
                    EXPECT_EQ(a, expectedA) << where();
                    EXPECT_EQ(b, expectedB) << where();
                }
}

} // namespace

} // namespace ORVA_TEST_FILE
