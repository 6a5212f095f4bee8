// The de-esser fit's measures: the voice level and the ess-over-voice marks, and the
// trial replay of the de-esser's gain law (neutral thresholds, vowel frames, the
// look-ahead landing, and an excess that only falls with the threshold).
#include "SibilantTakeSignals.h"

#include "builder/ChainBuilder.h"
#include "chain/ChainDeEsser.h"
#include "dsp/AnalysisMaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;

// Raw byte values for the voiced and sibilant frame classes, written straight into the
// frameClasses vectors of the cases below.
constexpr std::uint8_t V = 1, S = 2;

// The cases pin the rule: fewer than six usable sibilant values gives -99, and a zero-energy frame
// is not usable. The second case has only five sibilant frames, hence -99. The last case has no
// voiced frame at all, yet still yields a value, because the voice level is passed in as -20
// rather than taken from the frames.
TEST(DeEsserMeasures, EssOverVoiceMarks)
{
    struct Case {
        std::vector<std::uint8_t> classes;
        std::vector<float> db; // frame levels; -inf stands for an energy of 0
        float expected;
    };
    // Marks a frame whose energy becomes exactly 0 in the conversion below, not a decibel level.
    const float zero = -INFINITY;
    const std::vector<Case> cases = {
        // Six sibilant values: index floor(0.95 x 5) = 4 of -10 -8 -6 -4 -2 0 is -2; voice -20.
        {{S, S, S, S, S, S, V}, {0, -2, -4, -6, -8, -10, 30}, -2.0f + 20.0f},
        {{S, S, S, S, S, V, V}, {0, -2, -4, -6, -8, 30, 30}, -99.0f},
        // A frame of zero energy is skipped: five usable values.
        {{S, S, S, S, S, S, V}, {0, -2, zero, -6, -8, -10, 30}, -99.0f},
        // Seven usable values: index floor(0.95 x 6) = 5 of -14 .. 0 is -2.
        {{S, S, S, S, S, S, S, S}, {0, -2, zero, -6, -8, -10, -12, -14}, -2.0f + 20.0f},
    };
    // Converts each dB figure to power as 10^(d/10): 0 dB gives 1.0 and 30 dB gives 1000.
    for (const Case& c : cases) {
        std::vector<float> e;
        for (float d : c.db)
            e.push_back(std::isinf(d) ? 0.0f : static_cast<float>(std::pow(10.0, d / 10.0)));
        EXPECT_NEAR(sk::essOverVoiceFromFrames(c.classes, -20.0f, e), c.expected, 1e-4);
        // The bound form keeps a pointer to the classes plus the voice level, the shape
        // evaluateDeEsser reaches through in.essOverVoice, and must match the free function
        // exactly.
        const sk::EssOverVoice bound{&c.classes, -20.0f};
        EXPECT_EQ(bound(e), sk::essOverVoiceFromFrames(c.classes, -20.0f, e));
    }
}

// Reference voice level: a 200 Hz high-pass into a 5000 Hz low-pass, frame energy over 2048
// samples every 1024, in dB for voiced frames with nonzero energy, then the median at sorted index
// (size - 1) / 2.
TEST(DeEsserMeasures, VoiceLevelAgainstAPlainVoiceFilter)
{
    const double rate = 48000.0;
    const SibilantTake t = sibilantTake(2.0, rate, 0.3);
    PlainSection hp = highOrLowPass(true, 200.0, rate), lp = highOrLowPass(false, 5000.0, rate);
    std::vector<float> y(t.samples.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = lp.run(hp.run(t.samples[i]));
    std::vector<float> levels;
    const auto& a = t.analysis;
    for (std::size_t f = 0; f < a.frameClasses.size(); ++f) {
        double e = 0.0;
        for (std::size_t i = f * 1024; i < std::min(f * 1024 + 2048, y.size()); ++i)
            e += double(y[i]) * y[i];
        if (a.frameClasses[f] == V && e > 0.0)
            levels.push_back(static_cast<float>(10.0 * std::log10(e)));
    }
    // At least 21 voiced levels are needed, the count below which voiceBandLevel gives 0, as the
    // second half of this test shows.
    ASSERT_GE(levels.size(), 21u);
    std::sort(levels.begin(), levels.end());
    EXPECT_NEAR(a.voiceBandLevel(t.samples.data(), t.samples.size(), rate), levels[(levels.size() - 1) / 2], 1e-3);

    // Under 21 voiced frames: level 0 and no ess measure, however loud the esses.
    sk::TakeAnalysis few = a;
    // Keeps the first 20 voiced frames and reclassifies the rest as class 0, one short of the 21
    // required.
    int voiced = 0;
    for (auto& c : few.frameClasses)
        if (c == V && ++voiced > 20)
            c = 0;
    EXPECT_EQ(few.voiceBandLevel(t.samples.data(), t.samples.size(), rate), 0.0f);
    EXPECT_EQ(sk::measureEssOverVoice(few, t.samples, rate, 7000.0f), -99.0f);
    EXPECT_GT(sk::measureEssOverVoice(a, t.samples, rate, 7000.0f), -60.0f);
    // Empty samples give -99 from the measure, while frameBandEnergy still returns one zero per
    // frame rather than an empty vector.
    EXPECT_EQ(sk::measureEssOverVoice(a, {}, rate, 7000.0f), -99.0f);
    EXPECT_TRUE(sk::frameBandEnergy(a, {}, rate, 7000.0f) == std::vector<float>(a.frameClasses.size(), 0.0f));
}

// A trial bound as the de-esser stage binds it, over inputs the test sets.
struct TrialBench {
    sk::ChainSettings settings;
    std::vector<float> take, levels, weights, gains, low, high;
    sk::TakeAnalysis analysis;
    float p90 = -1, weighted = -1, ess = -1;
    // Holds pointers into this bench's own members, so bind must run once the bench sits where it
    // will be used; a copy made after bind would still point at the old members.
    ChainBuilder::DeEsserTrialInputs in;

    // The outputs p90, weighted and ess start at -1, so a test can tell they were written. The
    // essOverVoice binding uses a fixed -20 voice level instead of a measured one.
    void bind(std::int32_t lookahead, bool measure)
    {
        settings[120] = 5.0f;
        settings[121] = 12.0f;
        in.sampleRate = 48000.0;
        in.settings = &settings;
        in.take = &take;
        in.levels = &levels;
        in.weights = &weights;
        in.lookahead = lookahead;
        in.gains = &gains;
        in.analysis = &analysis;
        in.low = &low;
        in.high = &high;
        in.vowelP90Reduction = &p90;
        in.vowelWeightedReduction = &weighted;
        in.essVsVoice = &ess;
        in.measure = measure;
        in.essOverVoice = sk::EssOverVoice{&analysis.frameClasses, -20.0f};
    }
};

// The classes are resized to exactly the requested frame count. The take is silent, the detector
// level is constant with weight 1, and low and high are independent noises (seeds 1 and 2).
TrialBench steadyBench(std::size_t frames, float level)
{
    TrialBench b;
    const std::size_t n = frames * 1024;
    b.analysis = analysisOf(n, 48000.0, sk::FrameClass::voiced);
    b.analysis.frameClasses.resize(frames);
    b.take.assign(n, 0.0f);
    b.levels.assign(n, level);
    b.weights.assign(n, 1.0f);
    b.gains.assign(n, 1.0f);
    b.low = noise(n, 0.1, 1u);
    b.high = noise(n, 0.1, 2u);
    return b;
}

// A 200 dB threshold is above every detector level, so every gain stays 1 and both vowel
// reductions are 0. The excess then equals sibilanceExcessDb over the per-frame energies of low +
// high, the trial's unaltered output.
TEST(DeEsserTrial, AThresholdFarAboveChangesNothing)
{
    const double rate = 48000.0;
    const SibilantTake t = sibilantTake(2.0, rate, 0.3);
    TrialBench b;
    b.take = t.samples;
    b.analysis = t.analysis;
    sk::ChainDeEsser d;
    d.prepare(rate, 1, 0.8f);
    b.levels.resize(b.take.size());
    b.weights.resize(b.take.size());
    for (std::size_t i = 0; i < b.take.size(); ++i)
        d.detect(b.take[i], &b.levels[i], &b.weights[i]);
    b.low = sk::bandPassSignal(t.samples, rate, 7000.0f);
    // Noise unrelated to the take, showing the trial simply sums whatever two bands it is given.
    b.high = noise(b.take.size(), 0.01, 4u);
    b.gains.assign(b.take.size(), 1.0f);
    b.bind(38, true);
    const float excess = ChainBuilder::evaluateDeEsser(b.in, 200.0f);
    EXPECT_TRUE(std::all_of(b.gains.begin(), b.gains.end(), [](float g) { return g == 1.0f; }));
    EXPECT_EQ(b.p90, 0.0f);
    EXPECT_EQ(b.weighted, 0.0f);
    std::vector<float> plain(b.analysis.frameClasses.size(), 0.0f);
    for (std::size_t f = 0; f < plain.size(); ++f) {
        double e = 0.0;
        for (std::size_t i = f * 1024; i < std::min(f * 1024 + 2048, b.take.size()); ++i) {
            const float y = b.low[i] + b.high[i];
            e += double(y) * y;
        }
        plain[f] = static_cast<float>(e);
    }
    EXPECT_NEAR(excess, sk::sibilanceExcessDb(b.analysis.frameClasses, plain), 1e-4);
    EXPECT_NEAR(b.ess, sk::essOverVoiceFromFrames(b.analysis.frameClasses, -20.0f, plain), 1e-4);
    // With measure off, the ess-over-voice output is set to -99 instead of being measured.
    b.in.measure = false;
    ChainBuilder::evaluateDeEsser(b.in, 200.0f);
    EXPECT_EQ(b.ess, -99.0f);
}

// Twelve all-voiced frames yield no counted vowel frame and thirteen do. A sibilant frame at index
// 6 splits the run, so fourteen frames count none while sixteen count again.
TEST(DeEsserTrial, VowelFramesAreInteriorVoicedRuns)
{
    // A steady level 10 dB over the threshold: (10 x 0.8) capped by the 12 dB range = 8 dB
    // on every frame once the 0.4 ms attack has settled.
    struct Case {
        std::size_t frames;
        int sibilantFrame; // -1: none
        bool counted;
    };
    for (const Case& c : {Case{12, -1, false}, Case{13, -1, true}, Case{14, 6, false}, Case{16, 6, true}}) {
        TrialBench b = steadyBench(c.frames, 0.0f);
        if (c.sibilantFrame >= 0)
            b.analysis.frameClasses[static_cast<std::size_t>(c.sibilantFrame)] = S;
        b.bind(0, false);
        ChainBuilder::evaluateDeEsser(b.in, -10.0f);
        if (c.counted) {
            EXPECT_NEAR(b.p90, 8.0f, 0.01f) << c.frames;
            EXPECT_NEAR(b.weighted, 8.0f, 0.05f) << c.frames;
        } else {
            EXPECT_EQ(b.p90, 0.0f) << c.frames;
        }
    }
}

// Levels jump from -40 to 20 at sample 1000. With a 38-sample look-ahead the gain first drops at
// 1000 - 38 = 962, while sample 961 stays at 1.
TEST(DeEsserTrial, LookAheadLandsTheGainEarlier)
{
    TrialBench b = steadyBench(14, -40.0f);
    std::fill(b.levels.begin() + 1000, b.levels.end(), 20.0f);
    b.gains.assign(b.take.size(), 0.5f); // what the caller left there
    b.bind(38, false);
    ChainBuilder::evaluateDeEsser(b.in, 0.0f);
    EXPECT_EQ(b.gains[961], 1.0f);
    EXPECT_LT(b.gains[962], 1.0f);
    const std::size_t n = b.gains.size();
    // The last 38 samples receive no shifted gain, so they keep the 0.5 the caller left.
    for (std::size_t i = n - 38; i < n; ++i)
        EXPECT_EQ(b.gains[i], 0.5f) << i;
    // 20 dB over the 0 dB threshold times 0.8 is 16 dB, capped at 12: a gain of 10^(-12/20), about
    // 0.251.
    EXPECT_LT(b.gains[n - 39], 0.5f); // the 12 dB range: about 0.25
}

TEST(DeEsserTrial, ExcessNeverRisesAsTheThresholdFalls)
{
    const double rate = 48000.0;
    const SibilantTake t = sibilantTake(3.0, rate, 0.3);
    TrialBench b;
    b.take = t.samples;
    b.analysis = t.analysis;
    sk::ChainDeEsser d;
    d.prepare(rate, 1, 0.8f);
    // The ess band at 7000 Hz matches the 7000 Hz band-pass applied to both split halves below.
    d.setEssBand(7000.0, 1.1);
    b.levels.resize(b.take.size());
    b.weights.resize(b.take.size());
    for (std::size_t i = 0; i < b.take.size(); ++i)
        d.detect(b.take[i], &b.levels[i], &b.weights[i]);
    PlainSection split = highOrLowPass(false, 4666.0, rate);
    std::vector<float> low(b.take.size()), high(b.take.size());
    for (std::size_t i = 0; i < low.size(); ++i) {
        low[i] = split.run(b.take[i]);
        high[i] = b.take[i] - low[i];
    }
    b.low = sk::bandPassSignal(low, rate, 7000.0f);
    b.high = sk::bandPassSignal(high, rate, 7000.0f);
    b.gains.assign(b.take.size(), 1.0f);
    b.bind(38, true);
    float last = ChainBuilder::evaluateDeEsser(b.in, 12.0f);
    const float top = last;
    // Lowers the threshold in 1 dB steps from 11 to -30; each excess may exceed the previous by at
    // most 1e-3, and the total fall must exceed 6 dB.
    for (int threshold = 11; threshold >= -30; --threshold) {
        const float e = ChainBuilder::evaluateDeEsser(b.in, float(threshold));
        EXPECT_LE(e, last + 1e-3f) << threshold;
        last = e;
    }
    EXPECT_LT(last, top - 6.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
