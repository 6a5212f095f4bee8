// The chain builder's frame: how it reads its arguments (style row, reference, intent,
// rendered take), the voice-block mask, repeatability, and whole builds of real-shaped
// takes at the common rates.
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "builder/ChainIntent.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/FrameClass.h"
#include "dsp/TakeAnalyser.h"
#include "tests/builder/BuilderFrontEndSignals.h"
#include "tests/prep/RawTakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

using buildertest::FrontEndTake;

namespace {

bool sameBits(const sk::ChainSettings& a, const sk::ChainSettings& b)
{
    return std::memcmp(a.data(), b.data(), sizeof(float) * sk::ChainSettings::kCount) == 0;
}

void expectAllFinite(const sk::ChainSettings& s)
{
    for (std::size_t i = 0; i < sk::ChainSettings::kCount; ++i)
        EXPECT_TRUE(std::isfinite(s[i])) << "float " << i << " = " << s[i];
}

} // namespace

TEST(ChainBuilderFrame, BlockLengthIsOneHundredthOfASecondAndNeverUnder64)
{
    const struct {
        double rate;
        int expected;
    } cases[] = {{48000.0, 480}, {44100.0, 441}, {96000.0, 960}, {8000.0, 80}, {6399.0, 64}, {1000.0, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(sk::ChainBuilder::buildBlockLength(c.rate), c.expected) << c.rate;
}

TEST(ChainBuilderFrame, VoiceMaskReadsTheFrameNearestEachBlockCentre)
{
    // Hop 1024, frame 2048, blocks of 480: block b reads frame (480 b + 240 - 1024 + 512) div 1024.
    // Frame 2 alone is voice, so 480 b - 272 must lie in 2048..3071: b = 5 and 6 only.
    sk::TakeAnalysis a = buildertest::analysisOf(10000, 48000.0, sk::FrameClass::silence, 1024, 2048);
    a.frameClasses.assign(9, sk::classByte(sk::FrameClass::silence));
    a.frameClasses[2] = sk::classByte(sk::FrameClass::voiced);
    std::vector<std::uint8_t> mask;
    sk::ChainBuilder::buildVoiceMask(a, 10000, 480, mask);
    ASSERT_EQ(mask.size(), 10000u / 480u + 1u);
    for (std::size_t b = 0; b < mask.size(); ++b)
        EXPECT_EQ(mask[b], b == 5 || b == 6 ? 1 : 0) << "block " << b;

    // Which classes count as voice; the last blocks read the last frame (clamped).
    const struct {
        sk::FrameClass c;
        int voice;
    } classes[] = {{sk::FrameClass::silence, 0}, {sk::FrameClass::voiced, 1}, {sk::FrameClass::sibilant, 1},
                   {sk::FrameClass::breath, 0},  {sk::FrameClass::otherVoice, 1}};
    for (const auto& k : classes) {
        a.frameClasses.assign(3, sk::classByte(sk::FrameClass::silence));
        a.frameClasses[2] = sk::classByte(k.c);
        sk::ChainBuilder::buildVoiceMask(a, 10000, 480, mask);
        EXPECT_EQ(mask.back(), k.voice) << static_cast<int>(k.c);
        EXPECT_EQ(mask.front(), 0);
    }

    // A take shorter than one block has one entry; no frames, no voice.
    sk::ChainBuilder::buildVoiceMask(a, 100, 480, mask);
    EXPECT_EQ(mask.size(), 1u);
    a.frameClasses.clear();
    sk::ChainBuilder::buildVoiceMask(a, 1000, 480, mask);
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(ChainBuilderFrame, StyleReferenceIntentAndRenderedTakeArguments)
{
    const FrontEndTake& t = FrontEndTake::clean();
    const auto build = [&](int style, const sk::ReferenceProfile* ref, sk::RenderedTake* out,
                           const sk::ChainIntent* intent) {
        sk::ChainSettings s;
        sk::ChainBuilder::build(s, t.analysis, t.samples.data(), t.samples.size(), t.rate, 120.0, style, ref, nullptr,
                                out, intent, 0.0f);
        return s;
    };

    // Out-of-range styles take the nearest row and keep the given number.
    const sk::ChainSettings low = build(-3, nullptr, nullptr, nullptr);
    const sk::ChainSettings row0 = build(0, nullptr, nullptr, nullptr);
    const sk::ChainSettings high = build(7, nullptr, nullptr, nullptr);
    const sk::ChainSettings row4 = build(4, nullptr, nullptr, nullptr);
    EXPECT_EQ(low[172], -3.0f);
    EXPECT_EQ(high[172], 7.0f);
    EXPECT_EQ(low[9], 260.0f); // rider speed of row 0
    EXPECT_EQ(low[18], 48.0f); // low-cut slope of row 0
    EXPECT_EQ(high[9], 280.0f);
    EXPECT_EQ(high[18], 24.0f);
    for (std::size_t i = 0; i < sk::ChainSettings::kCount; ++i) {
        if (i == 172)
            continue;
        EXPECT_EQ(low[i], row0[i]) << "float " << i;
        EXPECT_EQ(high[i], row4[i]) << "float " << i;
    }
    EXPECT_EQ(row0[0], 1.0f);
    EXPECT_EQ(row0[149], 120.0f);
    EXPECT_EQ(row0[160], t.analysis.f0Median);
    EXPECT_EQ(row0[170], t.analysis.voiceSeconds);

    // A reference whose float 0 is 0.5 is no reference.
    sk::ReferenceProfile half;
    half[0] = 0.5f;
    for (std::size_t k = 0; k < 24; ++k) {
        half[sk::ReferenceProfile::kToneLevels + k] = 6.0f;
        half[sk::ReferenceProfile::kInRange + k] = 1.0f;
    }
    const sk::ChainSettings withHalf = build(0, &half, nullptr, nullptr);
    EXPECT_EQ(withHalf[173], 0.0f);
    EXPECT_TRUE(sameBits(withHalf, row0));
    sk::ReferenceProfile captured = half;
    captured[0] = 1.0f;
    EXPECT_EQ(build(0, &captured, nullptr, nullptr)[173], 1.0f);

    // Intent: 0 without one; held to -1..1 with one; 622 always 0.
    for (std::size_t i = 619; i <= 622; ++i)
        EXPECT_EQ(row0[i], 0.0f) << i;
    const sk::ChainIntent intent{2.5f, -0.4f, -7.0f};
    const sk::ChainSettings shaped = build(0, nullptr, nullptr, &intent);
    EXPECT_EQ(shaped[619], 1.0f);
    EXPECT_EQ(shaped[620], -0.4f);
    EXPECT_EQ(shaped[621], -1.0f);
    EXPECT_EQ(shaped[622], 0.0f);
    // Density -0.4 gives k = 0.88: the expander and rider ranges scale with it.
    EXPECT_NEAR(shaped[7] / row0[7], 0.88, 1e-5);

    // The rendered take changes nothing else; its old contents are replaced.
    sk::RenderedTake rendered;
    rendered.samples.assign(7, 3.0f);
    rendered.sampleRate = 1.0;
    const sk::ChainSettings handed = build(0, nullptr, &rendered, nullptr);
    EXPECT_TRUE(sameBits(handed, row0));
    EXPECT_EQ(rendered.samples.size(), t.samples.size());
    EXPECT_EQ(rendered.sampleRate, t.rate);
}

TEST(ChainBuilderFrame, TwoBuildsOfOneTakeAreBitIdentical)
{
    const FrontEndTake& t = FrontEndTake::noisy();
    sk::ChainSettings a, b;
    sk::RenderedTake ra, rb;
    sk::ChainBuilder::build(a, t.analysis, t.samples.data(), t.samples.size(), t.rate, 90.0, 1, nullptr, nullptr, &ra,
                            nullptr, 3.0f);
    sk::ChainBuilder::build(b, t.analysis, t.samples.data(), t.samples.size(), t.rate, 90.0, 1, nullptr, nullptr, &rb,
                            nullptr, 3.0f);
    EXPECT_TRUE(sameBits(a, b));
    ASSERT_EQ(ra.samples.size(), rb.samples.size());
    EXPECT_EQ(std::memcmp(ra.samples.data(), rb.samples.data(), sizeof(float) * ra.samples.size()), 0);
}

TEST(ChainBuilderFrame, ShortestValidTakeBuildsWithEveryFloatFinite)
{
    const double rate = 48000.0;
    const std::vector<float> full = buildertest::voicedTake(3.0, rate);
    // The shortest whole number of hops that the analyser accepts.
    std::size_t n = 16384;
    sk::TakeAnalysis a;
    for (; n <= full.size(); n += 1024) {
        a = sk::analyseTake(full.data(), n, rate, nullptr);
        if (a.valid)
            break;
    }
    ASSERT_TRUE(a.valid);
    EXPECT_FALSE(sk::analyseTake(full.data(), n - 1024, rate, nullptr).valid);
    sk::ChainSettings s;
    sk::RenderedTake r;
    sk::ChainBuilder::build(s, a, full.data(), n, rate, 90.0, 2, nullptr, nullptr, &r, nullptr, 0.0f);
    expectAllFinite(s);
    ASSERT_EQ(r.samples.size(), n);
    for (const float v : r.samples)
        ASSERT_TRUE(std::isfinite(v));
}

// One test per rate, so that the three long renders run side by side under ctest.
class ChainBuilderRawTake : public ::testing::TestWithParam<rawtake::Recipe> {};

TEST_P(ChainBuilderRawTake, PassesTheFrontEnd)
{
    const rawtake::Recipe& recipe = GetParam();
    const rawtake::Take raw = rawtake::make(recipe);
    ASSERT_EQ(raw.audio.channels, 1);
    const std::vector<float>& x = raw.audio.planes[0];
    const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), recipe.rate, nullptr);
    ASSERT_TRUE(a.valid);
    sk::ChainSettings s;
    sk::RenderedTake r;
    sk::ChainBuildState state;
    sk::ChainBuilder::startBuild(state, s, a, x.data(), x.size(), recipe.rate, 100.0, 1, nullptr, nullptr, &r,
                                 nullptr, 0.0f);
    std::vector<float> beforeGuard, afterGuard;
    for (const auto& stage : sk::ChainBuilder::buildStages()) {
        if (stage.number == 8)
            beforeGuard = state.working;
        stage.run(state);
        if (stage.number == 8)
            afterGuard = state.working;
    }
    expectAllFinite(s);
    EXPECT_EQ(s[0], 1.0f);
    // The voice is brought to -20 LUFS and the hum of the recipe is found.
    EXPECT_NEAR(s[2], -20.0f - a.voiceLoudness, 1e-4);
    EXPECT_EQ(s[324], static_cast<float>(recipe.humHz));
    EXPECT_GE(s[325], 1.0f);
    ASSERT_EQ(r.samples.size(), x.size());
    double energy = 0.0;
    for (const float v : r.samples) {
        ASSERT_TRUE(std::isfinite(v));
        energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(energy, 0.0);

    // The thumps give the plosive guard a range, and what it takes out is the band
    // under its split: a plain low-pass an octave above the split keeps nearly all of it.
    ASSERT_GT(s[12], 0.0f);
    std::vector<float> removed(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        removed[i] = beforeGuard[i] - afterGuard[i];
    std::vector<float> low = removed;
    sk::BiquadSection lp1, lp2;
    lp1.coeffs = lp2.coeffs = sk::designBiquad(sk::kBiquadLowPass, recipe.rate, 2.0 * s[10], 0.7071, 0.0);
    lp1.process(low.data(), low.size());
    lp2.process(low.data(), low.size());
    double all = 0.0, under = 0.0;
    for (std::size_t i = 0; i < removed.size(); ++i) {
        all += static_cast<double>(removed[i]) * removed[i];
        under += static_cast<double>(low[i]) * low[i];
    }
    EXPECT_GT(all, 0.0);
    EXPECT_GT(under / all, 0.8) << "split " << s[10] << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, ChainBuilderRawTake,
                         ::testing::Values(rawtake::Recipe{44100.0, rawtake::Layout::Mono, true, -6.0f, 60.0},
                                           rawtake::Recipe{48000.0, rawtake::Layout::Mono, true, -1.0f, 50.0},
                                           rawtake::Recipe{96000.0, rawtake::Layout::Mono, true, -20.0f, 50.0}),
                         [](const ::testing::TestParamInfo<rawtake::Recipe>& param) {
                             return "At" + std::to_string(static_cast<int>(param.param.rate));
                         });

} // namespace ORVA_TEST_FILE
