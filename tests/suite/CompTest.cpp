// The Comp: its character table, the static curve of a steady tone against the plain
// compressor law worked by hand, the FET all-buttons mode, the range's soft limit, a
// dry signal that mix 0 passes bit for bit, the presence bell's bypass, and the
// automatic make-up: learned while off, silent until a second of history, and with
// the calibration holding the loudness of a compressed take (libebur128 as judge); the
// colour's harmonics within full scale, and no multiplication of a hot signal.
#include "suite/Comp.h"

#include "tests/suite/RackHost.h"
#include "tests/suite/SuiteSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Comp;
using sk::suite::ParamValues;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;

struct Rows {
    float model = 0.0f;
    float threshold = -20.0f;
    float ratio = 4.0f;
    float knee = 0.0f;
    float detector = 2.0f; // RMS
    float autoMakeup = 0.0f;
    float makeup = 0.0f;
    float color = 0.0f;
    float mix = 100.0f;
    float range = 40.0f;
    float presence = 0.0f;
};

ParamValues compRows(const Rows& r)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kCompOn] = 1.0f;
    v[row::kCompModel] = r.model;
    v[row::kCompThr] = r.threshold;
    v[row::kCompRatio] = r.ratio;
    v[row::kCompKnee] = r.knee;
    v[row::kCompDet] = r.detector;
    v[row::kCompAutomk] = r.autoMakeup;
    v[row::kCompMakeup] = r.makeup;
    v[row::kCompColor] = r.color;
    v[row::kCompMix] = r.mix;
    v[row::kCompRange] = r.range;
    v[row::kCompScemph] = r.presence;
    return v;
}

void run(Comp& c, std::vector<float>& left, std::vector<float>& right, std::size_t from = 0,
         std::size_t to = static_cast<std::size_t>(-1))
{
    to = std::min(to, left.size());
    for (std::size_t at = from; at < to; at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, to - at));
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        c.process(b, n);
    }
}

std::vector<float> sine(double hz, double amplitude, std::size_t frames)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    return x;
}

double dbOf(double amplitude) { return 20.0 * std::log10(amplitude); }

// The output level (dB of the sine's peak) of a steady 1 kHz tone at `levelDb` after
// the compressor has settled.
double settledOutputDb(const ParamValues& v, double levelDb)
{
    Comp c;
    c.prepare(kRate, sk::suite::defaultValues());
    c.apply(v, true);
    const std::size_t frames = static_cast<std::size_t>(0.8 * kRate);
    std::vector<float> left = sine(1000.0, std::pow(10.0, levelDb / 20.0), frames), right = left;
    run(c, left, right);
    return dbOf(std::abs(sk::test::toneAmplitude(left, 1000.0, kRate, frames - 19200, frames)));
}

// The table as printed for the characters, typed again here: every cell must match.
TEST(CompModels, TableMatchesTheCharactersCellByCell)
{
    const double table[8][12] = {
        {0, 5, 0, 0, 0.7, 250, 6, 500, 0, -0.16, 3.5, 0.02},
        {0, 5, 3, 0.3, 0.5, 120, 5, 400, 0.06, -0.7, 3.5, 0.02},
        {1, 8, 10, 0.5, 0.3, 200, 1, 2500, 0.28, -0.12, 0, 1.0},
        {1, 8, 6, 0.25, 0.5, 250, 6, 800, 0.2, -0.1, 0, 0.5},
        {1, 12, 0, 0, 0.6, 200, 5, 400, 0.04, -0.3, -0.5, 0.1},
        {0, 5, 4, 0, 0.8, 300, 8, 1200, 0, -0.2, 3.5, 0.05},
        {1, 10, 0, 0.4, 0.4, 400, 6, 1500, 0.36, -0.16, 0, 0.2},
        {0, 5, 0, 0.15, 0.6, 150, 5, 400, 0.2, -0.44, 3.5, 0.03},
    };
    ASSERT_EQ(sk::suite::kCompModels.size(), 8u);
    for (std::size_t m = 0; m < 8; ++m) {
        const sk::suite::CompModel& r = sk::suite::kCompModels[m];
        const float cells[12] = {static_cast<float>(r.rms), r.rmsMs, r.kneeAddDb, r.autoReleaseBase,
                                 r.autoReleaseSlope, r.slowAttackMs, r.slowReleaseFactor, r.slowReleaseMinMs,
                                 r.colorEven, r.colorOdd, r.crestDb, r.minAttackMs};
        for (std::size_t k = 0; k < 12; ++k)
            EXPECT_EQ(cells[k], static_cast<float>(table[m][k])) << "model " << m << " column " << k;
    }
}

// A steady tone above the threshold comes out at L - (L - T)(1 - 1/R); ratio 20 means
// 100:1; under the threshold the tone keeps its level.
TEST(CompStaticCurve, SteadyToneFollowsTheCompressorLaw)
{
    struct Case {
        float ratio;
        double levelDb;
        double effectiveRatio;
    };
    const Case cases[] = {{2.0f, -10.0, 2.0}, {4.0f, -10.0, 4.0}, {4.0f, -20.0, 4.0},
                          {20.0f, -10.0, 100.0}, {20.0f, -3.0, 100.0}, {4.0f, -40.0, 4.0}};
    for (const Case& c : cases) {
        Rows r;
        r.threshold = -30.0f;
        r.ratio = c.ratio;
        const double over = std::max(0.0, c.levelDb + 30.0);
        const double expected = c.levelDb - over * (1.0 - 1.0 / c.effectiveRatio);
        EXPECT_NEAR(settledOutputDb(compRows(r), c.levelDb), expected, 0.1)
            << "ratio " << c.ratio << " level " << c.levelDb;
    }
}

// FET 76 at ratio 20: 14:1, 3 dB more detector level, 8 dB more knee, 1.6 times the
// colour. Every other character takes ratio 20 as 100:1.
TEST(CompStaticCurve, FetAllButtonsIsFourteenToOneWithBoostAndWiderKnee)
{
    Rows r;
    r.model = 1.0f;
    r.threshold = -30.0f;
    r.ratio = 20.0f;
    r.color = 50.0f;
    Comp c;
    c.prepare(kRate, sk::suite::defaultValues());
    c.apply(compRows(r), true);
    EXPECT_FLOAT_EQ(c.slope, 1.0f - 1.0f / 14.0f);
    EXPECT_FLOAT_EQ(c.detectorBoostDb, 3.0f);
    EXPECT_FLOAT_EQ(c.kneeDb, 3.0f + 8.0f); // the model's 3 dB and the mode's 8 dB
    EXPECT_FLOAT_EQ(c.colorTarget, 0.8f);

    // With the boost a -10 dB tone sits 23 dB over; knee 11 is passed by far.
    r.color = 0.0f;
    EXPECT_NEAR(settledOutputDb(compRows(r), -10.0), -10.0 - 23.0 * (13.0 / 14.0), 0.1);

    for (int model : {0, 2, 3, 4, 5, 6, 7}) {
        r.model = static_cast<float>(model);
        c.apply(compRows(r), true);
        EXPECT_FLOAT_EQ(c.slope, 0.99f) << model;
        EXPECT_EQ(c.detectorBoostDb, 0.0f) << model;
    }
    r.model = 1.0f;
    r.ratio = 19.9f;
    c.apply(compRows(r), true);
    EXPECT_FLOAT_EQ(c.slope, 1.0f - 1.0f / 19.9f) << "under 19.95 the ratio stands as set";
    EXPECT_FLOAT_EQ(c.kneeDb, 3.0f);
}

// Range r: the reduction is the plain law up to 0.7 r and then approaches r along
// w + 0.3 r (1 - e^-((g - w) / 0.3 r)); from 39.5 on there is no limit.
TEST(CompRange, ApproachesTheRangeFromSeventyPercentAndNeverPassesIt)
{
    Comp c;
    c.prepare(kRate, sk::suite::defaultValues());
    Rows r;
    r.ratio = 20.0f;
    for (float range : {10.0f, 3.0f, 39.4f}) {
        r.range = range;
        c.apply(compRows(r), true);
        float last = 0.0f;
        for (float raw = 0.0f; raw <= 120.0f; raw += 0.25f) {
            const float g = c.gainComputer(raw / 0.99f);
            const float w = 0.7f * range;
            const float expected = raw <= w ? raw : w + 0.3f * range * (1.0f - std::exp(-(raw - w) / (0.3f * range)));
            ASSERT_NEAR(g, expected, 2e-3f * range) << range << " raw " << raw;
            ASSERT_LE(g, range) << range << " raw " << raw;
            ASSERT_GE(g, last) << "monotonic";
            last = g;
        }
    }
    for (float range : {39.5f, 40.0f}) {
        r.range = range;
        c.apply(compRows(r), true);
        EXPECT_NEAR(c.gainComputer(60.0f), 60.0f * 0.99f, 1e-3f) << range;
    }

    // Through the audio path: a full-scale tone 60 dB over at 100:1 with range 10
    // comes out no more than 10 dB down.
    r.range = 10.0f;
    r.threshold = -60.0f;
    const double out = settledOutputDb(compRows(r), -0.5);
    EXPECT_GE(out, -0.5 - 10.0 - 0.02);
    EXPECT_LE(out, -0.5 - 9.5);
}

// Mix 0 hands the dry signal through untouched, through the ramp and fully on, however
// hard the wet path compresses, colours and makes up.
TEST(CompMix, MixZeroIsTheDrySignalBitForBit)
{
    std::vector<float> inL, inR;
    sk::test::voiceSignal(inL, inR, 256 * 30, kRate, 0.0f, 5);
    std::vector<float> left = inL, right = inR;
    Rows r;
    r.threshold = -50.0f;
    r.ratio = 20.0f;
    r.color = 100.0f;
    r.makeup = 12.0f;
    r.autoMakeup = 1.0f;
    r.mix = 0.0f;
    Comp c;
    c.prepare(kRate, sk::suite::defaultValues());
    c.apply(compRows(r), true);
    run(c, left, right);
    EXPECT_GT(c.peakReduction, 20.0f) << "the wet path works";
    EXPECT_EQ(left, inL);
    EXPECT_EQ(right, inR);
}

// Key presence of 0.05 dB or less leaves the bell out: the output equals that of no
// presence bit for bit; just above it the key changes.
TEST(CompKey, PresenceAtOrBelowFiveHundredthsBypassesTheBell)
{
    std::vector<float> inL, inR;
    sk::test::voiceSignal(inL, inR, 256 * 40, kRate, -3.0f, 9);
    auto render = [&](float presence) {
        Rows r;
        r.threshold = -35.0f;
        r.presence = presence;
        Comp c;
        c.prepare(kRate, sk::suite::defaultValues());
        c.apply(compRows(r), true);
        std::vector<float> left = inL, right = inR;
        run(c, left, right);
        return left;
    };
    const std::vector<float> plain = render(0.0f);
    EXPECT_EQ(render(0.05f), plain);
    EXPECT_EQ(render(0.03f), plain);
    EXPECT_NE(render(0.06f), plain);
}

double integratedLoudness(const std::vector<float>& left, const std::vector<float>& right, std::size_t from)
{
    ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_I);
    std::vector<float> interleaved;
    for (std::size_t i = from; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    ebur128_add_frames_float(meter, interleaved.data(), interleaved.size() / 2);
    double lufs = 0.0;
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    return lufs;
}

// 20 s of pink noise at -12 dBFS through threshold -30, ratio 4: over the last 5 s the
// automatic make-up gives back the loudness that the compression took.
TEST(CompMakeup, CalibratedMakeupKeepsTheLoudness)
{
    const std::size_t frames = static_cast<std::size_t>(20.0 * kRate);
    const double rms = std::pow(10.0, -12.0 / 20.0);
    std::vector<float> inL = sk::test::pinkNoise(frames, rms, 11), inR = sk::test::pinkNoise(frames, rms, 12);
    std::vector<float> left = inL, right = inR;
    Rows r;
    r.threshold = -30.0f;
    r.ratio = 4.0f;
    r.knee = 6.0f;
    r.detector = 0.0f;
    r.autoMakeup = 1.0f;
    r.color = 30.0f;
    Comp c;
    c.prepare(kRate, sk::suite::defaultValues());
    c.apply(compRows(r), true);
    run(c, left, right);
    const std::size_t last5 = frames - static_cast<std::size_t>(5.0 * kRate);
    const double in = integratedLoudness(inL, inR, last5);
    const double out = integratedLoudness(left, right, last5);
    EXPECT_NEAR(out, in, 1.0);
    EXPECT_GT(c.autoMakeupDb, 6.0f) << "the compression is deep";
    EXPECT_GT(c.makeupFactor, 0.0f) << "calibrated";
}

// The side chain learns while the module is off; under one second of gated history
// the make-up is 0; switching on starts from the estimate instead of gliding up.
TEST(CompMakeup, LearnsWhileOffAndStartsFromTheEstimate)
{
    const std::size_t frames = static_cast<std::size_t>(3.0 * kRate);
    const double rms = std::pow(10.0, -12.0 / 20.0);
    std::vector<float> left = sk::test::pinkNoise(frames, rms, 21), right = sk::test::pinkNoise(frames, rms, 22);
    const std::vector<float> inL = left, inR = right;
    Rows r;
    r.threshold = -30.0f;
    r.autoMakeup = 1.0f;
    const ParamValues v = compRows(r);
    Comp c;
    c.prepare(kRate, sk::suite::defaultValues());
    c.apply(v, false);
    const std::size_t underOne = static_cast<std::size_t>(0.9 * kRate);
    run(c, left, right, 0, underOne);
    EXPECT_EQ(c.autoMakeupDb, 0.0f);
    EXPECT_EQ(c.predictedReductionDb, 0.0f);
    run(c, left, right, underOne, frames);
    EXPECT_EQ(left, inL) << "off: audio untouched";
    EXPECT_GT(c.histogram.total, 1.0f);
    EXPECT_GT(c.autoMakeupDb, 3.0f) << "learned while off";

    // A new rate forgets nothing that was learned.
    const float total = c.histogram.total;
    c.estimateAutoMakeup();
    const float learnedMakeup = c.autoMakeupDb;
    c.prepare(44100.0, sk::suite::defaultValues());
    EXPECT_EQ(c.histogram.total, total);
    c.apply(v, false);
    EXPECT_EQ(c.autoMakeupDb, learnedMakeup);

    c.apply(v, true);
    EXPECT_EQ(c.makeupSmoothedDb, c.makeupTargetDb);
    EXPECT_FLOAT_EQ(c.makeupTargetDb, c.autoMakeupDb);

    // The histogram stands relative to the Mic's shift: 6 dB more at the key, all of it
    // far above threshold and knee, predicts 6 (1 - 1/4) dB more reduction.
    Comp steady;
    steady.prepare(kRate, sk::suite::defaultValues());
    Rows hard;
    hard.threshold = -20.0f;
    hard.autoMakeup = 1.0f;
    steady.apply(compRows(hard), false);
    std::vector<float> toneL = sine(1000.0, 0.5, frames), toneR = toneL;
    run(steady, toneL, toneR);
    const float before = steady.predictedReductionDb;
    steady.levelOffset = 6.0f;
    steady.estimateAutoMakeup();
    EXPECT_NEAR(steady.predictedReductionDb - before, 4.5f, 0.01f);
}

// Colour at 100 % on a ratio of 1 (no reduction, no make-up), a 200 Hz tone well below
// the colour's 4 kHz low-pass: within full scale the polynomial (even l^2 + odd l^3)
// adds even A^2 / 2 at 400 Hz and |odd| A^3 / 4 at 600 Hz, worked by hand from each
// character's row. Above full scale, as make-up on a loud Mic makes it, the cubic term
// must not outgrow the tone: the output stays within the tone plus the harmonics'
// full-scale swing.
TEST(CompColor, AddsItsHarmonicsWithinFullScaleAndNeverMultipliesAHotSignal)
{
    struct Character {
        float model;
        double even, odd;
    };
    const Character characters[] = {{0.0f, 0.0, -0.16}, {1.0f, 0.06, -0.7}, {2.0f, 0.28, -0.12}};
    const std::size_t frames = static_cast<std::size_t>(0.4 * kRate);
    for (const Character& ch : characters) {
        for (double amplitude : {0.25, 0.5, 0.9, 2.0, 4.0, 16.0}) {
            Rows r;
            r.model = ch.model;
            r.threshold = 0.0f;
            r.ratio = 1.0f;
            r.color = 100.0f;
            Comp c;
            c.prepare(kRate, sk::suite::defaultValues());
            c.apply(compRows(r), true);
            std::vector<float> left = sine(200.0, amplitude, frames), right = left;
            run(c, left, right);
            const std::size_t from = static_cast<std::size_t>(0.1 * kRate);
            const double a = amplitude;
            if (a < 1.0) {
                const double h2 = std::abs(sk::test::toneAmplitude(left, 400.0, kRate, from, frames));
                const double h3 = std::abs(sk::test::toneAmplitude(left, 600.0, kRate, from, frames));
                EXPECT_NEAR(h2, ch.even * a * a / 2.0, 0.02 * ch.even * a * a / 2.0 + 1e-6) << ch.model << " " << a;
                EXPECT_NEAR(h3, -ch.odd * a * a * a / 4.0, -0.02 * ch.odd * a * a * a / 4.0) << ch.model << " " << a;
            }
            float peak = 0.0f;
            for (std::size_t i = from; i < frames; ++i)
                peak = std::max(peak, std::fabs(left[i]));
            EXPECT_LE(peak, a + 2.0 * (ch.even - ch.odd) + 0.01) << ch.model << " tone at " << a;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
