// The chain builder's stages after the front end: the compressors' searches and
// make-ups, the tone and output stage, the breath search, the space and the sends,
// judged by plain forms written here and by measures the stages do not use.
#include "builder/ActiveLoudness.h"
#include "builder/BuilderStageRender.h"
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "builder/ChainIntent.h"
#include "dsp/ChainModel.h"
#include "dsp/FrameClass.h"
#include "dsp/TakeAnalyser.h"
#include "dsp/TakeMeasures.h"
#include "tests/builder/BuilderFrontEndSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ORVA_TEST_FILE {

using buildertest::FrontEndTake;

namespace {

// Runs the stages numbered below `until` on a fresh state.
void runStagesBefore(sk::ChainBuildState& state, sk::ChainSettings& s, const FrontEndTake& t, int style,
                     int until, const sk::ChainIntent* intent = nullptr)
{
    sk::ChainBuilder::startBuild(state, s, t.analysis, t.samples.data(), t.samples.size(), t.rate, 90.0, style,
                                 nullptr, nullptr, nullptr, intent, 0.0f);
    for (const auto& stage : sk::ChainBuilder::buildStages())
        if (stage.number < until)
            stage.run(state);
}

FrontEndTake scaled(const FrontEndTake& t, double db)
{
    FrontEndTake out = t;
    const auto g = static_cast<float>(std::pow(10.0, db / 20.0));
    for (float& v : out.samples)
        v *= g;
    out.analysis = sk::analyseTake(out.samples.data(), out.samples.size(), out.rate, nullptr);
    return out;
}

sk::ChainSettings buildOf(const FrontEndTake& t, int style, const sk::ChainIntent* intent = nullptr)
{
    sk::ChainSettings s;
    sk::ChainBuilder::build(s, t.analysis, t.samples.data(), t.samples.size(), t.rate, 90.0, style, nullptr, nullptr,
                            nullptr, intent, 0.0f);
    return s;
}

} // namespace

TEST(BuilderStages, RulesOfTheStageTables)
{
    EXPECT_FLOAT_EQ(sk::densityFactor(1.0f), 1.7f);
    EXPECT_FLOAT_EQ(sk::densityFactor(-1.0f), 0.5f);
    EXPECT_FLOAT_EQ(sk::densityFactor(0.0f), 1.0f);

    const struct {
        float sibilance, tone;
    } tones[] = {{4000.0f, 2800.0f}, {9000.0f, 4500.0f}, {6000.0f, 3300.0f}, {0.0f, 2800.0f}};
    for (const auto& c : tones)
        EXPECT_FLOAT_EQ(sk::saturationToneHz(c.sibilance), c.tone) << c.sibilance;

    sk::ReferenceProfile ref;
    const struct {
        float excess, target;
    } targets[] = {{30.0f, 22.0f}, {5.0f, 8.0f}, {13.0f, 13.0f}, {22.0f, 22.0f}};
    for (const auto& c : targets) {
        ref[50] = c.excess;
        EXPECT_EQ(sk::deEsserExcessTarget(&ref, 15.0f), c.target) << c.excess;
    }
    EXPECT_EQ(sk::deEsserExcessTarget(nullptr, 15.0f), 15.0f);

    // wanted + dry - wet, held to -60..+12; no wanted level gives -100.
    const struct {
        float wanted, dry, wet, send;
    } sends[] = {{-12.0f, -20.0f, -30.0f, -2.0f}, {-12.0f, -20.0f, -50.0f, 12.0f}, {-12.0f, -20.0f, 40.0f, -60.0f},
                 {-99.0f, -20.0f, -30.0f, -100.0f}, {-100.0f, -20.0f, -30.0f, -100.0f},
                 {-12.0f, -20.0f, -100.0f, 12.0f}};
    for (const auto& c : sends)
        EXPECT_EQ(sk::sendForLevel(c.wanted, c.dry, c.wet), c.send) << c.wanted << " " << c.wet;
}

TEST(BuilderStages, BreathSearchAgainstAPlainModel)
{
    // A trial whose breaths fall dB for dB with the reduction, from b0.
    int calls = 0;
    auto linear = [&](float b0) {
        return [&calls, b0](float x) {
            ++calls;
            return b0 - x;
        };
    };
    // d = -20: style 1 (w 22) searches, style 0 (w 18) does not.
    calls = 0;
    EXPECT_EQ(sk::searchBreathReduction(-20.0f, 18.0f, linear(-20.0f)), 0.0f);
    EXPECT_EQ(calls, 0);
    const float r = sk::searchBreathReduction(-20.0f, 22.0f, linear(-20.0f));
    EXPECT_GT(calls, 0);
    // The smallest tried reduction reaching -22: 2 dB, on a 14/128 grid from above.
    EXPECT_GE(r, 2.0f);
    EXPECT_LE(r, 2.0f + 14.0f / 128.0f);
    // Nothing measurable, or the trial cannot measure.
    EXPECT_EQ(sk::searchBreathReduction(-99.0f, 22.0f, linear(-20.0f)), 0.0f);
    EXPECT_EQ(sk::searchBreathReduction(-12.0f, 22.0f, linear(-99.0f)), 10.0f);
    EXPECT_EQ(sk::searchBreathReduction(-2.0f, 22.0f, linear(-99.0f)), 14.0f);
    // A trial offset from d counts only its change: b0 = -5, d = -20 still needs 2 dB.
    const float offset = sk::searchBreathReduction(-20.0f, 22.0f, linear(-5.0f));
    EXPECT_NEAR(offset, r, 1e-6);
    // Breaths that will not come down far enough get the whole 14 dB.
    EXPECT_EQ(sk::searchBreathReduction(-2.0f, 22.0f, [](float x) { return -2.0f - 0.1f * x; }), 14.0f);
}

TEST(BuilderStages, CompressorDetectorBandsSearchesAndMakeUps)
{
    // The second phrase 4 dB under the first: an uneven voice for compressor 2 to even out.
    FrontEndTake t = FrontEndTake::noisy();
    for (std::size_t i = t.samples.size() / 2; i < t.samples.size(); ++i)
        t.samples[i] *= 0.63f;
    t.analysis = sk::analyseTake(t.samples.data(), t.samples.size(), t.rate, nullptr);
    ASSERT_TRUE(t.analysis.valid);
    sk::ChainSettings s;
    sk::ChainBuildState state;
    runStagesBefore(state, s, t, 1, 12);
    // Body 100 Hz and Mud 180 Hz: 1.75 x 100 = 175, raised to 200; Presence 5 kHz capped.
    s[31] = 100.0f;
    s[39] = 180.0f;
    s[55] = 5000.0f;
    const float l0 = sk::activeLoudness(t.analysis, state.working, t.rate);
    sk::ChainBuilder::stageCompressor1(state);
    EXPECT_EQ(s[221], 200.0f);
    EXPECT_EQ(s[225], 4800.0f);
    EXPECT_GE(s[101], -70.0f);
    EXPECT_LE(s[101], 0.0f);
    ASSERT_GT(s[106], 0.0f);
    ASSERT_LT(s[106], 18.0f);
    EXPECT_NEAR(sk::activeLoudness(t.analysis, state.working, t.rate), l0, 0.01);
    // The full-rate p95 lands on the target that the decimated search aimed at.
    EXPECT_NEAR(s[107], s[155], 0.5) << "R1 " << s[155];

    const float l2 = sk::activeLoudness(t.analysis, state.working, t.rate);
    sk::ChainBuilder::stageCompressor2(state);
    EXPECT_GE(s[109], -70.0f);
    EXPECT_LE(s[109], 0.0f);
    ASSERT_GT(s[115], 0.0f);
    ASSERT_LT(s[115], 18.0f);
    EXPECT_NEAR(sk::activeLoudness(t.analysis, state.working, t.rate), l2, 0.01);
    const float* p = state.vocalStyle->stage;
    const float wd = std::clamp(0.05f * t.analysis.spreadDb + 0.5f, 1.0f, 1.5f);
    // On this take the spread search asks for more than the upper bound allows, so the
    // second search brings the mean reduction to that bound instead.
    EXPECT_NEAR(s[116], wd * p[22], 0.3);
    EXPECT_EQ(s[157], s[116]);
}

namespace {

// A fully voiced take whose level swings +-swingDb over 3 s: its short-term loudness
// spreads the widest where the voice is held longest, at the peaks and troughs.
FrontEndTake swungTake(double swingDb, double seconds)
{
    FrontEndTake t;
    t.samples = buildertest::voicedTake(seconds, t.rate, 0.1);
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        const double at = static_cast<double>(i) / t.rate;
        t.samples[i] *= static_cast<float>(std::pow(10.0, swingDb * std::sin(2.0 * buildertest::kPi * at / 3.0) / 20.0));
    }
    t.analysis = sk::analyseTake(t.samples.data(), t.samples.size(), t.rate, nullptr);
    return t;
}

} // namespace

TEST(BuilderStages, Compressor2BringsTheSpreadToItsTargetWhenTheBoundsAllowIt)
{
    // The spread the stage aims at is that of the rendered voice, read here by the
    // take measure over the full-rate render rather than the decimated search's own.
    const struct {
        double swingDb;
        float density;
    } cases[] = {{6.0, 0.0f}, {5.0, 1.0f}, {8.0, -1.0f}};
    for (const auto& c : cases) {
        const FrontEndTake t = swungTake(c.swingDb, 6.0);
        ASSERT_TRUE(t.analysis.valid);
        const sk::ChainIntent intent{0.0f, c.density, 0.0f};
        sk::ChainSettings s;
        sk::ChainBuildState state;
        runStagesBefore(state, s, t, 1, 13, &intent);
        const float l2 = sk::activeLoudness(t.analysis, state.working, t.rate);
        sk::ChainBuilder::stageCompressor2(state);

        const float* p = state.vocalStyle->stage;
        const float f = sk::densityFactor(c.density);
        const float g = p[20] * (c.density >= 0.0f ? 1.0f - 0.3f * c.density : 1.0f - 0.4f * c.density);
        const float wd = std::clamp(0.05f * t.analysis.spreadDb + 0.5f, 1.0f, 1.5f);
        const float bLo = std::min(f, 1.0f) * p[21];
        const float bHi = std::max(f, 1.0f) * wd * p[22];
        ASSERT_GT(s[163], g + 1.0f) << "the take must start wider than the target";
        ASSERT_GT(s[116], bLo) << c.swingDb << " dB swing, density " << c.density;
        ASSERT_LT(s[116], bHi) << c.swingDb << " dB swing, density " << c.density;
        std::vector<float> weighted;
        sk::kWeight(weighted, state.working, t.rate);
        EXPECT_NEAR(sk::vocalSpread(weighted.data(), weighted.size(), t.rate, t.analysis), g, 0.5)
            << c.swingDb << " dB swing, density " << c.density << ", mean reduction " << s[116];
        EXPECT_NEAR(sk::activeLoudness(t.analysis, state.working, t.rate), l2, 0.01);
    }
}

TEST(BuilderStages, MakeUpHoldsAtEighteenWhenACompressorTakesMore)
{
    const FrontEndTake& t = FrontEndTake::clean();
    sk::ChainSettings s;
    sk::ChainBuildState state;
    runStagesBefore(state, s, t, 1, 12);
    // A style that asks compressor 1 for 40 dB at 20:1 with a fast release.
    sk::VocalStyle hard = *state.vocalStyle;
    hard.stage[8] = 20.0f;
    hard.stage[9] = 0.0f;
    hard.stage[11] = 5.0f;
    hard.stage[12] = 60.0f;
    hard.stage[13] = 40.0f;
    hard.stage[14] = 40.0f;
    state.vocalStyle = &hard;
    const float l0 = sk::activeLoudness(t.analysis, state.working, t.rate);
    std::vector<float> before = state.working;
    sk::ChainBuilder::stageCompressor1(state);
    EXPECT_GE(s[101], -70.0f);
    EXPECT_EQ(s[106], 18.0f);
    // What the compressor took, measured on its own render without the make-up.
    const float after = sk::activeLoudness(t.analysis, state.working, t.rate) - 18.0f;
    EXPECT_GT(l0 - after, 18.0f);
}

TEST(BuilderStages, OutputLevelAndAirFromTheTake)
{
    const FrontEndTake& t = FrontEndTake::clean();
    sk::ChainSettings s;
    sk::ChainBuildState state;
    runStagesBefore(state, s, t, 1, 17);
    const sk::ChainBuildState saved = state;
    const sk::ChainSettings savedSettings = s;
    for (const float top : {8999.0f, 9000.0f}) {
        sk::TakeAnalysis a = t.analysis;
        a.topHz = top;
        state = saved;
        s = savedSettings;
        state.settings = &s;
        state.take = &a;
        sk::ChainBuilder::stageSaturationOutput(state);
        EXPECT_FLOAT_EQ(s[126], top >= 9000.0f ? 0.08f : 0.0f) << top;
        EXPECT_NEAR(s[168], -18.0f, 0.01);
        EXPECT_TRUE(state.preDynamics.empty());
    }

    // The output gain at several levels of the working take: -18 LUFS within the
    // +-24 dB caps, the cap beyond them.
    const struct {
        float shiftDb;
        bool capped;
    } levels[] = {{-20.0f, false}, {15.0f, false}, {-60.0f, true}, {45.0f, true}};
    for (const auto& c : levels) {
        state = saved;
        s = savedSettings;
        state.settings = &s;
        sk::applyGainDb(state.working, c.shiftDb);
        const float ls = sk::activeLoudness(t.analysis, state.working, t.rate);
        sk::ChainBuilder::stageSaturationOutput(state);
        if (c.capped) {
            EXPECT_EQ(std::fabs(s[128]), 24.0f) << c.shiftDb << " dB, loudness " << ls;
            EXPECT_GT(std::fabs(s[168] + 18.0f), 1.0f) << c.shiftDb;
        } else {
            EXPECT_LT(std::fabs(s[128]), 24.0f) << c.shiftDb;
            EXPECT_NEAR(s[168], -18.0f, 0.01) << c.shiftDb;
        }
    }

    // No voice blocks: the active loudness reads -30, so the output gain is +12 dB.
    sk::TakeAnalysis silent = t.analysis;
    std::fill(silent.frameClasses.begin(), silent.frameClasses.end(), sk::classByte(sk::FrameClass::silence));
    state = saved;
    s = savedSettings;
    state.settings = &s;
    state.take = &silent;
    sk::ChainBuilder::stageSaturationOutput(state);
    EXPECT_EQ(s[128], 12.0f);
}

TEST(BuilderStages, WholeBuildsAcrossInputLevels)
{
    const FrontEndTake& t = FrontEndTake::clean();
    const sk::ChainSettings base = buildOf(t, 1);
    EXPECT_NEAR(base[168], -18.0f, 0.01);
    for (const double db : {-20.0, 10.0}) {
        const FrontEndTake other = scaled(t, db);
        const sk::ChainSettings s = buildOf(other, 1);
        EXPECT_NEAR(s[168], -18.0f, 0.01) << db;
        EXPECT_NEAR(s[2] - base[2], -db, 1e-3) << db;
        for (const std::size_t gain : {24u, 32u, 40u, 48u, 56u, 64u})
            EXPECT_NEAR(s[gain], base[gain], 0.1) << db << " float " << gain;
        EXPECT_NEAR(s[101], base[101], 0.2) << db;
        EXPECT_NEAR(s[109], base[109], 0.2) << db;
    }
}

TEST(BuilderStages, SpaceStyleAndDistanceIntent)
{
    const FrontEndTake& t = FrontEndTake::clean();
    const sk::ChainSettings spoken = buildOf(t, 4);
    EXPECT_EQ(spoken[135], -100.0f);
    EXPECT_EQ(spoken[145], -100.0f);
    EXPECT_EQ(spoken[469], 0.0f);
    EXPECT_EQ(spoken[147], -100.0f);

    const sk::ChainSettings centre = buildOf(t, 1);
    ASSERT_GT(centre[135], -60.0f);
    ASSERT_LT(centre[135], 9.0f);
    EXPECT_EQ(centre[469], 1.0f);
    for (const float i2 : {1.0f, -1.0f}) {
        const sk::ChainIntent intent{0.0f, 0.0f, i2};
        const sk::ChainSettings s = buildOf(t, 1, &intent);
        EXPECT_EQ(s[150], centre[150]);
        EXPECT_EQ(s[151], centre[151]);
        EXPECT_NEAR(s[135] - centre[135], 3.0f * i2, 1e-4);
        if (centre[145] > -60.0f && centre[145] < 10.0f) {
            EXPECT_NEAR(s[145] - centre[145], 2.0f * i2, 1e-4);
        }
    }
}

TEST(BuilderStages, SameVoiceAtTwoRatesGetsTheSameChain)
{
    sk::ChainSettings at[2];
    const double rates[2] = {44100.0, 48000.0};
    for (int k = 0; k < 2; ++k) {
        const std::vector<float> x = buildertest::voicedTake(3.0, rates[k], 0.2);
        const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), rates[k], nullptr);
        ASSERT_TRUE(a.valid);
        sk::ChainBuilder::build(at[k], a, x.data(), x.size(), rates[k], 90.0, 1, nullptr, nullptr, nullptr, nullptr,
                                0.0f);
    }
    // The shaping slots Low .. Air that are on, and the compressors' detector bands.
    for (std::size_t slot = 21; slot < 69; slot += 8) {
        ASSERT_EQ(at[0][slot], at[1][slot]) << "slot " << slot;
        if (at[1][slot] < 0.5f)
            continue;
        EXPECT_NEAR(at[0][slot + 2] / at[1][slot + 2], 1.0, 0.02) << "slot " << slot;
        EXPECT_NEAR(at[0][slot + 3], at[1][slot + 3], 1.0) << "slot " << slot;
    }
    for (const std::size_t f : {221u, 225u, 127u})
        EXPECT_NEAR(at[0][f] / at[1][f], 1.0, 0.02) << "float " << f;
    EXPECT_NEAR(at[0][168], -18.0f, 0.01);
    EXPECT_NEAR(at[1][168], -18.0f, 0.01);
    EXPECT_NEAR(at[0][128], at[1][128], 1.0);
}

TEST(BuilderStages, ToneHoldAndLowMidBankRenderOnlyWhenTheyHaveWork)
{
    const FrontEndTake& t = FrontEndTake::noisy();
    sk::ChainSettings s;
    sk::ChainBuildState state;
    runStagesBefore(state, s, t, 1, 10);
    const std::vector<float> before = state.working;

    // A reach of 0 renders nothing.
    ::setenv("SK_HOLD_REACH", "0", 1);
    sk::ChainBuilder::stageToneHold(state);
    ::unsetenv("SK_HOLD_REACH");
    EXPECT_EQ(s[678], 0.0f);
    EXPECT_EQ(state.working, before);

    // The shipped rows: banks reset and on, nothing rendered.
    sk::ChainBuilder::stageLowMidBank(state);
    EXPECT_EQ(s[350], 1.0f);
    EXPECT_EQ(state.working, before);

    // A row that allows the low-mid bands 6 dB, with spread targets far under the
    // take's: the fit runs and leaves the working take processed by the bank.
    std::array<float, 53> row = sk::kStyleBankTargets[1];
    for (std::size_t k = 1; k <= 6; ++k) {
        row[k] = 0.5f;
        row[k + 6] = 6.0f;
    }
    sk::runLowMidBank(state, row);
    EXPECT_EQ(s[350], 1.0f);
    EXPECT_NE(state.working, before);
    EXPECT_GT(s[463], 0.0f);
}

TEST(BuilderStages, EffectLevelsReadTheFirst25SecondsOnly)
{
    // At 8 kHz: 25 s of voice, then 2 s that differ between the two takes.
    const double rate = 8000.0;
    const std::vector<float> voice = buildertest::voicedTake(25.0, rate, 0.1, 150.0);
    const sk::TakeAnalysis a = sk::analyseTake(voice.data(), voice.size(), rate, nullptr);
    ASSERT_TRUE(a.valid);
    sk::ChainSettings read[2];
    for (int k = 0; k < 2; ++k) {
        sk::ChainBuildState state;
        sk::ChainBuilder::startBuild(state, read[k], a, voice.data(), voice.size(), rate, 90.0, 1, nullptr, nullptr,
                                     nullptr, nullptr, 0.0f);
        sk::ChainBuilder::stageSetUp(state);
        sk::ChainBuilder::stageSpace(state);
        state.working = voice;
        state.working.resize(voice.size() + static_cast<std::size_t>(2.0 * rate), k == 0 ? 0.0f : 0.5f);
        sk::ChainBuilder::stageEffectLevels(state);
    }
    for (const std::size_t f : {150u, 151u, 153u, 135u, 145u})
        EXPECT_EQ(read[0][f], read[1][f]) << "float " << f;
    EXPECT_GT(read[0][150], -40.0f);
}

} // namespace ORVA_TEST_FILE
