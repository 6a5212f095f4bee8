/*
 * Tests of the preset builder functions, each checked against figures worked by hand or against a
 * plain form written in the test: applyPresetTone on an edited vocal row, solveBankThreshold
 * against rampSum, applyPresetBanks on FX rows over a shared base chain, buildPresetChain for
 * style 4, presetVoiceModel per category, and applyPresets across spreads of table rows.
 * neutralVocal and fxRow give rows that a case edits before applying, and learnedBase builds the
 * base chain once for every test that reads it.
 */
#include "dsp/ChainModel.h"
#include "builder/PresetChains.h"
#include "engine/params/PresetTables.h"
#include "engine/records/VocalStyle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ChainSettings;
using sk::FxPreset;
using sk::VocalPreset;

// A vocal row that changes nothing but what a case sets.
VocalPreset neutralVocal()
{
    // Every value the brace initialiser leaves is untouched; only the two factors are set to 1, so
    // that scaling by them leaves the base as it is.
    VocalPreset row{"Test - Neutral", "", 0, {}};
    row.values[VocalPreset::kLowCutFactor] = 1.0f;
    row.values[VocalPreset::kDynamicsFactor] = 1.0f;
    return row;
}

// Preset numbers are one-based: number 1 reads kFxPresets[0], so callers pass 1 or more.
std::vector<float> fxRow(int number)
{
    // The kValueCount floats are copied into a vector, so a case can edit its row without touching
    // the shared table.
    return std::vector<float>(sk::kFxPresets[static_cast<std::size_t>(number - 1)].values,
                              sk::kFxPresets[static_cast<std::size_t>(number - 1)].values + FxPreset::kValueCount);
}

// A learned-looking base: the style-0 preset chain with the preset flag cleared.
const ChainSettings& learnedBase()
{
    // A static local initialised by a lambda runs only on the first call; every later call returns
    // the same object, so the tests share one build.
    static const ChainSettings base = [] {
        ChainSettings s;
        // Style 0, category 0; the style-four test shows the third argument landing in slot 149.
        sk::buildPresetChain(s, 0, 0, 90.0);
        // buildPresetChain sets slot 1 to 1 (the style-four test expects it), and clearing it is
        // what makes this base look learned.
        s[1] = 0.0f;
        return s;
    }();
    return base;
}

TEST(PresetTone, LowCutMudAndBandSwitches)
{
    struct Case {
        const char* what;
        float lowCutHz, factor, bodyStep, mudStep, mudGain;
        float expectLowCut, expectMud;
        bool expectMudOn;
    };
    // Worked clamps: factor 3 on 250 Hz gives 750, held at 600; 0.1 on 250 Hz gives 25, held at
    // 30; 1.5 on 100 Hz gives 150, inside the range. A body step of +2 pulls a flat mud to -0.8,
    // keeps a deeper -2, and yields to the row's own -0.5 mud step.
    const Case cases[] = {
        {"factor 3 on 250 Hz is held at 600", 250.0f, 3.0f, 0.0f, 0.0f, 0.0f, 600.0f, 0.0f, false},
        {"factor 0.1 on 250 Hz is held at 30", 250.0f, 0.1f, 0.0f, 0.0f, 0.0f, 30.0f, 0.0f, false},
        {"factor 1.5 on 100 Hz", 100.0f, 1.5f, 0.0f, 0.0f, 0.0f, 150.0f, 0.0f, false},
        {"body +2 pulls a flat mud to -0.8", 100.0f, 1.0f, 2.0f, 0.0f, 0.0f, 100.0f, -0.8f, true},
        {"body +2 leaves a deeper mud alone", 100.0f, 1.0f, 2.0f, 0.0f, -2.0f, 100.0f, -2.0f, true},
        {"body +2 with a mud step of its own", 100.0f, 1.0f, 2.0f, -0.5f, 0.0f, 100.0f, -0.5f, true},
        {"body +1 does not touch the mud", 100.0f, 1.0f, 1.0f, 0.0f, 0.0f, 100.0f, 0.0f, false},
        {"a mud step of +0.04 stays off", 100.0f, 1.0f, 0.0f, 0.04f, 0.0f, 100.0f, 0.04f, false},
    };
    for (const Case& c : cases) {
        ChainSettings base;
        base[15] = c.lowCutHz;
        // Slot 13 starts at 0 and every case expects 1 afterwards, so applying the tone always
        // turns it on.
        base[13] = 0.0f;
        base[40] = c.mudGain;
        // The mud switch starts on only when the base has a mud gain, so the other cases show
        // whether the tone itself turns it on.
        base[37] = c.mudGain != 0.0f ? 1.0f : 0.0f;
        VocalPreset row = neutralVocal();
        row.values[VocalPreset::kLowCutFactor] = c.factor;
        row.values[VocalPreset::kBodyGain] = c.bodyStep;
        row.values[VocalPreset::kMudGain] = c.mudStep;
        // out starts as a copy of base while base is passed separately, so values are read from
        // base and written to out.
        ChainSettings out = base;
        sk::applyPresetTone(out, base, row);
        EXPECT_FLOAT_EQ(out[15], c.expectLowCut) << c.what;
        EXPECT_EQ(out[13], 1.0f) << c.what;
        EXPECT_FLOAT_EQ(out[40], c.expectMud) << c.what;
        EXPECT_EQ(out[37] > 0.5f, c.expectMudOn) << c.what;
    }
}

TEST(PresetTone, GainsClampFrequenciesDynamicsAndHighCut)
{
    ChainSettings base;
    base[21 + 3] = 10.0f; // Low already up
    base[21] = 1.0f;
    base[53 + 6] = 4.0f; // Presence dynamic amount
    base[29 + 6] = 0.5f; // Body dynamic amount (not scaled)
    VocalPreset row = neutralVocal();
    row.values[VocalPreset::kLowGain] = 5.0f;
    row.values[VocalPreset::kAirGain] = 2.0f;
    row.values[VocalPreset::kPresenceHz] = 4200.0f;
    row.values[VocalPreset::kAirHz] = 0.0f;
    row.values[VocalPreset::kLowCutSlope] = 18.0f;
    row.values[VocalPreset::kHighCutHz] = 16000.0f;
    row.values[VocalPreset::kHighCutSlope] = 0.0f;
    row.values[VocalPreset::kDynamicsFactor] = 3.0f;
    ChainSettings out;
    // The assignment yields out itself, so out is first copied from base and then written by the
    // call.
    sk::applyPresetTone(out = base, base, row);
    EXPECT_FLOAT_EQ(out[24], 12.0f) << "10 + 5 held at 12";
    EXPECT_FLOAT_EQ(out[64], 2.0f);
    EXPECT_EQ(out[61], 1.0f);
    EXPECT_FLOAT_EQ(out[55], 4200.0f);
    EXPECT_FLOAT_EQ(out[63], base[63]) << "Air frequency 0 keeps the base's";
    EXPECT_FLOAT_EQ(out[18], 18.0f);
    EXPECT_FLOAT_EQ(out[59], 9.0f) << "4 x 3 held at 9";
    EXPECT_EQ(out[53], 1.0f) << "a dynamic Presence is on at gain 0";
    EXPECT_FLOAT_EQ(out[35], 0.5f) << "Body's dynamic amount is not scaled";
    EXPECT_EQ(out[69], 1.0f);
    EXPECT_FLOAT_EQ(out[71], 16000.0f);
    EXPECT_FLOAT_EQ(out[74], 24.0f) << "High Cut slope 0 means 24";
}

// Independent plain form of the bank solver's objective.
double rampSum(const float w[24], double start, double o, double depth, bool sibilance)
{
    double sum = 0.0;
    for (int j = 0; j < 24; ++j) {
        if (w[j] <= 0.0f)
            continue;
        // t places band j against the threshold: start -5, o -5 and j 11 give t -0.5.
        const double t = start - o + j - 11.5;
        double r = 0.0;
        // Both curves join smoothly where they meet: sibilance 0.1 x (2 + 2)^2 = 1.6 = 0.8 x 2,
        // otherwise 0.0625 x (3 + 3)^2 = 2.25 = 0.75 x 3, with matching slopes of 0.8 and 0.75.
        if (sibilance)
            r = t <= -2 ? 0.0 : t < 2 ? 0.1 * (t + 2) * (t + 2) : 0.8 * t;
        else
            r = t <= -3 ? 0.0 : t < 3 ? 0.0625 * (t + 3) * (t + 3) : 0.75 * t;
        // Each band's share is capped at depth; bands with weight 0 or less were skipped above.
        sum += w[j] * std::min(depth, r);
    }
    return sum;
}

TEST(BankThresholdSolver, MeetsTheTargetFallsWithItAndKeepsTheStartWhenIdle)
{
    float weights[24];
    sk::gaussianBandWeights(weights, -0.9f, 3.5f);
    for (int ramp : {0, 1}) {
        float previous = 1e9f;
        for (float target : {0.3f, 1.0f, 2.0f, 3.5f}) {
            const float depth = 6.0f;
            // ramp 1 selects the same curve as rampSum's sibilance flag.
            const float o = sk::solveBankThreshold(weights, -5.0f, depth, target, ramp);
            EXPECT_NEAR(rampSum(weights, -5.0, o, depth, ramp == 1), target, 1e-3) << ramp << " " << target;
            // A lower o raises every t and so the sum, which is why the thresholds must fall as
            // the targets rise.
            EXPECT_LT(o, previous) << "a higher target asks for a lower threshold";
            previous = o;
        }
    }
    // With each band capped at 0.01 the solver is expected to hand back the start unchanged.
    EXPECT_EQ(sk::solveBankThreshold(weights, -7.0f, 0.01f, 0.5f, 0), -7.0f);
    float light[24] = {};
    light[10] = 0.3f;
    light[12] = 0.19f;
    // Although 0.49 x 6 = 2.94 could exceed the target of 1.0, the start is expected back, so this
    // idle case turns on the weights' total, not on whether the target can be reached.
    EXPECT_EQ(sk::solveBankThreshold(light, -7.0f, 6.0f, 1.0f, 0), -7.0f) << "weights summing to 0.49";
}

TEST(PresetBanks, KneeEchoReverbAndMakeUpRules)
{
    const ChainSettings& base = learnedBase();
    const sk::VoiceModel model = sk::presetVoiceModel(0);
    // Each call starts from a fresh copy of the base and applies the row at 48 kHz.
    auto apply = [&](const std::vector<float>& fx) {
        ChainSettings out = base;
        sk::applyPresetBanks(out, base, fx.data(), model, 48000.0);
        return out;
    };

    struct Knee {
        float ratio, knee;
    };
    // The pairs bracket two edges: ratios 8 and 12 give knee 3, 5 and 7.9 give 4, and 4 and 4.99
    // give 6; reverb and echo are silenced so that only the compressor matters.
    for (const Knee& k : {Knee{8, 3}, Knee{12, 3}, Knee{5, 4}, Knee{7.9f, 4}, Knee{4, 6}, Knee{4.99f, 6}}) {
        std::vector<float> fx = fxRow(1);
        fx[FxPreset::kComp1Ratio] = k.ratio;
        fx[FxPreset::kReverbLevelDb] = fx[FxPreset::kEchoLevelDb] = -100.0f;
        EXPECT_EQ(apply(fx)[103], k.knee) << k.ratio;
    }

    struct Echo {
        float timing, timeMs, factor, expectTime;
    };
    // Timings 0 and 9 give factor 1 and time 0; timing 1 with 0 ms gives 100 and with 240 ms gives
    // 240; timing 3 gives 0.75 and timing 8 gives 1/3.
    for (const Echo& e : {Echo{0, 300, 1.0f, 0}, Echo{9, 300, 1.0f, 0}, Echo{1, 0, 1.0f, 100}, Echo{1, 240, 1.0f, 240},
                          Echo{3, 300, 0.75f, 0}, Echo{8, 300, 1.0f / 3.0f, 0}}) {
        std::vector<float> fx = fxRow(1);
        fx[FxPreset::kReverbLevelDb] = -100.0f;
        fx[FxPreset::kEchoTiming] = e.timing;
        fx[FxPreset::kEchoTimeMs] = e.timeMs;
        fx[FxPreset::kEchoLevelDb] = -20.0f;
        const ChainSettings out = apply(fx);
        EXPECT_FLOAT_EQ(out[137], e.factor) << e.timing;
        EXPECT_FLOAT_EQ(out[138], e.factor) << e.timing;
        EXPECT_FLOAT_EQ(out[139], e.expectTime) << e.timing;
        // An echo at -20 dB keeps slot 145 live, unlike the -100 it reads when the echo is off.
        EXPECT_GT(out[145], -61.0f);
    }

    // Reverb level -100: the reverb is the base's, its send off; the echo likewise.
    {
        std::vector<float> fx = fxRow(1);
        fx[FxPreset::kReverbLevelDb] = -100.0f;
        // An echo level of -99 is expected to count as off just as -100 does, since slot 145 reads
        // -100.
        fx[FxPreset::kEchoLevelDb] = -99.0f;
        fx[FxPreset::kDucking] = 0.0f;
        const ChainSettings out = apply(fx);
        for (std::size_t i = 129; i <= 134; ++i)
            EXPECT_EQ(out[i], base[i]) << i;
        // Slot 145, the echo's send, is left out of this list; it is checked against -100 below.
        for (std::size_t i : {136u, 137u, 138u, 139u, 140u, 141u, 142u, 143u, 144u, 146u, 151u, 152u, 153u, 154u})
            EXPECT_EQ(out[i], base[i]) << i;
        EXPECT_EQ(out[135], -100.0f);
        EXPECT_EQ(out[145], -100.0f);
    }

    // Target reduction 0: no make-up; with a half mix the mix loss is 0 too, so the
    // level estimate equals the full-mix one.
    {
        std::vector<float> fx = fxRow(1);
        fx[FxPreset::kReverbLevelDb] = fx[FxPreset::kEchoLevelDb] = -100.0f;
        fx[FxPreset::kComp1ReductionDb] = 0.0f;
        fx[FxPreset::kComp1Mix] = 1.0f;
        const ChainSettings full = apply(fx);
        fx[FxPreset::kComp1Mix] = 0.5f;
        const ChainSettings half = apply(fx);
        // With no reduction there is no make-up at either mix, so slot 321 must match.
        EXPECT_EQ(full[106], 0.0f);
        EXPECT_EQ(half[106], 0.0f);
        EXPECT_FLOAT_EQ(half[321], full[321]);
        // With a reduction, a half mix costs level: 10 log10(0.5 + 0.5 x 10^((0.675c - c)/20)).
        fx[FxPreset::kComp1ReductionDb] = 4.0f;
        fx[FxPreset::kComp1Mix] = 1.0f;
        const ChainSettings reducedFull = apply(fx);
        fx[FxPreset::kComp1Mix] = 0.5f;
        const ChainSettings reducedHalf = apply(fx);
        const double c = reducedFull[106];
        ASSERT_GT(c, 0.1);
        // A half mix scales the reduction by 0.675.
        EXPECT_NEAR(reducedHalf[106], 0.675 * c, 1e-4);
        // For c = 4: 0.675c - c = -1.3, 10^(-0.065) = 0.861, 0.5 + 0.4305 = 0.9305, and 10 log10
        // of that is about -0.31 dB.
        const double loss = 10.0 * std::log10(0.5 + 0.5 * std::pow(10.0, (0.675 * c - c) / 20.0));
        EXPECT_NEAR(reducedHalf[321] - reducedFull[321], loss, 1e-4);
    }
}

TEST(PresetChain, StyleFourFemaleByHand)
{
    ChainSettings s;
    // Style 4, category 1, with 120 as the third argument, which reappears in slot 149.
    sk::buildPresetChain(s, 4, 1, 120.0);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[1], 1.0f);
    // 215 is the f0 that presetVoiceModel gives category 1.
    EXPECT_FLOAT_EQ(s[160], 215.0f);
    EXPECT_NEAR(s[23], 0.902 * 215.0, 1e-3) << "Low at 193.9 Hz";
    EXPECT_FLOAT_EQ(s[10], 220.0f) << "234.8 held at 220";
    // These three are 1.5, 2.7 and 6.5 times 215.
    EXPECT_NEAR(s[31], 322.5, 1e-3);
    EXPECT_NEAR(s[39], 580.5, 1e-3);
    EXPECT_NEAR(s[47], 1397.5, 1e-3);
    // 1.75 x 322.5 = 564.4 is less than 580.5, so the maximum takes 580.5.
    EXPECT_NEAR(s[221], 580.5, 1e-3) << "max(1.75 x 322.5, 580.5)";
    EXPECT_FLOAT_EQ(s[117], 7800.0f);
    EXPECT_FLOAT_EQ(s[118], 5200.0f);
    // 11310 and 8482.5 are 1.45 and 1.0875 times 7800, the sibilance figure of category 1.
    EXPECT_FLOAT_EQ(s[229], 11310.0f);
    EXPECT_FLOAT_EQ(s[230], 8482.5f);
    EXPECT_FLOAT_EQ(s[149], 120.0f);
    EXPECT_FLOAT_EQ(s[172], 4.0f);
    EXPECT_FLOAT_EQ(s[128], 3.0f);
    const sk::VocalStyle& S = sk::kVocalStyles[4];
    EXPECT_FLOAT_EQ(s[102], S.stage[32 - 24]);
    // A ratio of 4 gives 1 - 1/4 = 0.75; the max with 1 keeps this from going negative, and the
    // 0.1 floor below keeps the divisor from reaching zero.
    const double s32 = 1.0 - 1.0 / std::max<double>(S.stage[32 - 24], 1.0);
    EXPECT_NEAR(s[101], -6.0 - S.stage[36 - 24] / std::max(s32, 0.1), 1e-4);
    double histogram = 0.0;
    // The forty slots 181 to 220 are expected to sum to 1.
    for (std::size_t i = 181; i <= 220; ++i)
        histogram += s[i];
    EXPECT_NEAR(histogram, 1.0, 0.01);
    EXPECT_EQ(s[321], 0.0f);
    EXPECT_EQ(s[323], 0.0f);
    EXPECT_FLOAT_EQ(s[151], -24.0f + s[152]);
    EXPECT_FLOAT_EQ(s[153], s[154] - 32.0f);
}

TEST(PresetVoiceModel, FundamentalsAndWeights)
{
    struct Case {
        int category;
        float f0, sibilance;
    };
    // Category -1 is expected to fall back to category 0's figures.
    for (const Case& c : {Case{0, 125, 6300}, Case{1, 215, 7800}, Case{2, 160, 6300}, Case{-1, 125, 6300}}) {
        const sk::VoiceModel m = sk::presetVoiceModel(c.category);
        EXPECT_EQ(m[0], 0.0f);
        EXPECT_FLOAT_EQ(m[1], c.f0);
        EXPECT_FLOAT_EQ(m[2], 0.78f * c.f0);
        EXPECT_FLOAT_EQ(m[5], c.sibilance);
        EXPECT_FLOAT_EQ(m[6], 14000.0f);
        for (std::size_t k = 0; k < 52; ++k) {
            // Bins run at sixth-octave steps from 50 Hz: k 6 is 100 Hz and k 51 about 18100 Hz, so
            // the top bins lie above 14000 and read 0; for f0 215 the edge is 172 Hz, so bin 11 at
            // 178 Hz is the first that reads 1.
            const double f = 50.0 * std::pow(2.0, k / 6.0);
            EXPECT_EQ(m[60 + k], (f >= 0.8 * c.f0 && f <= 14000.0) ? 1.0f : 0.0f) << k;
        }
        // 50 Hz lies below every f0: the curve's flat low end minus the 12 dB/octave fall.
        EXPECT_NEAR(m[8], sk::kVocalStyles[0].toneCurve[0] - 12.0 * std::log2(c.f0 / 50.0), 1e-3);
    }
}

TEST(PresetPairs, EveryRowGivesAValidFiniteRecord)
{
    // Rows paired with "none" and a few others. A pair measures its space levels, so a
    // spread of rows stands for the rest; the next test takes every row without them.
    ChainSettings learned = learnedBase();
    const sk::VoiceModel model = sk::presetVoiceModel(0);
    auto check = [&](int vocal, int fx) {
        ChainSettings out;
        // A row number of 0 passes no row at all; otherwise row n reads table index n - 1.
        sk::applyPresets(out, learned, vocal ? &sk::kVocalPresets[static_cast<std::size_t>(vocal - 1)] : nullptr,
                         vocal, fx ? &sk::kFxPresets[static_cast<std::size_t>(fx - 1)] : nullptr, fx, model, 44100.0);
        ASSERT_TRUE(out.isValid());
        for (std::size_t i = 0; i < ChainSettings::kCount; ++i)
            ASSERT_TRUE(std::isfinite(out[i])) << vocal << "/" << fx << " float " << i;
        // Slots 174 and 236 record the row numbers passed in, including 0.
        EXPECT_EQ(out[174], static_cast<float>(vocal));
        EXPECT_EQ(out[236], static_cast<float>(fx));
        EXPECT_GE(out[128], -24.0f);
        EXPECT_LE(out[128], 24.0f);
        EXPECT_GE(out[106], 0.0f);
        EXPECT_LE(out[106], 18.0f);
    };
    const int stride = 37; // coprime with 300: a spread of rows without the full grid
    for (int v = 1; v <= 300; v += stride)
        check(v, 0);
    for (int f = 1; f <= 300; f += stride)
        check(0, f);
    // The pairs 1/300, 150/151 and 300/1 take both ends of each table together.
    for (int pair : {1, 150, 300})
        check(pair, 301 - pair);
    check(0, 0);
}

TEST(PresetPairs, EveryRowWithoutItsSpaceMeasures)
{
    // Every row of both tables, its space levels off so that no calibration renders:
    // everything else the rows write stays finite and within its clamps.
    const ChainSettings& learned = learnedBase();
    // Category 1 here, against category 0 in the previous test.
    const sk::VoiceModel model = sk::presetVoiceModel(1);
    auto verify = [](const ChainSettings& out, const char* table, std::size_t row) {
        for (std::size_t i = 0; i < ChainSettings::kCount; ++i)
            ASSERT_TRUE(std::isfinite(out[i])) << table << " row " << row + 1 << " float " << i;
        EXPECT_GE(out[15], 30.0f);
        EXPECT_LE(out[15], 600.0f);
        // Bands start at 21, 29 and so on up to 61, six in all, each with its gain at offset 3.
        for (std::size_t band = 21; band <= 61; band += 8) {
            EXPECT_GE(out[band + 3], -12.0f) << table << " row " << row + 1;
            EXPECT_LE(out[band + 3], 12.0f) << table << " row " << row + 1;
        }
        EXPECT_GE(out[121], 4.0f);
        EXPECT_LE(out[121], 16.0f);
        EXPECT_LE(std::fabs(out[128]), 24.0f);
        // With both space levels at -100, the two sends are expected to read -100.
        EXPECT_EQ(out[135], -100.0f);
        EXPECT_EQ(out[145], -100.0f);
    };
    for (std::size_t v = 0; v < sk::kVocalPresetCount; ++v) {
        VocalPreset row = sk::kVocalPresets[v];
        row.values[VocalPreset::kReverbLevelDb] = row.values[VocalPreset::kEchoLevelDb] = -100.0f;
        ChainSettings out;
        sk::applyPresets(out, learned, &row, static_cast<int>(v + 1), nullptr, 0, model, 48000.0);
        verify(out, "vocal", v);
    }
    for (std::size_t f = 0; f < sk::kFxPresetCount; ++f) {
        FxPreset row = sk::kFxPresets[f];
        row.values[FxPreset::kReverbLevelDb] = row.values[FxPreset::kEchoLevelDb] = -100.0f;
        ChainSettings out;
        // f % 7 cycles through the first seven vocal rows, and 22050 Hz tries a third sample rate
        // after 44100 and 48000.
        sk::applyPresets(out, learned, &sk::kVocalPresets[f % 7], static_cast<int>(f % 7 + 1), &row,
                         static_cast<int>(f + 1), model, 22050.0);
        verify(out, "FX", f);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
