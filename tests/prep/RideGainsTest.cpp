/*
 * Checks the per-frame dB ride worked out from a frame map and its level measures. It first uses
 * hand-built maps with each curve set directly to pin down the phrase correction and its limits,
 * the rest and glide over pauses, the empty case and the smoothing of one weak frame. It then
 * applies the gains to a synthetic take, analysed for real, sample by sample, and checks that
 * uneven phrases come out level while even ones are left alone.
 */
#include "prep/RideGains.h"

#include "dsp/FastMath.h"
#include "tests/prep/VocalTake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using vocaltake::Kind;

// A frame map with its level measures, built directly so a test controls exactly the curves the
// ride reads.
struct Hand {
    sk::prep::FrameMap map;
    sk::prep::LevelMeasures levels;
};

// n frames, every curve at level, median at 0.
Hand hand(std::int32_t n, float level = 0.0f)
{
    Hand h;
    h.map.frameCount = n;
    h.map.vocal.assign(static_cast<std::size_t>(n), 0);
    h.map.voiced.assign(static_cast<std::size_t>(n), 0);
    // Phrase -1 marks a frame outside every phrase; the empty case below shows such frames get no
    // gain.
    h.map.phrase.assign(static_cast<std::size_t>(n), -1);
    h.levels.levelDb.assign(static_cast<std::size_t>(n), level);
    h.levels.phraseTrendDb = h.levels.levelDb;
    h.levels.slowTrendDb = h.levels.levelDb;
    h.levels.medianDb = 0.0f;
    return h;
}

void phrase(Hand& h, std::int32_t from, std::int32_t to, float level)
{
    // Sets all three curves to the same level over [from, to), so the trend and syllable
    // corrections have no gap to close.
    const std::int32_t index = h.map.phraseCount++;
    for (std::int32_t i = from; i < to; ++i) {
        const auto k = static_cast<std::size_t>(i);
        h.map.phrase[k] = index;
        h.map.vocal[k] = 1;
        h.map.voiced[k] = 1;
        h.levels.levelDb[k] = h.levels.phraseTrendDb[k] = h.levels.slowTrendDb[k] = level;
    }
}

TEST(RideGains, PhraseCorrectionAndItsLimits)
{
    struct Case {
        float level;  // of a long phrase, median 0
        float weight; // phrase weight
        float expect; // gain in its middle
    };
    const Case cases[] = {
        {-6.0f, 1.0f, 6.0f},    {-6.0f, 0.5f, 3.0f},
        {-14.0f, 1.0f, 14.0f},  {-19.0f, 1.0f, 14.0f}, // held at the limit up to 20 dB short
        {-25.0f, 1.0f, 7.0f},   {-35.0f, 1.0f, 0.0f},  // then fading out to nothing at 30 dB
        {8.0f, 1.0f, -8.0f},    {30.0f, 1.0f, -18.0f}, // a loud phrase: at most -18 x weight
        {30.0f, 0.5f, -9.0f},
    };
    for (const Case& c : cases) {
        Hand h = hand(200, -120.0f);
        phrase(h, 20, 180, c.level);
        std::vector<float> gains;
        float top = 99.0f, bottom = -99.0f;
        // Frames outside the phrase sit at -120 dB. top and bottom start at ±99, so the checks
        // prove they are overwritten with the largest boost and cut. A phrase 25 dB short lies
        // halfway through the fade, giving 14 × 0.5 = 7.
        sk::prep::rideGains(h.levels, h.map, c.weight, 0.7f, 0.35f, 14.0f, gains, &top, &bottom);
        ASSERT_EQ(gains.size(), 200u);
        EXPECT_NEAR(gains[100], c.expect, 1e-4) << c.level;
        EXPECT_NEAR(top, std::max(0.0f, c.expect), 1e-4) << c.level;
        EXPECT_NEAR(bottom, std::min(0.0f, c.expect), 1e-4) << c.level;
    }

    // trend and syllable corrections add up, the total held between -24 and d + 3
    Hand h = hand(200);
    phrase(h, 0, 200, -5.0f);
    for (std::size_t i = 0; i < 200; ++i) {
        h.levels.slowTrendDb[i] = -5.0f;
        h.levels.phraseTrendDb[i] = -15.0f; // trend correction +10
        h.levels.levelDb[i] = -25.0f;       // syllable correction +5 (of 10)
    }
    std::vector<float> gains;
    sk::prep::rideGains(h.levels, h.map, 1.0f, 1.0f, 1.0f, 4.0f, gains);
    EXPECT_NEAR(gains[100], 7.0f, 1e-4); // 4 + 10 + 5 = 19, held at 4 + 3
}

TEST(RideGains, PausesRestAtTheLowerNeighbourAndGlide)
{
    struct Case {
        float before, after, rest;
    };
    // Only the phrase weight is on, so each phrase is raised by its own shortfall. The pause
    // between rests at the lowest of 0 and both neighbours: 3 and 5 rest at 0, and 4 and -2 rest
    // at -2.
    for (const Case c : {Case{4.0f, -2.0f, -2.0f}, Case{3.0f, 5.0f, 0.0f}, Case{-3.0f, -1.0f, -3.0f}}) {
        Hand h = hand(300);
        phrase(h, 0, 100, -c.before);
        phrase(h, 200, 300, -c.after);
        std::vector<float> gains;
        sk::prep::rideGains(h.levels, h.map, 1.0f, 0.0f, 0.0f, 14.0f, gains);
        EXPECT_NEAR(gains[50], c.before, 1e-4);
        EXPECT_NEAR(gains[250], c.after, 1e-4);
        EXPECT_NEAR(gains[150], c.rest, 1e-4) << c.before << " " << c.after;
        // smooth on the way: no step larger than the ramps allow
        for (std::size_t i = 1; i < gains.size(); ++i)
            EXPECT_LT(std::fabs(gains[i] - gains[i - 1]), 1.2f) << i;
    }

    // a leading pause starts at min(0, next) and a trailing one stays at min(0, previous)
    Hand h = hand(300);
    phrase(h, 100, 200, -5.0f);
    std::vector<float> gains;
    sk::prep::rideGains(h.levels, h.map, 1.0f, 0.0f, 0.0f, 14.0f, gains);
    EXPECT_NEAR(gains[0], 0.0f, 1e-4);
    EXPECT_NEAR(gains[150], 5.0f, 1e-4);
    EXPECT_NEAR(gains[299], 0.0f, 1e-4);
}

TEST(RideGains, NoRiddenFrameAndSmoothedSpikes)
{
    Hand none = hand(50, -30.0f);
    std::vector<float> gains;
    float top = 5.0f, bottom = -5.0f;
    // No frame is in a phrase, so every gain is 0, and top and bottom are reset from ±5 to 0.
    sk::prep::rideGains(none.levels, none.map, 1.0f, 0.7f, 0.35f, 14.0f, gains, &top, &bottom);
    EXPECT_EQ(gains, std::vector<float>(50, 0.0f));
    EXPECT_EQ(top, 0.0f);
    EXPECT_EQ(bottom, 0.0f);

    // one weak syllable: its correction is spread over about 5 frames
    Hand h = hand(100);
    phrase(h, 0, 100, 0.0f);
    h.levels.levelDb[50] = -4.0f;
    sk::prep::rideGains(h.levels, h.map, 1.0f, 0.7f, 1.0f, 14.0f, gains);
    // The weights are exp(-k²/8) for k from -6 to 6, a Gaussian of two frames' deviation,
    // normalised. Frame 50's 4 dB reaches frame 47 but not frame 40.
    const double k1 = std::exp(-0.125), k2 = std::exp(-0.5), k3 = std::exp(-1.125);
    const double norm = 1.0 + 2.0 * (k1 + k2 + k3 + std::exp(-2.0) + std::exp(-3.125) + std::exp(-4.5));
    EXPECT_NEAR(gains[50], 4.0 / norm, 1e-4);
    EXPECT_NEAR(gains[52], 4.0 * k2 / norm, 1e-4);
    EXPECT_GT(gains[47], 0.0f);
    EXPECT_EQ(gains[40], 0.0f);
}

// The ride as the preparation pass applies it to a mono signal: frame gains
// interpolated between frame centres, ends held.
void applyRide(std::vector<float>& x, const std::vector<float>& gainDb, std::int32_t hop)
{
    // Sample i sits at frame position (i + 0.5) / hop - 0.5. With hop 4, sample 5 lies at 0.875
    // and takes 1/8 of frame 0's gain plus 7/8 of frame 1's.
    const auto last = static_cast<double>(gainDb.size() - 1);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double pos = std::clamp((static_cast<double>(i) + 0.5) / hop - 0.5, 0.0, last);
        const auto j = static_cast<std::size_t>(pos);
        const double f = pos - static_cast<double>(j);
        const double db = j + 1 < gainDb.size() ? gainDb[j] + f * (gainDb[j + 1] - gainDb[j]) : gainDb[j];
        x[i] *= sk::fastDbToAmplitude(static_cast<float>(db));
    }
}

double rmsDb(const std::vector<float>& x, std::int64_t from, std::int64_t to)
{
    double sum = 0.0;
    for (std::int64_t i = from; i < to; ++i)
        sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    // Mean square over [from, to) in dB, so a sine of peak 0.1 reads about -23 dB.
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

TEST(RideGains, UnevenPhrasesComeOutEvenAndEvenOnesStay)
{
    const std::vector<float> uneven{-20.0f, -14.0f, -20.0f, -26.0f, -20.0f, -14.0f, -20.0f};
    const std::vector<float> even(7, -20.0f);
    for (const auto* levels : {&uneven, &even}) {
        // A leading pause, then a note and a pause per level, so the notes sit at odd piece
        // indices.
        std::vector<vocaltake::Piece> pieces{{Kind::pause, 0.5}};
        for (float level : *levels) {
            pieces.push_back({Kind::note, 1.0, level, 200.0});
            pieces.push_back({Kind::pause, 0.5});
        }
        const vocaltake::Take t = vocaltake::make(48000.0, pieces);
        sk::prep::FrameMap map;
        // The real analysis must find one phrase per note for the ride to be judged per note.
        ASSERT_TRUE(sk::prep::buildFrameMap(t.samples, t.rate, map, sk::prep::Progress{}, nullptr));
        ASSERT_EQ(map.phraseCount, 7);
        sk::prep::LevelMeasures before;
        sk::prep::measureLevels(t.samples, t.rate, map, before);
        std::vector<float> gains;
        float top = 0.0f, bottom = 0.0f;
        sk::prep::rideGains(before, map, 1.0f, 0.7f, 0.35f, 14.0f, gains, &top, &bottom);

        std::vector<float> ridden = t.samples;
        applyRide(ridden, gains, map.hop);
        sk::prep::LevelMeasures after;
        sk::prep::measureLevels(ridden, t.rate, map, after);

        // The -14 notes need -6 dB and the -26 notes +6 dB to meet the -20 median, which top and
        // bottom report.
        if (levels == &uneven) {
            EXPECT_NEAR(before.phraseSpreadDb, 6.0f, 0.5f); // p90 - p10 of 7 phrases: -14 - (-20)
            EXPECT_LT(after.phraseSpreadDb, 1.0f);
            EXPECT_NEAR(top, 6.0f, 0.5f);
            EXPECT_NEAR(bottom, -6.0f, 0.5f);
        } else {
            EXPECT_LT(top, 0.5f);
            EXPECT_GT(bottom, -0.5f);
        }
        // every note's body within the after spread of the voice's -20 dB
        for (std::size_t p = 1; p < pieces.size(); p += 2) {
            // A fifth of each note is dropped at both ends, so attack, release and gain glides
            // stay out of the level.
            const std::int64_t a = t.starts[p], e = t.end(p), q = (e - a) / 5;
            EXPECT_NEAR(rmsDb(ridden, a + q, e - q), -20.0, std::max(0.5f, after.phraseSpreadDb)) << p;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
