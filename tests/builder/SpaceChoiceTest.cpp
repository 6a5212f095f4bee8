// The space choice on takes whose phrasing is laid out frame by frame, every expected
// figure worked by hand from the pace d (0 slow .. 1 fast) in the comments.
#include "builder/ChainBuilder.h"
#include "dsp/FrameClass.h"
#include "engine/records/VocalStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::FrameClass;

constexpr double kRate = 48000.0;
constexpr int kHop = 1200; // 25 ms frames

// runs voiced runs of runFrames frames, each followed by 10 silent frames; voiceSeconds
// as given (the pace reads the analysis's own figure).
sk::TakeAnalysis pacedTake(int runs, int runFrames, float voiceSeconds, float f0 = 200.0f)
{
    sk::TakeAnalysis a;
    a.valid = true;
    a.sampleRate = kRate;
    a.hop = kHop;
    a.frameLength = 2400;
    a.voiceSeconds = voiceSeconds;
    a.f0Median = f0;
    for (int r = 0; r < runs; ++r) {
        for (int i = 0; i < runFrames; ++i)
            a.frameClasses.push_back(sk::classByte(FrameClass::voiced));
        for (int i = 0; i < 10; ++i)
            a.frameClasses.push_back(sk::classByte(FrameClass::silence));
    }
    return a;
}

// d = 0: runs of 1 s (a = 0), one run per second (b = 0).
sk::TakeAnalysis slowTake(float f0 = 200.0f) { return pacedTake(8, 40, 8.0f, f0); }
// d = 0.5: runs of 0.55 s (a = 0.5), three runs per second (b = 0.5).
sk::TakeAnalysis mediumTake() { return pacedTake(12, 22, 4.0f); }
// d = 0.8: runs of 0.2 s (a = 1), 3.4 runs per second (b = 0.6).
sk::TakeAnalysis quickTake(float f0 = 200.0f) { return pacedTake(17, 8, 5.0f, f0); }
// d = 1: runs of 0.2 s, five runs per second.
sk::TakeAnalysis fastTake() { return pacedTake(30, 8, 6.0f); }

TEST(PhrasePace, RunsSustainAndRate)
{
    // Runs of 2 to 9 frames (one of each, in mixed order); single frames are ignored and
    // a sibilant frame continues a run.
    sk::TakeAnalysis a = pacedTake(0, 0, 4.0f);
    for (int len : {5, 2, 9, 1, 7, 3, 8, 4, 6, 1}) {
        for (int i = 0; i < len; ++i)
            a.frameClasses.push_back(sk::classByte(i == 1 ? FrameClass::sibilant : FrameClass::voiced));
        a.frameClasses.push_back(sk::classByte(FrameClass::breath));
    }
    sk::PhrasePace p = sk::ChainBuilder::measurePhrasePace(a);
    EXPECT_EQ(p.runs, 8.0f);
    // Rank min(7, floor(0.75 x 8)) = 6 of 2..9 frames: 8 frames, 0.2 s.
    EXPECT_NEAR(p.sustainSeconds, 0.2f, 1e-6);
    EXPECT_NEAR(p.runsPerSecond, 2.0f, 1e-6);

    // One second of voice or less gives no rate.
    a.voiceSeconds = 1.0f;
    EXPECT_EQ(sk::ChainBuilder::measurePhrasePace(a).runsPerSecond, 0.0f);
    a.voiceSeconds = 1.25f;
    EXPECT_NEAR(sk::ChainBuilder::measurePhrasePace(a).runsPerSecond, 6.4f, 1e-5);

    // A run that reaches the last frame counts; no runs at all gives zeros.
    const sk::TakeAnalysis open = pacedTake(0, 0, 2.0f);
    p = sk::ChainBuilder::measurePhrasePace(open);
    EXPECT_EQ(p.runs, 0.0f);
    EXPECT_EQ(p.sustainSeconds, 0.0f);
    sk::TakeAnalysis tail = open;
    tail.frameClasses.assign(3, sk::classByte(FrameClass::voiced));
    EXPECT_EQ(sk::ChainBuilder::measurePhrasePace(tail).runs, 1.0f);
}

// What the space choice is expected to write; NaN = the float keeps its value.
struct SpaceCase {
    std::string name;
    int style;
    sk::TakeAnalysis take;
    double tempo;
    float sibilance; // float 467
    float reverbLevel, delayLevel;
    // 129 size, 130 decay, 131 pre-delay, 132 high-pass, 133 low-pass, 137/138 note,
    // 139 slap, 140 feedback, 141 cross-feed, 144 echo low-pass, then the two levels.
    float expected[12];
};

constexpr float kKeep = std::numeric_limits<float>::quiet_NaN();
constexpr float kMark = 12345.0f; // what the builder left in each float beforehand

TEST(ChooseSpace, HandWorkedChoices)
{
    const std::vector<SpaceCase> cases = {
        // Pop (decay 1.9 s: not short), d = 0, e = 1 at 120 BPM: decay 1.3 x 2, size 1.3,
        // pre-delay 22 + 22, low-pass 9000 (g taken as -8), high-pass max(260, 300),
        // quarter note, feedback 0.16 + 0.22, cross-feed 0.5, echo low-pass 5500; sends
        // +1.5 LU with -12 held at -12.
        {"slow take, pop style, 120 BPM", 1, slowTake(), 120.0, -99.0f, -19.0f, -12.0f,
         {1.3f, 2.6f, 44.0f, 300.0f, 9000.0f, 1.0f, 0.0f, 0.38f, 0.5f, 5500.0f, -17.5f, -12.0f}},
        // Rap (decay 0.8 s: short), d = 0.8, e = 0.2: slap 25 x 0.2 + 95 = 100 ms, eighth
        // notes, feedback 0.1, no cross-feed; decay 0.65 x 1.2, size 0.62, pre-delay
        // 14 x 0.8 + 16. Loud sibilants (g = -3): low-pass 0.75 x 6500, echo 0.8 x 3800.
        // High-pass 1.3 x 400 = 520. Sends shift by 1.5 - 2.4 = -0.9 LU.
        {"quick take, short style: slap", 0, quickTake(400.0f), 100.0, -3.0f, -36.0f, -35.0f,
         {0.62f, 0.78f, 27.2f, 520.0f, 4875.0f, 0.5f, 100.0f, 0.1f, 0.0f, 3040.0f, -36.9f, -35.9f}},
        // Acoustic (2.2 s) slow at 60 BPM: the beat of 1 s turns the quarter into a dotted
        // eighth. g = -15 brightens the reverb: 1.2 x 8000; high-pass 1.3 x 500 held at 600.
        {"slow take at 60 BPM", 3, slowTake(500.0f), 60.0, -15.0f, -45.0f, -99.0f,
         {1.3f, 2.6f, 44.0f, 600.0f, 9600.0f, 0.75f, 0.0f, 0.38f, 0.5f, 4500.0f, -43.5f, -99.0f}},
        // Pop, d = 0.5 at 60 BPM: the dotted eighth becomes an eighth; size 1.05, decay
        // 1.3 x 1.5, pre-delay 22 x 0.5 + 22, feedback 0.16 x 0.5 + 0.22; sends shift 0.
        {"medium take at 60 BPM", 1, mediumTake(), 60.0, -8.0f, -19.0f, -21.0f,
         {1.05f, 1.95f, 33.0f, 300.0f, 9000.0f, 0.5f, 0.0f, 0.3f, 0.5f, 5500.0f, -19.0f, -21.0f}},
        // Rap, d = 0.5: no slap for a short style at this pace; decay 0.65 x 1.5, size 0.85,
        // pre-delay 14 x 0.5 + 16, dotted eighth, feedback 0.1 x 0.5 + 0.15, cross-feed 0.25.
        {"medium take, short style", 0, mediumTake(), 120.0, -8.0f, -36.0f, -35.0f,
         {0.85f, 0.975f, 23.0f, 450.0f, 6500.0f, 0.75f, 0.0f, 0.2f, 0.25f, 3800.0f, -36.0f, -35.0f}},
        // Pop, d = 1: size 0.9, decay 1.3, pre-delay 22, eighth notes, feedback 0.22;
        // sends shift -1.5 LU, -45 stays -45, -100 stays -100.
        {"fast take: sends held", 1, fastTake(), 120.0, -8.0f, -45.0f, -100.0f,
         {0.9f, 1.3f, 22.0f, 300.0f, 9000.0f, 0.5f, 0.0f, 0.22f, 0.5f, 5500.0f, -45.0f, -100.0f}},
        // Tempo exactly 40 or 240, or not a number: the echo floats 137-141 keep theirs.
        {"tempo 40", 1, slowTake(), 40.0, -8.0f, -19.0f, -21.0f,
         {1.3f, 2.6f, 44.0f, 300.0f, 9000.0f, kKeep, kKeep, kKeep, kKeep, 5500.0f, -17.5f, -19.5f}},
        {"tempo 240", 1, slowTake(), 240.0, -8.0f, -19.0f, -21.0f,
         {1.3f, 2.6f, 44.0f, 300.0f, 9000.0f, kKeep, kKeep, kKeep, kKeep, 5500.0f, -17.5f, -19.5f}},
        {"tempo not a number", 1, slowTake(), std::numeric_limits<double>::quiet_NaN(), -8.0f, -19.0f, -21.0f,
         {1.3f, 2.6f, 44.0f, 300.0f, 9000.0f, kKeep, kKeep, kKeep, kKeep, 5500.0f, -17.5f, -19.5f}},
        {"tempo just inside", 1, slowTake(), 40.5, -8.0f, -19.0f, -21.0f,
         {1.3f, 2.6f, 44.0f, 300.0f, 9000.0f, 0.75f, 0.0f, 0.38f, 0.5f, 5500.0f, -17.5f, -19.5f}},
        // g between -12 and -6 leaves both low-passes at the style's; at -6 exactly too.
        {"sibilance at -6 dB", 1, slowTake(), 120.0, -6.0f, -19.0f, -21.0f,
         {1.3f, 2.6f, 44.0f, 300.0f, 9000.0f, 1.0f, 0.0f, 0.38f, 0.5f, 5500.0f, -17.5f, -19.5f}},
        {"sibilance just over -6 dB", 1, slowTake(), 120.0, -5.9f, -19.0f, -21.0f,
         {1.3f, 2.6f, 44.0f, 300.0f, 6750.0f, 1.0f, 0.0f, 0.38f, 0.5f, 4400.0f, -17.5f, -19.5f}},
    };
    const std::size_t fields[10] = {129, 130, 131, 132, 133, 137, 139, 140, 141, 144};
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        sk::ChainSettings s;
        for (std::size_t i = 129; i <= 148; ++i)
            s[i] = kMark;
        s[467] = c.sibilance;
        const sk::ChainSettings before = s;
        float reverb = c.reverbLevel, delay = c.delayLevel;
        sk::ChainBuilder::chooseSpace(c.take, sk::kVocalStyles[static_cast<std::size_t>(c.style)], c.tempo, s, &reverb,
                                      &delay);
        for (int k = 0; k < 10; ++k) {
            const float want = std::isnan(c.expected[k]) ? kMark : c.expected[k];
            EXPECT_NEAR(s[fields[k]], want, 1e-4) << "float " << fields[k];
        }
        EXPECT_EQ(s[138], s[137]);
        EXPECT_NEAR(reverb, c.expected[10], 1e-4);
        EXPECT_NEAR(delay, c.expected[11], 1e-4);
        // Nothing else moves: damping, ducking, balance, echo high-pass, the short delay.
        for (std::size_t i : {134u, 135u, 136u, 142u, 143u, 145u, 146u, 147u, 148u, 467u})
            EXPECT_EQ(s[i], before[i]) << "float " << i;
    }
}

TEST(ChooseSpace, LeavesEverythingWhenThereIsNothingToFit)
{
    struct Case {
        std::string name;
        int style;
        sk::TakeAnalysis take;
    };
    const std::vector<Case> cases = {
        {"a style without sends", 4, slowTake()},
        {"five runs", 1, pacedTake(5, 40, 5.0f)},
        {"runs of single frames", 1, pacedTake(20, 1, 5.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sk::ChainSettings s;
        s[467] = -3.0f;
        const sk::ChainSettings before = s;
        float reverb = -20.0f, delay = -25.0f;
        sk::ChainBuilder::chooseSpace(c.take, sk::kVocalStyles[static_cast<std::size_t>(c.style)], 120.0, s, &reverb,
                                      &delay);
        for (std::size_t i = 0; i < sk::ChainSettings::kCount; ++i)
            ASSERT_EQ(s[i], before[i]) << "float " << i;
        EXPECT_EQ(reverb, -20.0f);
        EXPECT_EQ(delay, -25.0f);
    }
    // Six runs are enough; the levels may also be left out.
    sk::ChainSettings s;
    sk::ChainBuilder::chooseSpace(pacedTake(6, 40, 6.0f), sk::kVocalStyles[1], 120.0, s, nullptr, nullptr);
    EXPECT_NEAR(s[130], 2.6f, 1e-5);
}

} // namespace

} // namespace ORVA_TEST_FILE
