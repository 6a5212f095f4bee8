/*
 * Checks two things: the corner frequency that the sibilance measure derives from a centre and a
 * sample rate, and the dB figure that sibilanceVsVoiceDb gives for sibilant energy against voiced
 * energy. A synthetic take of three sung notes, each followed by a hiss of chosen level, goes
 * through buildFrameMap. The measure helper then builds a control grid over every sample and calls
 * the measure. The tests cover how the figure tracks hiss level, when an analysis centre is
 * trusted, and each condition that makes the measure return 0.
 */
#include "prep/SibilanceMeasure.h"

#include "tests/prep/VocalTake.h"

#include <gtest/gtest.h>

#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using vocaltake::Kind;

// Builds half a second of pause followed by three words, each a note at -20, a hiss at sDb and a
// pause. A hiss at sDb = -32 therefore sits 12 dB under the notes.
vocaltake::Take wordsWithS(float sDb, double rate = 48000.0)
{
    std::vector<vocaltake::Piece> pieces{{Kind::pause, 0.5}};
    for (int w = 0; w < 3; ++w) {
        pieces.push_back({Kind::note, 0.6, -20.0f, 200.0});
        pieces.push_back({Kind::hiss, 0.15, sDb});
        pieces.push_back({Kind::pause, 0.4});
    }
    return vocaltake::make(rate, pieces);
}

float measure(const vocaltake::Take& t, const sk::prep::FrameMap& map, const sk::TakeAnalysis& analysis = {})
{
    const sk::prep::ControlGrid grid =
        sk::prep::makeControlGrid(t.rate, static_cast<std::int64_t>(t.samples.size()));
    return sk::prep::sibilanceVsVoiceDb(analysis, t.samples, t.rate, grid, map);
}

TEST(SibilanceMeasure, CornerFollowsTheSibilanceCentre)
{
    struct Case {
        double rate;
        float centre;
        float corner;
    };
    // The expected corners follow 0.62 x min(centre, 0.4 x rate), raised to at least 2800. At
    // 16000 Hz a 9000 Hz centre is cut to 6400, giving 3968. At 12000 Hz it is cut to 4800, giving
    // 2976. At 48000 Hz a 3000 Hz centre gives 1860, which is raised to 2800.
    const Case cases[] = {
        {48000.0, 6500.0f, 4030.0f},  {11025.0, 6500.0f, 2800.0f}, // 0.62 x 4410 = 2734.2: raised
        {16000.0, 9000.0f, 3968.0f},  {48000.0, 3000.0f, 2800.0f},
        {12000.0, 12000.0f, 2976.0f}, {48000.0, 9000.0f, 5580.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sk::prep::sibilanceCornerHz(c.rate, c.centre), c.corner, 0.01f) << c.rate << " " << c.centre;
}

TEST(SibilanceMeasure, LouderSSoundsReadHigher)
{
    const vocaltake::Take soft = wordsWithS(-32.0f);
    const vocaltake::Take sharp = wordsWithS(-26.0f);
    sk::prep::FrameMap softMap, sharpMap;
    ASSERT_TRUE(sk::prep::buildFrameMap(soft.samples, soft.rate, softMap, sk::prep::Progress{}, nullptr));
    ASSERT_TRUE(sk::prep::buildFrameMap(sharp.samples, sharp.rate, sharpMap, sk::prep::Progress{}, nullptr));
    // The measure refuses too few sibilant frames, so the map must mark plenty of them before the
    // readings mean anything.
    ASSERT_GT(std::count(softMap.sibilant.begin(), softMap.sibilant.end(), 1), 20);

    const float a = measure(soft, softMap);
    const float b = measure(sharp, sharpMap);
    // an "s" 12 dB under the notes, nearly all of it above the 4030 Hz corner
    EXPECT_NEAR(a, -12.0f, 2.0f);
    // The sharp hiss is 6 dB louder (-26 against -32), so the reading must rise by the same 6 dB.
    EXPECT_NEAR(b - a, 6.0f, 1.0f);

    // a valid analysis moves the corner to its centre: a 9 kHz centre (5580 Hz corner)
    // leaves out part of the 5-11 kHz "s"
    sk::TakeAnalysis centred;
    centred.valid = true;
    // Three sibilant frames are enough for the analysis's own centre to replace the default.
    centred.sibilantFrames = 3;
    centred.sibilanceHz = 9000.0f;
    EXPECT_LT(measure(soft, softMap, centred), a - 0.3f);
    centred.sibilantFrames = 2; // too few to trust: 6500 Hz again
    // Falling back must reproduce the default reading exactly, not merely closely.
    EXPECT_EQ(measure(soft, softMap, centred), a);
}

TEST(SibilanceMeasure, NeedsARateAndEnoughFrames)
{
    const vocaltake::Take t = wordsWithS(-30.0f);
    sk::prep::FrameMap map;
    ASSERT_TRUE(sk::prep::buildFrameMap(t.samples, t.rate, map, sk::prep::Progress{}, nullptr));
    const float full = measure(t, map);
    // 0 is what the measure returns when it refuses, so the baseline must differ from it.
    ASSERT_NE(full, 0.0f);

    // sibilant frames outside the vocal mask count for nothing
    sk::prep::FrameMap outside;
    outside = std::move(map);
    // The first 40 frames are marked sibilant but taken out of the vocal mask. The exact equality
    // shows that the vocal mask alone decides which frames count.
    for (std::size_t i = 0; i < 40; ++i) {
        outside.sibilant[i] = 1;
        outside.vocal[i] = 0;
    }
    EXPECT_EQ(measure(t, outside), full);

    // two "s" frames, or nine voiced ones, are too few
    sk::prep::FrameMap few;
    few.hop = outside.hop;
    few.frameCount = outside.frameCount;
    few.sibilant = outside.sibilant;
    few.vocal = outside.vocal;
    few.voiced = outside.voiced;
    // The short-circuit increments kept only for sibilant frames inside the vocal mask. The first
    // two such frames survive and every later one is cleared.
    int kept = 0;
    for (std::size_t i = 0; i < few.sibilant.size(); ++i)
        if (few.sibilant[i] != 0 && few.vocal[i] != 0 && ++kept > 2)
            few.sibilant[i] = 0;
    EXPECT_EQ(measure(t, few), 0.0f);
    // Restores the sibilant frames, then keeps the first nine voiced frames that are not counted
    // as sibilant, so only the voiced count is too small.
    few.sibilant = outside.sibilant;
    kept = 0;
    for (std::size_t i = 0; i < few.voiced.size(); ++i)
        if (few.voiced[i] != 0 && !(few.sibilant[i] != 0 && few.vocal[i] != 0) && ++kept > 9)
            few.voiced[i] = 0;
    EXPECT_EQ(measure(t, few), 0.0f);

    // a Nyquist under 5 kHz
    const vocaltake::Take low = wordsWithS(-30.0f, 8000.0);
    sk::prep::FrameMap lowMap;
    ASSERT_TRUE(sk::prep::buildFrameMap(low.samples, low.rate, lowMap, sk::prep::Progress{}, nullptr));
    EXPECT_EQ(measure(low, lowMap), 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
