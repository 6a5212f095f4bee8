/*
 * Tests the key detector on made-up melodies, and the choice of a key from a table of 24 candidate
 * scores. melody renders notes of five harmonics with short fades and gaps. The detectKey tests
 * check the tonic as a pitch class, the mode (1 major, 2 minor), confidence, tuning in cents, a
 * chroma normalised to sum 1 and the voiced seconds, including defaults when too little is voiced.
 * The chooseKey test feeds hand-set scores to check tie-breaking and confidence.
 */
#include "engine/KeyEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// A sung-like melody: harmonic notes with a short gap between them. Each note is given
// as semitones above the tonic and a length in beats.
struct Note {
    int degree;
    double beats;
};

std::vector<float> melody(int tonicMidi, const std::vector<Note>& notes, double rate, double cents = 0.0)
{
    std::vector<float> out;
    // One beat lasts 0.2 s, so a 4-beat note at 48 kHz is 38400 samples.
    const double beat = 0.2;
    {
        for (const Note& n : notes) {
            const double midi = tonicMidi + n.degree + cents / 100.0;
            // Equal temperament from A4 = 440 Hz. cents shifts every note by the same amount.
            const double f = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
            const auto length = static_cast<std::size_t>(n.beats * beat * rate);
            double phase = 0.0;
            for (std::size_t i = 0; i < length; ++i) {
                phase += 2.0 * std::numbers::pi * f / rate;
                double x = 0.0;
                // Five harmonics at amplitude 1/h give each note a pitch the detector can follow,
                // not a bare sine.
                for (int h = 1; h <= 5; ++h)
                    x += std::sin(h * phase) / h;
                // A linear fade over 20 ms at both ends of the note, 960 samples at 48 kHz, so
                // that no note starts or stops with a click.
                const double envelope = std::min(1.0, std::min(i, length - i) / (0.02 * rate));
                out.push_back(static_cast<float>(0.2 * x * envelope));
            }
            // A 50 ms silence after every note, 2400 samples at 48 kHz.
            out.insert(out.end(), static_cast<std::size_t>(0.05 * rate), 0.0f);
        }
    }
    return out;
}

// Tonic, third and fifth held longest, as a tune that settles on its key does.
const std::vector<Note> kMajorTune = {{0, 4}, {2, 1}, {4, 3}, {5, 1}, {7, 4}, {9, 1}, {11, 1}, {12, 2},
                                      {7, 2}, {4, 2}, {2, 1}, {0, 4}};
// Both tunes run 26 beats (5.2 s) plus twelve 50 ms gaps, 5.8 s in all, which the voiced-seconds
// check below relies on. The minor tune lowers the third, sixth and seventh (3, 8, 10 in place of
// 4, 9, 11).
const std::vector<Note> kMinorTune = {{0, 4}, {2, 1}, {3, 3}, {5, 1}, {7, 4}, {8, 1}, {10, 1}, {12, 2},
                                      {7, 2}, {3, 2}, {2, 1}, {0, 4}};

TEST(DetectKey, FindsTheKeyOfMadeMelodies)
{
    struct Case {
        int tonicMidi;
        bool minor;
        double rate;
    } cases[] = {
        {60, false, 48000.0}, // C major
        {67, false, 44100.0}, // G major
        {57, true, 48000.0},  // A minor
        {66, true, 44100.0},  // F# minor
    };
    for (const Case& c : cases) {
        const std::vector<float> take = melody(c.tonicMidi, c.minor ? kMinorTune : kMajorTune, c.rate);
        const sk::KeyEstimate key = sk::detectKey(take.data(), static_cast<std::int64_t>(take.size()), c.rate);
        // The tonic is a pitch class: 67 % 12 = 7 for G, and 66 % 12 = 6 for F#.
        EXPECT_EQ(key.tonic, c.tonicMidi % 12) << c.tonicMidi;
        EXPECT_EQ(key.mode, c.minor ? 2 : 1) << c.tonicMidi;
        EXPECT_GT(key.confidence, 0.1f) << c.tonicMidi;
        EXPECT_NEAR(key.tuningCents, 0.0f, 5.0f);
        float sum = 0.0f;
        for (float v : key.chroma)
            sum += v;
        // However loud the take, the chroma is expected to be normalised to sum 1.
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        EXPECT_GT(key.seconds, 5.0f);
    }
}

TEST(DetectKey, SharpSingingKeepsTheKeyAndReportsTheTuning)
{
    const std::vector<float> inTune = melody(60, kMajorTune, 48000.0);
    // Every note 30 cents sharp. The test needs the tuning reported within 4 cents and the chroma
    // within 0.02 of the in-tune take, so the offset must not smear the pitch classes.
    const std::vector<float> sharp = melody(60, kMajorTune, 48000.0, 30.0);
    const sk::KeyEstimate a = sk::detectKey(inTune.data(), static_cast<std::int64_t>(inTune.size()), 48000.0);
    const sk::KeyEstimate b = sk::detectKey(sharp.data(), static_cast<std::int64_t>(sharp.size()), 48000.0);
    EXPECT_NEAR(b.tuningCents, 30.0f, 4.0f);
    EXPECT_EQ(b.tonic, 0);
    EXPECT_EQ(b.mode, 1);
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_NEAR(a.chroma[k], b.chroma[k], 0.02f) << k;
}

TEST(DetectKey, TooLittleVoiceLeavesTheDefaults)
{
    // About 15 voiced frames: the seconds are reported, nothing else.
    std::vector<float> take = melody(60, {{0, 1}}, 48000.0);
    // 2048 + 256 × 14 = 5632 samples cuts the 9600-sample note to one 2048-sample frame and 14
    // hops of 256, about 15 frames.
    take.resize(2048 + 256 * 14);
    const sk::KeyEstimate key = sk::detectKey(take.data(), static_cast<std::int64_t>(take.size()), 48000.0);
    EXPECT_EQ(key.tonic, 0);
    EXPECT_EQ(key.mode, 1);
    EXPECT_EQ(key.confidence, 0.0f);
    EXPECT_EQ(key.tuningCents, 0.0f);
    EXPECT_GT(key.seconds, 0.0f);
    EXPECT_LT(key.seconds, 20 * 256 / 48000.0f);

    // A voice that glides by 0.5 semitone every frame has no stable frame.
    std::vector<float> glide;
    double phase = 0.0;
    for (int i = 0; i < 48000 * 3; ++i) {
        // 0.5 semitone per 256-sample hop, wrapping every 36 semitones (18432 samples), so the
        // pitch sweeps three octaves up from 100 Hz and never holds.
        const double semitones = std::fmod(i * 0.5 / 256.0, 36.0);
        const double f = 100.0 * std::pow(2.0, semitones / 12.0);
        phase += 2.0 * std::numbers::pi * f / 48000.0;
        glide.push_back(static_cast<float>(0.3 * std::sin(phase)));
    }
    const sk::KeyEstimate none = sk::detectKey(glide.data(), static_cast<std::int64_t>(glide.size()), 48000.0);
    EXPECT_GT(none.seconds, 1.0f);
    EXPECT_EQ(none.confidence, 0.0f);
    EXPECT_EQ(none.tonic, 0);
    for (float v : none.chroma)
        EXPECT_EQ(v, 0.0f);

    // A null take of zero length still returns a result, with zero seconds.
    EXPECT_EQ(sk::detectKey(nullptr, 0, 48000.0).seconds, 0.0f);
}

// The choice among the 24 candidates (C major, C minor, C# major, ... B minor) on
// hand-made score tables.
TEST(KeyChoice, TiesKeepTheEarlierCandidateAndAnEqualRunnerUpCounts)
{
    struct Case {
        const char* what;
        // A candidate index is 2 × tonic for major and 2 × tonic + 1 for minor. So 19 is A minor
        // (9, 2), 8 is E major (4, 1) and 5 is D minor (2, 2).
        std::vector<std::pair<int, double>> scores; // candidate index, score; the rest 0
        int tonic, mode;
        float confidence;
    } cases[] = {
        {"flat chroma: all 0", {}, 0, 1, 0.0f},
        {"C major and A minor tied", {{0, 0.9}, {19, 0.9}, {7, 0.5}}, 0, 1, 0.18f},
        {"two maxima of 0.8", {{8, 0.8}, {15, 0.8}}, 4, 1, 0.16f},
        {"a clear winner", {{19, 0.9}, {0, 0.7}}, 9, 2, 0.68f},
        {"capped at 1", {{5, 0.95}}, 2, 2, 1.0f},
        {"all negative: the first, floored runner-up", {}, 0, 1, 0.0f},
    };
    for (Case& c : cases) {
        double scores[24] = {};
        // Only the case named "all negative" first fills all 24 scores with -0.3. The "flat
        // chroma" case keeps every score at 0.
        if (std::string(c.what).rfind("all negative", 0) == 0)
            for (double& s : scores)
                s = -0.3;
        for (const auto& [index, score] : c.scores)
            scores[index] = score;
        const sk::KeyChoice choice = sk::chooseKey(scores);
        EXPECT_EQ(choice.tonic, c.tonic) << c.what;
        EXPECT_EQ(choice.mode, c.mode) << c.what;
        EXPECT_NEAR(choice.confidence, c.confidence, 1e-6f) << c.what;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
