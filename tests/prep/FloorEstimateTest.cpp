/*
 * Checks the noise-floor estimate and the per-block noise mask built from it. The first test adds
 * white noise at known levels to a synthetic speech take and normalises it the way the analysis
 * does. It then checks the found floor against the added level, once the gain is taken back, and
 * checks that every marked block holds little clean speech. The other tests pass block levels in
 * directly: too little material or no quiet blocks leaves the floor unfound with fallback values,
 * pauses of digital silence and drifting pauses are not steady, and a seven-block run is neither
 * marked nor measured.
 */
#include "prep/BufferMeasures.h"
#include "prep/FloorEstimate.h"
#include "prep/FloorSteadiness.h"
#include "prep/TakeAnalysisSteps.h"

#include "TakeFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ORVA_TEST_FILE {

namespace {

using namespace sk::prep;

// The analysis's own route to the levels: DC and rumble out, gain to -20 dBFS.
struct Normalised {
    // signal is the mono take with DC and rumble removed and the gain applied; levels are its
    // block levels measured after that gain.
    std::vector<float> signal;
    std::vector<float> levels;
    float gainDb = 0.0f;
    std::int32_t block = 480;
};

// Levels are measured once to choose the gain and measured again after scaling, so that levels
// always describe the scaled signal; gainDb is kept so results can be brought back to the take's
// own scale.
Normalised normalise(const std::vector<float>& take, double rate)
{
    Normalised n;
    sk::AudioBuffer work = takefix::mono(take, rate);
    removeDcAndRumble(work);
    n.signal = work.planes[0];
    n.block = analysisBlockLength(rate);
    blockLevelsDb(n.signal, n.block, n.levels);
    n.gainDb = analysisGainFromLevels(n.levels);
    // Converts dB to a linear amplitude: a gain of +6 dB multiplies each sample by about 1.995.
    const float g = std::pow(10.0f, n.gainDb / 20.0f);
    for (auto& v : n.signal)
        v *= g;
    blockLevelsDb(n.signal, n.block, n.levels);
    return n;
}

TEST(FloorEstimate, FindsTheAddedNoiseUnderSpeechAndMarksOnlyPauses)
{
    const double rate = 48000.0;
    const std::vector<float>& voice = takefix::speechWithPauses(rate);
    // The speech fixture is built by external tools; an empty vector means building it failed.
    ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
    for (const float noiseDb : {-60.0f, -50.0f, -40.0f}) {
        std::vector<float> take = voice;
        takefix::add(take, takefix::whiteNoise(take.size(), noiseDb, 17));
        const Normalised n = normalise(take, rate);
        FloorEstimate f;
        estimateNoiseFloor(f, n.levels, &n.signal, rate, n.block);
        EXPECT_TRUE(f.found) << noiseDb;
        EXPECT_TRUE(f.steady) << noiseDb;
        // floorDb is on the normalised scale, so subtracting the gain recovers the added noise
        // level: noise at -50 with a gain of +12 should give a floor near -38.
        EXPECT_NEAR(f.floorDb - n.gainDb, noiseDb, 2.0f) << noiseDb;
        EXPECT_GT(f.voiceDb - f.floorDb, 18.0f);

        std::vector<std::uint8_t> mask;
        markNoiseBlocks(n.levels, f, mask);
        ASSERT_EQ(mask.size(), n.levels.size());
        std::size_t marked = 0, pauseBlocks = 0;
        // The number of whole blocks in the first 0.8 s of the take, which the test treats as the
        // opening pause.
        const auto pause = static_cast<std::size_t>(0.8 * rate) / static_cast<std::size_t>(n.block);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            // Counts the inner blocks of the opening pause, leaving three blocks at each edge
            // where speech onset or block rounding can leak in.
            if (i > 2 && i + 3 < pause)
                ++pauseBlocks;
            if (mask[i] == 0)
                continue;
            ++marked;
            // a noise-only block holds no speech above the noise
            double speech = 0.0;
            // Speech energy is summed from the clean voice, not the noisy take, and the loop stops
            // at the voice's end.
            const std::size_t begin = i * static_cast<std::size_t>(n.block);
            for (std::size_t j = begin; j < std::min(voice.size(), begin + static_cast<std::size_t>(n.block)); ++j)
                speech += static_cast<double>(voice[j]) * voice[j];
            // The block's mean clean-speech power in dB must be at least 3 dB under the added
            // noise; the 1e-30 keeps log10 finite on a silent block.
            EXPECT_LT(10.0 * std::log10(speech / n.block + 1e-30), noiseDb - 3.0) << "block " << i;
        }
        // the opening pause is marked almost whole
        std::size_t openingMarked = 0;
        for (std::size_t i = 3; i + 3 < pause; ++i)
            openingMarked += mask[i];
        EXPECT_GE(openingMarked, pauseBlocks * 9 / 10) << noiseDb;
        // More than three times the opening pause's blocks are marked, so pauses later in the take
        // are found too.
        EXPECT_GT(marked, 3 * pauseBlocks);
    }
}

TEST(FloorEstimate, ShortMaterialAndTakesWithoutPauses)
{
    FloorEstimate f;
    // Fifty blocks of digital silence: nothing is found and the fixed fallbacks of -180 and -120
    // dB are reported.
    estimateNoiseFloor(f, std::vector<float>(50, -300.0f), nullptr, 48000.0, 480);
    EXPECT_FALSE(f.found);
    EXPECT_EQ(f.floorDb, -180.0f);
    EXPECT_EQ(f.voiceDb, -120.0f);

    // Nineteen blocks at -30 followed by 81 at -110.
    std::vector<float> few(19, -30.0f);
    few.resize(100, -110.0f);
    estimateNoiseFloor(f, few, nullptr, 48000.0, 480);
    EXPECT_FALSE(f.found);
    EXPECT_EQ(f.voiceDb, -30.0f);
    EXPECT_EQ(f.floorDb, -90.0f);

    // a steady voice with no block more than 18 dB under it
    std::vector<float> levels;
    // The levels cycle from -20 down to -29, so no block lies 18 dB or more under the voice.
    for (int i = 0; i < 500; ++i)
        levels.push_back(-20.0f - static_cast<float>(i % 10));
    estimateNoiseFloor(f, levels, nullptr, 48000.0, 480);
    EXPECT_FALSE(f.found);
    EXPECT_EQ(f.voiceDb, -20.0f);
    EXPECT_EQ(f.floorDb, -60.0f); // min(voice - 40, 2nd percentile -29)
}

TEST(FloorEstimate, PausesGatedToDigitalSilence)
{
    // phrases at -20 with a few low blocks, pauses of digital silence between them
    std::vector<float> levels;
    // Each phrase has 60 blocks, every fifth of them between -45 and -51, followed by 30 blocks of
    // digital silence.
    for (int phrase = 0; phrase < 6; ++phrase) {
        for (int i = 0; i < 60; ++i)
            levels.push_back(i % 5 == 0 ? -45.0f - static_cast<float>(i % 7) : -20.0f);
        levels.insert(levels.end(), 30, -300.0f);
    }
    FloorEstimate f;
    estimateNoiseFloor(f, levels, nullptr, 48000.0, 480);
    EXPECT_TRUE(f.found);
    EXPECT_FALSE(f.steady);
    EXPECT_EQ(f.floorDb, -110.0f);
}

TEST(FloorEstimate, MaskRunsOfSevenAndEight)
{
    FloorEstimate f;
    f.found = true;
    f.floorDb = -60.0f;
    f.toleranceDb = 3.5f;
    std::vector<float> levels(40, -20.0f);
    for (int i = 2; i < 9; ++i)
        levels[static_cast<std::size_t>(i)] = -60.0f; // 7 blocks
    for (int i = 20; i < 28; ++i)
        levels[static_cast<std::size_t>(i)] = -61.0f; // 8 blocks
    levels[35] = -106.0f;                             // digital silence is never noise
    std::vector<std::uint8_t> mask;
    markNoiseBlocks(levels, f, mask);
    std::vector<std::uint8_t> expected(40, 0);
    // Only blocks 21 to 26 are expected: the eight-block run loses one block at each end, while
    // the seven-block run and the silent block 35 stay unmarked.
    for (int i = 21; i < 27; ++i)
        expected[static_cast<std::size_t>(i)] = 1;
    EXPECT_EQ(mask, expected);

    FloorSteadiness s;
    // The levels are measured against a floor of -60 with a tolerance of 3.5, so the -61 run lies
    // inside it.
    measureFloorSteadiness(s, levels, -60.0f, nullptr, 48000.0, 480, 3.5f);
    EXPECT_EQ(s.blocks, 8); // the run of 7 is not used
    EXPECT_EQ(s.pieces, 1);

    // An estimate that was not found gives an all-zero mask of the same length.
    f.found = false;
    markNoiseBlocks(levels, f, mask);
    EXPECT_EQ(mask, std::vector<std::uint8_t>(40, 0));
}

TEST(FloorEstimate, DriftingNoiseIsNotSteady)
{
    // pauses whose level climbs by 2 dB per 10 blocks
    std::vector<float> levels;
    // Each of eight phrases has 60 voice blocks, followed by 30 pause blocks rising 0.2 dB per
    // block, from -62 to -56.2.
    for (int phrase = 0; phrase < 8; ++phrase) {
        for (int i = 0; i < 60; ++i)
            levels.push_back(-20.0f);
        for (int i = 0; i < 30; ++i)
            levels.push_back(-62.0f + 0.2f * static_cast<float>(i));
    }
    FloorSteadiness s;
    // The floor passed in is the middle of the drift; the rise shows up as several measured pieces
    // with a median slope above 1.5 dB.
    measureFloorSteadiness(s, levels, -61.0f, nullptr, 48000.0, 480, 3.5f);
    EXPECT_GT(s.pieces, 2);
    EXPECT_GT(s.medianSlopeDb, 1.5f);
    FloorEstimate f;
    estimateNoiseFloor(f, levels, nullptr, 48000.0, 480);
    EXPECT_TRUE(f.found);
    EXPECT_FALSE(f.steady);
}

} // namespace

} // namespace ORVA_TEST_FILE
