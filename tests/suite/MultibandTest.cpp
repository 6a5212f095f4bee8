// The Multiband: the crossover bank's spacing and limits, an all-pass band sum that
// is flat in magnitude for every band count, a tone compressed in its own band by
// the plain law while tones in other bands keep their level, the range's bend, the
// automatic thresholds' start values and limits, the band-count change that fades out
// and back in, crossovers that glide while on and jump while off, and an on/off ramp
// that stays between the input and the fully-on output.
#include "suite/Multiband.h"

#include "tests/suite/SuiteSignals.h"
#include "tests/suite/RackHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::CrossoverBank;
using sk::suite::Multiband;
using sk::suite::ParamValues;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;

ParamValues bandRows(float bandsChoice)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kMbOn] = 1.0f;
    v[row::kMbBands] = bandsChoice;
    return v;
}

// Manual thresholds at 0 dB, no compression of a quiet signal, unity everything.
ParamValues quietRows(float bandsChoice)
{
    ParamValues v = bandRows(bandsChoice);
    v[row::kMbAuto] = 0.0f;
    for (int b = 0; b < 16; ++b)
        v[static_cast<std::size_t>(row::kMbThr1 + b)] = 0.0f;
    return v;
}

void run(Multiband& m, std::vector<float>& left, std::vector<float>& right, std::size_t from = 0,
         std::size_t to = static_cast<std::size_t>(-1), std::size_t block = 256)
{
    to = std::min(to, left.size());
    for (std::size_t at = from; at < to; at += block) {
        const int n = static_cast<int>(std::min(block, to - at));
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        m.process(b, n);
    }
}

std::unique_ptr<Multiband> prepared()
{
    auto m = std::make_unique<Multiband>();
    m->prepare(kRate, sk::suite::defaultValues());
    return m;
}

TEST(CrossoverBank, CrossoversAreSpacedGeometricallyAndHeldInRange)
{
    struct Case {
        int bands;
        std::vector<double> hz;
    };
    std::vector<double> sixteen;
    for (int i = 0; i < 15; ++i)
        sixteen.push_back(150.0 * std::pow(160.0 / 3.0, i / 14.0));
    const Case cases[] = {{3, {150, 8000}},
                          {4, {150, 1095.4, 8000}},
                          {6, {150, 405.4, 1095.4, 2960.3, 8000}},
                          {8, {150, 291.0, 564.6, 1095.4, 2125.3, 4123.4, 8000}},
                          {16, sixteen},
                          {2, {1095.4}}};
    for (const Case& c : cases) {
        CrossoverBank bank;
        bank.design(c.bands, 150.0f, 8000.0f);
        ASSERT_EQ(bank.bandCount, c.bands);
        for (std::size_t i = 0; i < c.hz.size(); ++i)
            EXPECT_NEAR(bank.crossovers[i], c.hz[i], 0.06) << c.bands << " bands, crossover " << i;
    }

    CrossoverBank slow;
    slow.rate = 8000.0;
    slow.design(3, 60.0f, 2000.0f);
    EXPECT_FLOAT_EQ(slow.crossovers[0], 60.0f) << "60 Hz is below 0.3 x 8 kHz";
    CrossoverBank cd;
    cd.rate = 22050.0;
    cd.design(3, 150.0f, 12000.0f);
    EXPECT_NEAR(cd.crossovers[1], 9261.0f, 0.01f) << "0.42 x 22.05 kHz";
    CrossoverBank narrow;
    narrow.design(3, 20.0f, 30.0f);
    EXPECT_FLOAT_EQ(narrow.crossovers[0], 40.0f);
    EXPECT_FLOAT_EQ(narrow.crossovers[1], 48.0f) << "at least 1.2 x the low crossover";

    // The band-count choice, out-of-range values held to its ends.
    const std::pair<float, int> counts[] = {{-1.0f, 3}, {0.0f, 3}, {1.0f, 4}, {2.0f, 6}, {3.0f, 8}, {4.0f, 16}, {5.0f, 16}};
    for (const auto& [choice, count] : counts) {
        auto m = prepared();
        m->apply(bandRows(choice), true);
        EXPECT_EQ(m->bandCount, count) << choice;
        EXPECT_EQ(m->bank.bandCount, count) << choice;
    }
}

// With gains at 1 and mix 1 the bands sum to an all-pass: the impulse response is flat
// in magnitude within 0.01 dB, yet not the impulse itself.
TEST(MultibandResponse, UnityBandsSumToAFlatAllPass)
{
    for (float choice : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) {
        auto m = prepared();
        m->apply(quietRows(choice), true);
        const std::size_t settle = 2048;
        const std::size_t length = 16384;
        std::vector<float> left(settle + length, 0.0f), right;
        const float amplitude = 1e-3f;
        left[settle] = amplitude;
        right = left;
        run(*m, left, right);
        ASSERT_EQ(m->ramp.current, 1.0f);
        std::vector<double> h(length);
        for (std::size_t i = 0; i < length; ++i)
            h[i] = left[settle + i] / amplitude;
        double worst = 0.0;
        for (int k = 0; k <= 240; ++k) {
            const double hz = 10.0 * std::pow(2200.0, k / 240.0); // 10 Hz .. 22 kHz
            // The DFT at hz by a rotating phasor.
            const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
            std::complex<double> phasor = 1.0;
            std::complex<double> sum = 0.0;
            for (std::size_t i = 0; i < length; ++i) {
                sum += h[i] * phasor;
                phasor *= turn;
            }
            worst = std::max(worst, std::abs(20.0 * std::log10(std::abs(sum))));
        }
        EXPECT_LT(worst, 0.01) << m->bandCount << " bands";
        EXPECT_LT(h[0], 0.9) << "an all-pass, not the input: " << m->bandCount << " bands";
        EXPECT_EQ(right, left);
    }
}

// Three bands (150 Hz and 8 kHz): band 1 at threshold -30, ratio 4, knee 0; the others
// at 0 dB. A tone in band 1 drops by 0.75 (L + 30) dB; tones in bands 0 and 2 stay.
TEST(MultibandCompression, ToneInItsBandFollowsTheLawOthersStay)
{
    struct Case {
        double hz;
        double levelDb;
        double dropDb;
    };
    const Case cases[] = {{1095.0, -10.0, 15.0}, {1095.0, -20.0, 7.5}, {1095.0, -35.0, 0.0},
                          {50.0, -10.0, 0.0},    {12000.0, -10.0, 0.0}};
    for (const Case& c : cases) {
        ParamValues v = quietRows(0.0f);
        v[row::kMbThr1 + 1] = -30.0f;
        v[row::kMbRatio] = 4.0f;
        v[row::kMbKnee] = 0.0f;
        v[row::kMbRange] = 40.0f;
        auto m = prepared();
        m->apply(v, true);
        const std::size_t frames = static_cast<std::size_t>(0.6 * kRate);
        std::vector<float> left(frames);
        const double a = std::pow(10.0, c.levelDb / 20.0);
        for (std::size_t i = 0; i < frames; ++i)
            left[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * c.hz * static_cast<double>(i) / kRate));
        std::vector<float> right = left;
        const std::vector<float> in = left;
        run(*m, left, right);
        const std::size_t from = frames - static_cast<std::size_t>(0.2 * kRate);
        const double drop = 20.0 * std::log10(std::abs(sk::test::toneAmplitude(in, c.hz, kRate, from, frames)) /
                                              std::abs(sk::test::toneAmplitude(left, c.hz, kRate, from, frames)));
        EXPECT_NEAR(drop, c.dropDb, 0.2) << c.hz << " Hz at " << c.levelDb << " dB";
    }
}

// Range r bends the reduction from 0.7 r and approaches r; 39.5 and up: no limit.
TEST(MultibandCompression, RangeBendsFromSeventyPercent)
{
    auto m = prepared();
    ParamValues v = quietRows(1.0f);
    v[row::kMbRatio] = 20.0f; // 100:1 on Clean VCA
    v[row::kMbKnee] = 0.0f;
    v[row::kMbRange] = 12.0f;
    m->apply(v, true);
    const float cases[][2] = {{4.0f, 4.0f}, {8.4f, 8.4f}, {11.4f, 8.4f + 3.6f * (1.0f - std::exp(-3.0f / 3.6f))},
                              {30.0f, 12.0f}, {80.0f, 12.0f}};
    for (const auto& [raw, expected] : cases) {
        const float g = m->gainComputer(raw / 0.99f);
        EXPECT_NEAR(g, expected, 0.02f) << raw;
        EXPECT_LE(g, 12.0f) << raw;
    }
    v[row::kMbRange] = 39.5f;
    m->apply(v, true);
    EXPECT_NEAR(m->gainComputer(50.0f), 49.5f, 1e-3f);

    v[row::kMbRatio] = 20.0f;
    v[row::kMbModel] = 1.0f; // FET 76
    m->apply(v, true);
    EXPECT_FLOAT_EQ(m->slope, 1.0f - 1.0f / 14.0f);
    EXPECT_FLOAT_EQ(m->detectorBoostDb, 3.0f);
    EXPECT_FLOAT_EQ(m->kneeEffective, 3.0f + 8.0f);
}

// Automatic thresholds: before anything is learned, crest - amount - 11 - tilt(centre)
// + trim; once learned, the band's 90th-percentile level + trim + crest - amount; always
// within -80..6 dB.
TEST(MultibandThresholds, AutomaticThresholdsStartFromTheTiltAndStayInRange)
{
    auto m = prepared();
    ParamValues v = bandRows(0.0f); // 3 bands: centres 93.75, 1095.4, 12800 Hz
    m->apply(v, true);
    const double tiltTop = 6.0 * std::log2(12800.0 / 3000.0) + 4.0;
    EXPECT_NEAR(m->thresholds[0], 3.5 - 6.0 - 11.0 - 6.0, 1e-4);
    EXPECT_NEAR(m->thresholds[1], 3.5 - 6.0 - 11.0 - 4.0, 1e-4);
    EXPECT_NEAR(m->thresholds[2], 3.5 - 6.0 - 11.0 - tiltTop, 1e-3);
    EXPECT_NEAR(m->thresholds[9], m->thresholds[2], 1e-6) << "unused bands take the top band's centre";

    for (float amount : {0.0f, 24.0f})
        for (float trim : {-12.0f, 12.0f})
            for (float learnedLevel : {-200.0f, -150.0f, -20.0f, 30.0f}) {
                v[row::kMbAmount] = amount;
                for (int b = 0; b < 16; ++b)
                    v[static_cast<std::size_t>(row::kMbTrim1 + b)] = trim;
                m->learnedLevels.fill(learnedLevel);
                m->learned = learnedLevel > -200.0f;
                m->apply(v, true);
                for (float t : m->thresholds) {
                    EXPECT_LE(t, 6.0f);
                    EXPECT_GE(t, -80.0f);
                }
                if (learnedLevel == -20.0f) {
                    EXPECT_NEAR(m->thresholds[0], std::clamp(-20.0f + trim + 3.5f - amount, -80.0f, 6.0f), 1e-4);
                }
            }

    // A steady tone in band 1 teaches its level (the detector's dB of the band power).
    auto fresh = prepared();
    fresh->apply(bandRows(0.0f), false);
    const std::size_t frames = static_cast<std::size_t>(3.5 * kRate);
    std::vector<float> left(frames);
    for (std::size_t i = 0; i < frames; ++i)
        left[i] = static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * 1095.0 * static_cast<double>(i) / kRate));
    std::vector<float> right = left;
    run(*fresh, left, right);
    ASSERT_TRUE(fresh->learned);
    EXPECT_NEAR(fresh->learnedLevels[1], -20.0f, 1.0f);
    EXPECT_NEAR(fresh->thresholds[1], fresh->learnedLevels[1] + 3.5f - 6.0f, 1e-4f);
    const float band1 = fresh->learnedLevels[1];
    fresh->prepare(44100.0, sk::suite::defaultValues());
    EXPECT_TRUE(fresh->learned) << "survives prepare";
    EXPECT_EQ(fresh->learnedLevels[1], band1);
}

// A band-count change taken up while on: the module fades to its input over 10 ms,
// re-splits (at that sample the output is the input), and fades back over 10 ms.
TEST(MultibandBands, CountChangeFadesOutAndBackIn)
{
    auto m = prepared();
    m->apply(bandRows(1.0f), true);
    std::vector<float> left, right;
    sk::test::voiceSignal(left, right, 9600, kRate, -6.0f, 4);
    const std::vector<float> inL = left;
    run(*m, left, right, 0, 4800);
    ASSERT_EQ(m->ramp.current, 1.0f);
    m->pendingValues = bandRows(4.0f);
    m->pending = true;
    int switchedAt = -1;
    int fullAgainAt = -1;
    for (std::size_t i = 4800; i < 9600; ++i) {
        run(*m, left, right, i, i + 1);
        const int k = static_cast<int>(i - 4800);
        if (switchedAt < 0 && m->bandCount == 16) {
            switchedAt = k;
            EXPECT_EQ(left[i], inL[i]) << "at the re-split the output is the input";
        }
        if (switchedAt >= 0 && fullAgainAt < 0 && m->fade >= 1.0f)
            fullAgainAt = k;
    }
    EXPECT_NEAR(switchedAt, 479, 2) << "10 ms to fade out";
    EXPECT_NEAR(fullAgainAt - switchedAt, 480, 2) << "10 ms to fade back";
    EXPECT_FALSE(m->pending);
}

// While on the bank glides toward a new crossover in 16-sample steps (5 % of the octaves
// left plus 0.002 octave); while off it jumps.
TEST(MultibandBands, CrossoverGlidesWhileOnAndJumpsWhileOff)
{
    auto m = prepared();
    ParamValues v = bandRows(1.0f);
    m->apply(v, true);
    std::vector<float> left(4800, 0.01f), right = left;
    run(*m, left, right, 0, 2400);
    v[row::kMbLow] = 300.0f;
    m->apply(v, true);
    EXPECT_EQ(m->bankLow, 150.0f) << "not yet";
    run(*m, left, right, 2400, 2400 + 16, 16);
    EXPECT_NEAR(m->bankLow, 150.0 * std::exp2(0.052), 0.01);
    EXPECT_NEAR(m->bank.crossovers[0], m->bankLow, 0.01f);
    run(*m, left, right, 2416, 4800, 16);
    EXPECT_EQ(m->bankLow, 300.0f) << "arrived";

    auto off = prepared();
    v[row::kMbLow] = 150.0f;
    off->apply(v, false);
    v[row::kMbLow] = 250.0f;
    off->apply(v, false);
    EXPECT_EQ(off->bankLow, 250.0f);
    EXPECT_FLOAT_EQ(off->bank.crossovers[0], 250.0f);
}

// Switching on and off, every output sample lies between the input and what the fully
// on module gives for it: the ramp never jumps to the bank's all-pass sum.
TEST(MultibandRamp, RampStaysBetweenInputAndFullyOnOutput)
{
    std::vector<float> inL, inR;
    sk::test::voiceSignal(inL, inR, 256 * 12, kRate, 0.0f, 6);
    ParamValues v = bandRows(2.0f);
    v[row::kMbAmount] = 18.0f;
    v[row::kMbMakeup] = 4.0f;
    auto m = prepared();
    m->apply(v, false);
    for (bool switchOn : {true, false}) {
        if (switchOn) {
            m->apply(v, true);
        } else {
            m->ramp.current = 1.0f;
            m->apply(v, false);
        }
        auto full = std::make_unique<Multiband>(*m);
        full->ramp.current = full->ramp.target = 1.0f;
        std::vector<float> l = inL, r = inR, fl = inL, fr = inR;
        run(*m, l, r, 0, 256 * 4);
        run(*full, fl, fr, 0, 256 * 4);
        int between = 0;
        for (std::size_t i = 0; i < 256 * 4; ++i) {
            const float lo = std::min(inL[i], fl[i]) - 1e-6f;
            const float hi = std::max(inL[i], fl[i]) + 1e-6f;
            ASSERT_GE(l[i], lo) << (switchOn ? "on " : "off ") << i;
            ASSERT_LE(l[i], hi) << (switchOn ? "on " : "off ") << i;
            between += std::fabs(fl[i] - inL[i]) > 1e-3f ? 1 : 0;
        }
        EXPECT_GT(between, 200) << "the module does change the signal";
        // The ramp starts where the module stood: at the input when switched on, at the
        // full output when switched off.
        const float start = switchOn ? inL[0] : fl[0];
        EXPECT_NEAR(l[0], start, std::fabs(fl[0] - inL[0]) * 0.01f + 1e-7f) << (switchOn ? "on" : "off");
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
