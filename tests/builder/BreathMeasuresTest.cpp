// Where the louder breaths sit against the voice, on takes whose frame levels are set by
// hand (one constant level per block), so that every expected figure is worked out in
// the table; and the breath trial, judged against the measure of the untouched take and
// by how its result moves with the trial depth.
#include "builder/ChainBuilder.h"
#include "chain/NearestInt.h"
#include "dsp/FrameClass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::FrameClass;

constexpr int kHop = 1024;

// One analysis frame: its class, its level in dB and whether the analysis marked it as
// part of a breath event.
struct Frame {
    FrameClass c;
    float db;
    bool marked = false;
};

std::vector<Frame> voiced(int n, float db) { return std::vector<Frame>(static_cast<std::size_t>(n), {FrameClass::voiced, db}); }

std::vector<Frame> breath(std::initializer_list<float> levels, bool marked = false)
{
    std::vector<Frame> out;
    for (float l : levels)
        out.push_back({FrameClass::breath, l, marked});
    return out;
}

std::vector<Frame> gap() { return {{FrameClass::silence, -80.0f}}; }

std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Frames of length = hop, so frame i's measuring block is samples [i x hop, (i + 1) x hop),
// filled with a constant of the frame's level.
struct HandTake {
    sk::TakeAnalysis analysis;
    std::vector<float> signal;

    HandTake(const std::vector<Frame>& frames, int breathEvents, int frameLength = kHop)
    {
        analysis.hop = kHop;
        analysis.frameLength = frameLength;
        analysis.breathEvents = breathEvents;
        const int offset = frameLength / 2 - kHop / 2;
        signal.assign(frames.size() * kHop + static_cast<std::size_t>(std::max(offset, 0)), 0.0f);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            analysis.frameClasses.push_back(sk::classByte(frames[i].c));
            analysis.breathFrames.push_back(frames[i].marked ? 1 : 0);
            const auto a = static_cast<float>(std::pow(10.0, frames[i].db / 20.0));
            for (int j = 0; j < kHop; ++j) {
                const long at = static_cast<long>(i) * kHop + offset + j;
                if (at >= 0)
                    signal[static_cast<std::size_t>(at)] = a;
            }
        }
    }
};

struct BreathCase {
    std::string name;
    std::vector<Frame> frames;
    int breathEvents;
    float distance;
    float breathLevel;
    std::uint64_t count;
};

TEST(MeasureBreaths, HandSetFrameLevels)
{
    const auto voice = voiced(25, -20.0f);
    // Bodies (mean of the louder half, ceil(n / 2) frames) are given beside each stretch.
    std::vector<BreathCase> cases = {
        {"loudest of up to five bodies: a two-frame stretch's body is its louder frame",
         voice + breath({-40}) + gap() + breath({-30, -34}) + gap() + breath({-36, -38, -45}), 0, -10.0f, -30.0f, 6},
        {"a one-frame stretch's body is its one level",
         voice + breath({-25}) + gap() + breath({-30, -34}), 0, -5.0f, -25.0f, 3},
        {"louder half of five frames is three",
         voice + breath({-32, -30, -50, -40, -44}), 0, -14.0f, -34.0f, 5},
        {"six bodies average the two loudest",
         voice + breath({-30}) + gap() + breath({-31}) + gap() + breath({-33}) + gap() + breath({-35}) + gap() +
             breath({-40}) + gap() + breath({-41}),
         0, -10.5f, -30.5f, 6},
        {"ten bodies average the two loudest",
         voice + breath({-30}) + gap() + breath({-32}) + gap() + breath({-33}) + gap() + breath({-35}) + gap() +
             breath({-36}) + gap() + breath({-37}) + gap() + breath({-38}) + gap() + breath({-39}) + gap() +
             breath({-40}) + gap() + breath({-41}),
         0, -11.0f, -31.0f, 10},
        {"eleven bodies average the three loudest",
         voice + breath({-30}) + gap() + breath({-31}) + gap() + breath({-32}) + gap() + breath({-35}) + gap() +
             breath({-36}) + gap() + breath({-37}) + gap() + breath({-38}) + gap() + breath({-39}) + gap() +
             breath({-40}) + gap() + breath({-41}) + gap() + breath({-42}),
         0, -11.0f, -31.0f, 11},
        {"a stretch whose loudest frame is more than 30 dB under the voice does not count",
         voice + breath({-51, -52}) + gap() + breath({-45, -46}), 0, -25.0f, -45.0f, 2},
        {"no breath events: every breath frame joins, here one stretch of four",
         voice + breath({-30, -32, -34, -36}), 0, -11.0f, -31.0f, 4},
        {"breath events: an unmarked breath frame splits the stretch and is left out",
         voice + breath({-30, -32}, true) + breath({-34}) + breath({-36}, true), 1, -10.0f, -30.0f, 3},
        {"a sibilant frame closes a stretch",
         voice + breath({-30, -31}) + std::vector<Frame>{{FrameClass::sibilant, -10.0f}} + breath({-29}), 0, -9.0f,
         -29.0f, 3},
        {"a single counted frame is too few", voice + breath({-30}) + gap() + breath({-60}), 0, -99.0f, -99.0f, 1},
        {"no breath at all", voice + gap(), 0, -99.0f, -99.0f, 0},
    };
    // The voice is the lower median: with 20 voiced levels from -29 to -10 dB it is -20.
    std::vector<Frame> spreadVoice;
    for (int i = 0; i < 20; ++i)
        spreadVoice.push_back({FrameClass::voiced, -10.0f - static_cast<float>((i * 7) % 20)});
    cases.push_back({"lower median of the voiced levels", spreadVoice + breath({-32, -35}), 0, -12.0f, -32.0f, 2});

    for (const BreathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HandTake t(c.frames, c.breathEvents);
        float voiceLevel = 0.0f, breathLevel = 0.0f;
        std::uint64_t count = 99;
        std::vector<std::uint8_t> mask;
        const float d = sk::ChainBuilder::measureBreaths(t.analysis, t.signal, &voiceLevel, &breathLevel, &count, &mask);
        EXPECT_NEAR(d, c.distance, 1e-3);
        EXPECT_NEAR(breathLevel, c.breathLevel, 1e-3);
        EXPECT_NEAR(voiceLevel, -20.0f, 1e-3);
        EXPECT_EQ(count, c.count);
        // The output mask marks exactly the counted frames.
        ASSERT_EQ(mask.size(), c.frames.size());
        std::uint64_t marked = 0;
        for (std::uint8_t m : mask)
            marked += m;
        EXPECT_EQ(marked, c.count);
        // Without outputs the same distance comes back.
        EXPECT_EQ(sk::ChainBuilder::measureBreaths(t.analysis, t.signal, nullptr, nullptr, nullptr, nullptr), d);
    }
}

TEST(MeasureBreaths, InputMaskChoosesTheFramesWhateverTheirLevel)
{
    const auto frames = voiced(25, -20.0f) + breath({-51, -52}) + gap() + breath({-45, -46});
    const HandTake t(frames, 0);
    // The quiet stretch (frames 25, 26) alone: its body is -51, 31 dB under the voice.
    std::vector<std::uint8_t> mask(frames.size(), 0);
    mask[25] = mask[26] = 1;
    float breathLevel = 0.0f;
    std::uint64_t count = 0;
    const std::vector<std::uint8_t> given = mask;
    EXPECT_NEAR(sk::ChainBuilder::measureBreaths(t.analysis, t.signal, nullptr, &breathLevel, &count, &mask), -31.0f,
                1e-3);
    EXPECT_NEAR(breathLevel, -51.0f, 1e-3);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(mask, given) << "an input mask is only read";
    // A mask mark on a frame that is not a breath frame adds nothing.
    mask[3] = 1;
    EXPECT_NEAR(sk::ChainBuilder::measureBreaths(t.analysis, t.signal, nullptr, nullptr, nullptr, &mask), -31.0f, 1e-3);
}

TEST(MeasureBreaths, TooFewVoicedFramesMeasureNothing)
{
    const HandTake t(voiced(19, -20.0f) + breath({-30, -31, -32}), 0);
    float voiceLevel = 0.0f, breathLevel = 0.0f;
    std::uint64_t count = 7;
    std::vector<std::uint8_t> mask;
    EXPECT_EQ(sk::ChainBuilder::measureBreaths(t.analysis, t.signal, &voiceLevel, &breathLevel, &count, &mask), -99.0f);
    EXPECT_EQ(voiceLevel, -99.0f);
    EXPECT_EQ(breathLevel, -99.0f);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(mask.empty()) << "an output mask is left untouched";
    // Twenty voiced frames are enough.
    const HandTake enough(voiced(20, -20.0f) + breath({-30, -31, -32}), 0);
    EXPECT_NEAR(sk::ChainBuilder::measureBreaths(enough.analysis, enough.signal, nullptr, nullptr, nullptr, nullptr),
                -10.5f, 1e-3);
}

TEST(MeasureBreaths, BlockWalkAtTheEdges)
{
    const auto frames = voiced(25, -20.0f) + breath({-30, -32});
    // A frame shorter than the hop centres the first block before the signal: that frame
    // is left out and the walk goes on. Frame length 512: blocks start at i x 1024 - 256.
    const HandTake shortFrames(voiced(1, 0.0f) + frames, 0, 512);
    EXPECT_NEAR(sk::ChainBuilder::measureBreaths(shortFrames.analysis, shortFrames.signal, nullptr, nullptr, nullptr,
                                                 nullptr),
                -10.0f, 1e-3)
        << "frame 0 (at 0 dB) would have joined the voiced list";
    // A signal that ends inside the last breath block ends the walk there.
    HandTake cut(frames, 0);
    cut.signal.resize(cut.signal.size() - 1);
    EXPECT_EQ(sk::ChainBuilder::measureBreaths(cut.analysis, cut.signal, nullptr, nullptr, nullptr, nullptr), -99.0f);
    cut.signal.clear();
    EXPECT_EQ(sk::ChainBuilder::measureBreaths(cut.analysis, cut.signal, nullptr, nullptr, nullptr, nullptr), -99.0f);
}

// ---- Breath trial -------------------------------------------------------------------

constexpr double kRate = 48000.0;
constexpr int kTrialHop = 1024;
constexpr int kTrialFrame = 2048;

// A take laid out in the trial's measuring blocks (block f holds the samples of frame f,
// from f x hop + hop / 2): phrases of a 187.5 Hz voice with harmonics, each followed by
// quiet and a 750 Hz breath, so that every block holds whole periods. noisy: noise in
// place of the tones, so that a correlation has one peak.
struct TrialTake {
    sk::TakeAnalysis analysis;
    std::vector<float> samples;

    explicit TrialTake(int phrases, bool noisy = false)
    {
        std::mt19937 rng(5u);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        analysis.sampleRate = kRate;
        analysis.hop = kTrialHop;
        analysis.frameLength = kTrialFrame;
        std::vector<FrameClass> classes{FrameClass::silence};
        for (int p = 0; p < phrases; ++p) {
            for (int i = 0; i < 24; ++i)
                classes.push_back(FrameClass::voiced);
            for (int i = 0; i < 4; ++i)
                classes.push_back(FrameClass::silence);
            for (int i = 0; i < 5 + p % 3; ++i)
                classes.push_back(FrameClass::breath);
            for (int i = 0; i < 4; ++i)
                classes.push_back(FrameClass::silence);
        }
        samples.assign(classes.size() * kTrialHop + kTrialHop / 2, 0.0f);
        std::size_t breathNumber = 0;
        for (std::size_t f = 0; f < classes.size(); ++f) {
            analysis.frameClasses.push_back(sk::classByte(classes[f]));
            if (classes[f] == FrameClass::breath && (f == 0 || classes[f - 1] != FrameClass::breath))
                ++breathNumber;
            // Breaths 3 to 4 dB apart, so that the louder bodies are told apart.
            const double breathAmp = 0.02 * std::pow(10.0, -0.18 * static_cast<double>(breathNumber % 5));
            for (int j = 0; j < kTrialHop; ++j) {
                const std::size_t i = f * kTrialHop + kTrialHop / 2 + static_cast<std::size_t>(j);
                const double t = static_cast<double>(i) / kRate;
                double v = 0.0;
                if (noisy)
                    v = (classes[f] == FrameClass::voiced ? 0.2 : classes[f] == FrameClass::breath ? breathAmp : 0.0) *
                        u(rng);
                else if (classes[f] == FrameClass::voiced)
                    for (int h = 1; h <= 4; ++h)
                        v += 0.15 / h * std::sin(2.0 * std::numbers::pi * 187.5 * h * t);
                else if (classes[f] == FrameClass::breath)
                    v = breathAmp * std::sin(2.0 * std::numbers::pi * 750.0 * t);
                samples[i] = static_cast<float>(v);
            }
        }
    }
};

// Trim 0, a 20 Hz cut, expander and rider without range, compressors at ratio 1.
sk::ChainSettings neutralFront()
{
    sk::ChainSettings s;
    s[2] = 0.0f;
    s[3] = -50.0f;
    s[4] = 2.0f;
    s[6] = -20.0f;
    s[7] = 0.0f;
    s[8] = -45.0f;
    s[9] = 300.0f;
    s[15] = 20.0f;
    s[18] = 12.0f;
    const float comp1[5] = {-30.0f, 1.0f, 6.0f, 1.0f, 80.0f};
    const float comp2[6] = {-30.0f, 1.0f, 8.0f, 15.0f, 80.0f, 900.0f};
    std::copy(comp1, comp1 + 5, s.data() + 101);
    std::copy(comp2, comp2 + 6, s.data() + 109);
    return s;
}

// Settings of the kind a style gives: a trim, a 24 dB/octave cut, an expander that
// reaches the breaths, a rider and two compressors that work on the voice.
sk::ChainSettings styleFront()
{
    sk::ChainSettings s = neutralFront();
    s[2] = 4.0f;
    s[3] = -40.0f;
    s[4] = 2.0f;
    s[7] = 5.0f;
    s[8] = -40.0f;
    s[9] = 320.0f;
    s[15] = 90.0f;
    s[18] = 24.0f;
    const float comp1[5] = {-22.0f, 4.0f, 6.0f, 1.5f, 80.0f};
    const float comp2[6] = {-26.0f, 3.0f, 8.0f, 15.0f, 80.0f, 900.0f};
    std::copy(comp1, comp1 + 5, s.data() + 101);
    std::copy(comp2, comp2 + 6, s.data() + 109);
    return s;
}

struct Trial {
    TrialTake take;
    sk::ChainSettings settings;
    std::vector<std::uint8_t> mask;
    float measured = 0.0f;
    sk::ChainBuilder::BreathTrialInputs in;

    Trial(const sk::ChainSettings& s, float range, int phrases = 4, bool noisy = false)
        : take(phrases, noisy), settings(s)
    {
        measured = sk::ChainBuilder::measureBreaths(take.analysis, take.samples, nullptr, nullptr, nullptr, &mask);
        in.take = &take.samples;
        in.analysis = &take.analysis;
        in.sampleRate = kRate;
        in.settings = &settings;
        in.lowCut = settings.data() + 13;
        in.expanderRangeDb = range;
        in.blockLength = 480;
        in.mask = &mask;
    }
};

// The lag (0 .. maxLag) at which y best matches x.
int correlationPeak(const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = 0;
    double bestValue = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < y.size() && i < x.size(); i += 3)
            sum += static_cast<double>(x[i]) * y[i + static_cast<std::size_t>(lag)];
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

TEST(BreathTrial, KeepsTheTakesLengthAndTimingAtEveryDepth)
{
    Trial t(styleFront(), 6.0f, 2, true);
    const int expanderLag = sk::nearestInt(0.0015 * kRate);
    for (float depth : {0.0f, 3.0f, 14.0f}) {
        SCOPED_TRACE(depth);
        const std::vector<float> out = sk::ChainBuilder::renderBreathTrial(t.in, depth);
        EXPECT_EQ(out.size(), t.take.samples.size());
        // The rider's 25 ms look-ahead is taken out again; the expander's 1.5 ms stays,
        // as it does in the builder's own front-end render that the mask was made on.
        EXPECT_EQ(correlationPeak(t.take.samples, out, 1400), expanderLag);
    }
    // A take shorter than the rider's look-ahead keeps its length too.
    std::vector<float> shortTake(1000, 0.1f);
    sk::ChainBuilder::BreathTrialInputs in = t.in;
    in.take = &shortTake;
    EXPECT_EQ(sk::ChainBuilder::renderBreathTrial(in, 6.0f).size(), 1000u);
    EXPECT_EQ(sk::ChainBuilder::breathTrial(in, 6.0f), -99.0f);
    // Missing inputs measure nothing.
    in.settings = nullptr;
    EXPECT_EQ(sk::ChainBuilder::breathTrial(in, 6.0f), -99.0f);
}

TEST(BreathTrial, NeutralFrontMeasuresTheTakeAndFollowsTheDepth)
{
    Trial t(neutralFront(), 0.0f);
    ASSERT_GT(t.measured, -30.0f);
    ASSERT_LT(t.measured, -10.0f);
    const float b0 = sk::ChainBuilder::breathTrial(t.in, 0.0f);
    EXPECT_NEAR(b0, t.measured, 0.05);
    for (float depth : {3.0f, 6.0f, 12.0f})
        EXPECT_NEAR(sk::ChainBuilder::breathTrial(t.in, depth), b0 - depth, 0.5) << depth;
}

TEST(BreathTrial, NeverRisesWithDepthUnderStyleSettings)
{
    Trial t(styleFront(), 6.0f);
    float previous = sk::ChainBuilder::breathTrial(t.in, 0.0f);
    ASSERT_GT(previous, -98.0f);
    for (int step = 1; step <= 8; ++step) {
        const float depth = 1.75f * static_cast<float>(step);
        const float b = sk::ChainBuilder::breathTrial(t.in, depth);
        EXPECT_LE(b, previous + 0.05f) << depth;
        previous = b;
    }
    // The deepest trial has moved the breaths well down.
    EXPECT_LT(previous, sk::ChainBuilder::breathTrial(t.in, 0.0f) - 6.0f);
}

TEST(RunTrimAndLowCut, RampsEachBlockThenFilters)
{
    // A plain ramp: per block, 32-sample steps toward the target by the coefficient,
    // linear inside the step; then a 1-section Butterworth high-pass at 100 Hz.
    const std::size_t n = 700;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) + 0.3);
    std::vector<float> expected = x;
    double g = 1.0;
    for (std::size_t start = 0; start < n; start += 50)
        for (std::size_t piece = start; piece < std::min(n, start + 50); piece += 32) {
            const std::size_t len = std::min<std::size_t>(32, std::min(n, start + 50) - piece);
            const double g0 = g;
            g += (0.5 - g) * 0.25;
            for (std::size_t j = 1; j <= len; ++j)
                expected[piece + j - 1] = static_cast<float>(expected[piece + j - 1] *
                                                             (g0 + static_cast<double>(j) * (g - g0) / len));
        }
    // Second-order Butterworth high-pass by the bilinear transform, written out.
    const double w = std::tan(std::numbers::pi * 100.0 / kRate);
    const double k = 1.0 / (1.0 + std::sqrt(2.0) * w + w * w);
    const double b0 = k, b1 = -2.0 * k, b2 = k, a1 = 2.0 * (w * w - 1.0) * k, a2 = (1.0 - std::sqrt(2.0) * w + w * w) * k;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : expected) {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = static_cast<float>(y);
    }

    sk::GainRamp ramp{1, 0.25f, 1.0f, 0.5f};
    sk::ButterworthFilter cut;
    cut.prepare(kRate, 1, true);
    cut.configure(true, 100.0f, 12.0f, true);
    sk::ChainBuilder::runTrimAndLowCut(x, 50, ramp, cut);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR(x[i], expected[i], 2e-5) << i;
}

} // namespace

} // namespace ORVA_TEST_FILE
