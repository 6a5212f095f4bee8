// The built record judged by the vocal chain itself: rendered through sk::VocalChain,
// the take must come out as the builder's own render says it will, at -18 LUFS by
// libebur128, with its reverb send returning the wanted level.
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "builder/RenderedTake.h"
#include "chain/DeClip.h"
#include "chain/VocalChain.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "tests/builder/BuilderFrontEndSignals.h"
#include "tests/dsp/SyntheticTake.h"
#include "tests/prep/RawTakes.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

using buildertest::FrontEndTake;

namespace {

// The chain's stereo output of a mono take, its latency taken off the front.
void renderChain(const sk::ChainSettings& record, const std::vector<float>& take, double rate,
                 std::vector<float>& left, std::vector<float>& right, float reverbAmount = 0.0f)
{
    sk::VocalChain chain;
    chain.prepare(rate);
    chain.amounts.reverbSend = reverbAmount;
    chain.setSettings(record.data(), 1);
    const auto latency = static_cast<std::size_t>(chain.latency());
    const std::size_t n = take.size() + latency;
    left.assign(n, 0.0f);
    std::copy(take.begin(), take.end(), left.begin());
    right = left;
    for (std::size_t at = 0; at < n; at += sk::VocalChain::kMaxBlock) {
        const auto frames = static_cast<unsigned>(std::min<std::size_t>(sk::VocalChain::kMaxBlock, n - at));
        sk::StereoBuffer block;
        block.channels[0] = left.data() + at;
        block.channels[1] = right.data() + at;
        chain.beginBlock(static_cast<int>(frames));
        chain.process(block, frames, nullptr);
    }
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(latency));
    right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(latency));
}

// Level (dB) of a band around hz over the sung middles of the two phrases.
double bandLevel(const std::vector<float>& x, double rate, double hz)
{
    std::vector<float> y = x;
    sk::BiquadSection a, b;
    a.coeffs = b.coeffs = sk::designBiquad(sk::kBiquadBandPass, rate, hz, 4.32, 0.0);
    a.process(y.data(), y.size());
    b.process(y.data(), y.size());
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& span : {std::pair{0.4, 1.3}, std::pair{1.8, 2.7}}) {
        for (auto i = static_cast<std::size_t>(span.first * rate); i < static_cast<std::size_t>(span.second * rate);
             ++i, ++count)
            sum += static_cast<double>(y[i]) * y[i];
    }
    return 10.0 * std::log10(sum / static_cast<double>(count) + 1e-30);
}

} // namespace

TEST(BuilderChainFidelity, ChainRenderMatchesTheBuilderRender)
{
    for (const FrontEndTake* t : {&FrontEndTake::clean(), &FrontEndTake::noisy()}) {
        sk::ChainSettings s;
        sk::RenderedTake built;
        sk::ChainBuilder::build(s, t->analysis, t->samples.data(), t->samples.size(), t->rate, 90.0, 1, nullptr,
                                nullptr, &built, nullptr, 0.0f);
        // What the builder does not render: de-esser 2, the high cut and the sends.
        sk::ChainSettings judged = s;
        judged[232] = 0.0f;
        judged[69] = 0.0f;
        judged[135] = judged[145] = judged[147] = -100.0f;
        std::vector<float> left, right;
        renderChain(judged, t->samples, t->rate, left, right);

        EXPECT_NEAR(buildertest::ebur128Loudness(left, nullptr, t->rate),
                    buildertest::ebur128Loudness(built.samples, nullptr, t->rate), 0.5);
        for (const double hz : {250.0, 500.0, 1000.0, 2000.0, 4000.0})
            EXPECT_NEAR(bandLevel(left, t->rate, hz), bandLevel(built.samples, t->rate, hz), 0.5) << hz << " Hz";
    }
}

TEST(BuilderChainFidelity, FullyVoicedTakeComesOutAtMinus18Lufs)
{
    const double rate = 48000.0;
    for (const double amplitude : {0.02, 0.2, 0.6}) {
        const std::vector<float> x = buildertest::voicedTake(3.0, rate, amplitude);
        const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), rate, nullptr);
        ASSERT_TRUE(a.valid);
        sk::ChainSettings s;
        sk::ChainBuilder::build(s, a, x.data(), x.size(), rate, 90.0, 1, nullptr, nullptr, nullptr, nullptr, 0.0f);
        s[135] = s[145] = s[147] = -100.0f;
        std::vector<float> left, right;
        renderChain(s, x, rate, left, right);
        EXPECT_NEAR(buildertest::ebur128Loudness(left, nullptr, rate), -18.0, 0.5) << amplitude;
    }
}

TEST(BuilderChainFidelity, ReverbSendReturnsTheWantedLevel)
{
    const FrontEndTake& t = FrontEndTake::clean();
    sk::ChainSettings s;
    sk::ChainBuildState state;
    sk::ChainBuilder::startBuild(state, s, t.analysis, t.samples.data(), t.samples.size(), t.rate, 90.0, 1, nullptr,
                                 nullptr, nullptr, nullptr, 0.0f);
    for (const auto& stage : sk::ChainBuilder::buildStages())
        stage.run(state);
    ASSERT_GT(state.reverbLevel, -99.0f);
    ASSERT_GT(s[135], -60.0f);
    ASSERT_LT(s[135], 12.0f);

    sk::ChainSettings dryRecord = s;
    dryRecord[135] = dryRecord[145] = dryRecord[147] = -100.0f;
    sk::ChainSettings wetRecord = dryRecord;
    wetRecord[135] = s[135];
    std::vector<float> dryL, dryR, wetL, wetR;
    renderChain(dryRecord, t.samples, t.rate, dryL, dryR, 1.0f);
    renderChain(wetRecord, t.samples, t.rate, wetL, wetR, 1.0f);
    for (std::size_t i = 0; i < wetL.size(); ++i) {
        wetL[i] -= dryL[i];
        wetR[i] -= dryR[i];
    }
    // Both as heard: the dry voice and the wet return on the chain's two channels.
    const double dry = buildertest::ebur128Loudness(dryL, &dryR, t.rate);
    const double wet = buildertest::ebur128Loudness(wetL, &wetR, t.rate);
    EXPECT_NEAR(wet - dry, state.reverbLevel, 0.5) << "wet " << wet << " dry " << dry;
}

namespace {

struct BreathOutcome {
    float reduction;     // [486]
    double withCut;      // vowels over breaths after the chain, dB
    double withoutCut;   // the same with [486] = 0
};

// Three phrases with a band of noise breathUnderDb under the voice (RMS) in two of the
// gaps, built for style 4 and rendered by the chain with and without the breath cut.
BreathOutcome breathOutcome(double breathUnderDb)
{
    const double rate = 48000.0;
    const std::vector<float> voice = buildertest::voicedTake(4.0, rate, 0.2);
    std::vector<float> band = buildertest::noise(voice.size(), 1.0, 5);
    std::vector<float> x(voice.size(), 0.0f);
    const std::pair<double, double> phrases[] = {{0.2, 1.1}, {1.6, 2.5}, {3.0, 3.9}};
    const std::pair<double, double> breaths[] = {{1.2, 1.5}, {2.6, 2.9}};
    double voiceSum = 0.0;
    std::size_t voiceCount = 0;
    for (const auto& p : phrases)
        for (auto i = static_cast<std::size_t>(p.first * rate); i < static_cast<std::size_t>(p.second * rate); ++i) {
            x[i] = voice[i];
            voiceSum += static_cast<double>(x[i]) * x[i];
            ++voiceCount;
        }
    sk::BiquadSection hp, lp;
    hp.coeffs = sk::designBiquad(sk::kBiquadHighPass, rate, 400.0, 0.7071, 0.0);
    lp.coeffs = sk::designBiquad(sk::kBiquadLowPass, rate, 4000.0, 0.7071, 0.0);
    hp.process(band.data(), band.size());
    lp.process(band.data(), band.size());
    double bandSum = 0.0;
    for (const float v : band)
        bandSum += static_cast<double>(v) * v;
    const double voiceRms = std::sqrt(voiceSum / static_cast<double>(voiceCount));
    const double bandRms = std::sqrt(bandSum / static_cast<double>(band.size()));
    const double scale = voiceRms * std::pow(10.0, -breathUnderDb / 20.0) / bandRms;
    for (const auto& b : breaths)
        for (auto i = static_cast<std::size_t>(b.first * rate); i < static_cast<std::size_t>(b.second * rate); ++i)
            x[i] = static_cast<float>(scale * band[i]);
    const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), rate, nullptr);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.breathEvents, 2);

    sk::ChainSettings s;
    sk::ChainBuilder::build(s, a, x.data(), x.size(), rate, 90.0, 4, nullptr, nullptr, nullptr, nullptr, 0.0f);
    std::vector<float> left, right;
    renderChain(s, x, rate, left, right);
    auto spanDb = [&](const std::pair<double, double>* spans, std::size_t n) {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t k = 0; k < n; ++k)
            for (auto i = static_cast<std::size_t>((spans[k].first + 0.05) * rate);
                 i < static_cast<std::size_t>((spans[k].second - 0.05) * rate); ++i, ++count)
                sum += static_cast<double>(left[i]) * left[i];
        return 10.0 * std::log10(sum / static_cast<double>(count) + 1e-30);
    };
    BreathOutcome out{s[486], spanDb(phrases, 3) - spanDb(breaths, 2), 0.0};
    sk::ChainSettings without = s;
    without[486] = 0.0f;
    renderChain(without, x, rate, left, right);
    out.withoutCut = spanDb(phrases, 3) - spanDb(breaths, 2);
    return out;
}

} // namespace

TEST(BuilderChainFidelity, BreathReductionLeavesBreathsUnderTheVoice)
{
    const float w = sk::kStyleBreathTargets[4][3];
    // 18 dB under in the take: the search finds a cut inside its range, and the chain
    // leaves the breaths the wanted distance under the vowels.
    const BreathOutcome reached = breathOutcome(18.0);
    EXPECT_GT(reached.reduction, 1.0f);
    EXPECT_LT(reached.reduction, 14.0f);
    EXPECT_GE(reached.withCut, w - 2.5) << "without the cut " << reached.withoutCut;
    // 10 dB under: the tone EQ (which brightens this dull voice, and with it the breath
    // band) and the levelling leave them about level with the vowels, further than the
    // 14 dB the search may give can undo; it takes its whole range, and the chain brings
    // them down by about that much.
    const BreathOutcome capped = breathOutcome(10.0);
    EXPECT_EQ(capped.reduction, 14.0f);
    EXPECT_LT(capped.withCut, w - 2.5);
    EXPECT_GE(capped.withCut - capped.withoutCut, 14.0 - 2.5);
}

namespace {

// Power (dB) of the lines at f, 3f and 5f over the ranges, by a plain DFT of each range.
double humLinesDb(const std::vector<float>& x, double rate, double f,
                  const std::vector<std::pair<std::size_t, std::size_t>>& ranges)
{
    double power = 0.0;
    for (const auto& r : ranges) {
        const double n = static_cast<double>(r.second - r.first);
        for (const int h : {1, 3, 5}) {
            double re = 0.0, im = 0.0;
            for (std::size_t i = r.first; i < r.second; ++i) {
                const double w = 2.0 * buildertest::kPi * f * h * static_cast<double>(i) / rate;
                re += x[i] * std::cos(w);
                im += x[i] * std::sin(w);
            }
            power += (re * re + im * im) / (n * n);
        }
    }
    return 10.0 * std::log10(power + 1e-30);
}

double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

} // namespace

TEST(BuilderChainFidelity, RawTakeLosesItsHumAndFindsItsPops)
{
    const rawtake::Recipe recipe{48000.0, rawtake::Layout::Mono, true, -6.0f, 50.0};
    const rawtake::Take raw = rawtake::make(recipe);
    const std::vector<float>& x = raw.audio.planes[0];
    const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), recipe.rate, nullptr);
    ASSERT_TRUE(a.valid);
    sk::ChainSettings s;
    sk::ChainBuilder::build(s, a, x.data(), x.size(), recipe.rate, 90.0, 1, nullptr, nullptr, nullptr, nullptr, 0.0f);
    s[135] = s[145] = s[147] = -100.0f;
    std::vector<float> left, right;
    renderChain(s, x, recipe.rate, left, right);

    // The hum against the voice (the middle phrase), before and after the chain.
    const auto runs = rawtake::voiceRuns(rawtake::sungVowels(recipe.rate), recipe.rate);
    ASSERT_GE(runs.size(), 2u);
    const std::size_t from = runs[1].first + (runs[1].second - runs[1].first) / 4;
    const std::size_t to = runs[1].second - (runs[1].second - runs[1].first) / 4;
    const double before = humLinesDb(x, recipe.rate, 50.0, raw.quietPauses) - rmsDb(x, from, to);
    const double after = humLinesDb(left, recipe.rate, 50.0, raw.quietPauses) - rmsDb(left, from, to);
    EXPECT_LE(after, before - 15.0);
    // The take's DC offset and hum fill the guard detector's low band in every pause,
    // far over the mids: each pause reads as one long burst, and the thump at the next
    // phrase start only carries it on. So the count is one per pause, the leading one
    // included, not one per thump; a take with clean pauses is counted below.
    EXPECT_EQ(s[178], static_cast<float>(runs.size() + 1));
}

namespace {

// The settings after the builder's stages before `until`, for a take analysed here.
sk::ChainSettings settingsBefore(const std::vector<float>& x, double rate, int until)
{
    const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), rate, nullptr);
    EXPECT_TRUE(a.valid);
    sk::ChainSettings s;
    sk::ChainBuildState state;
    sk::ChainBuilder::startBuild(state, s, a, x.data(), x.size(), rate, 90.0, 1, nullptr, nullptr, nullptr, nullptr,
                                 0.0f);
    for (const auto& stage : sk::ChainBuilder::buildStages())
        if (stage.number < until)
            stage.run(state);
    return s;
}

// Three phrases between clean pauses, a 45 Hz thump at the start of each when asked,
// and a DC offset. The voice's level wanders from period to period by a few per cent,
// as a singer's does; without that every period would peak alike.
std::vector<float> phrasesWithThumps(bool thumps, float dc)
{
    using sk::FrameClass;
    const std::vector<synthetic::Segment> segments = {
        {FrameClass::silence, 0.5}, {FrameClass::voiced, 1.4}, {FrameClass::silence, 0.5}, {FrameClass::voiced, 1.4},
        {FrameClass::silence, 0.5}, {FrameClass::voiced, 1.4}, {FrameClass::silence, 0.5}};
    synthetic::Take t = synthetic::makeTake(48000.0, segments, 210.0, 3);
    const std::vector<float> wander = buildertest::noise(t.samples.size(), 1.0, 9);
    const double pole = std::exp(-2.0 * buildertest::kPi * 40.0 / t.rate);
    double level = 0.0;
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        level = pole * level + (1.0 - pole) * wander[i];
        // The one-pole output of unit noise has a deviation of about sqrt((1 - pole) / 2).
        t.samples[i] *= static_cast<float>(1.0 + 0.04 * level / std::sqrt(0.5 * (1.0 - pole)));
    }
    if (thumps) {
        for (const std::size_t k : {1u, 3u, 5u}) {
            const auto at = static_cast<std::size_t>(t.starts[k]);
            for (std::size_t i = 0; i < static_cast<std::size_t>(0.035 * t.rate); ++i) {
                const double u = static_cast<double>(i) / t.rate;
                t.samples[at + i] +=
                    static_cast<float>(0.11 * std::sin(2.0 * buildertest::kPi * 45.0 * u) * std::exp(-u / 0.012));
            }
        }
    }
    for (float& v : t.samples)
        v += dc;
    return t.samples;
}

std::vector<float> clippedCopy(const std::vector<float>& x, float gain, float at)
{
    std::vector<float> y = x;
    for (float& v : y)
        v = std::clamp(v * gain, -at, at);
    return y;
}

float peakOf(const std::vector<float>& x)
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

} // namespace

TEST(BuilderChainFidelity, PlosiveCountFindsTheThumpsBetweenCleanPauses)
{
    const double rate = 48000.0;
    EXPECT_EQ(settingsBefore(phrasesWithThumps(true, 0.0f), rate, 9)[178], 3.0f);
    // The same take with a DC offset: one burst per pause (four), the thumps inside them.
    EXPECT_EQ(settingsBefore(phrasesWithThumps(true, 0.015f), rate, 9)[178], 4.0f);
}

TEST(BuilderChainFidelity, DeClipThresholdOnlyForClippedCopies)
{
    const double rate = 48000.0;
    std::vector<std::pair<const char*, std::vector<float>>> takes;
    takes.emplace_back("synthetic", phrasesWithThumps(false, 0.0f));
    const rawtake::Take spoken = rawtake::make({rate, rawtake::Layout::Mono, false, -6.0f, 50.0});
    if (!spoken.audio.planes[0].empty())
        takes.emplace_back("spoken", spoken.audio.planes[0]);
    for (const auto& [name, x] : takes) {
        EXPECT_EQ(settingsBefore(x, rate, 4)[681], 0.0f) << name;
        // Three times louder, flat-topped at 0.7 of the original peak.
        const float at = 0.7f * peakOf(x);
        const sk::ChainSettings s = settingsBefore(clippedCopy(x, 3.0f, at), rate, 4);
        EXPECT_NEAR(s[681], 0.995f * at, 0.002f * at) << name;
        EXPECT_GT(s[682], 0.03f) << name;
    }

    // The sung recipe repeats one waveform period after period, so its smooth peaks
    // (neighbours far closer than the flat-top tolerance at 48 kHz) count as hundreds of
    // flat tops at the peak level and the detection switches the de-clip on at once;
    // the de-clip then only redraws those tops, leaving the take all but unchanged.
    const rawtake::Take sung = rawtake::make({rate, rawtake::Layout::Mono, true, -6.0f, 50.0});
    const std::vector<float>& x = sung.audio.planes[0];
    const float peak = peakOf(x);
    const float threshold = settingsBefore(x, rate, 4)[681];
    EXPECT_GT(threshold, 0.995f * 0.985f * peak);
    EXPECT_LT(threshold, 0.995f * peak);
    sk::DeClip unit;
    unit.prepare(rate, 1);
    unit.threshold = threshold;
    std::vector<float> y = x;
    y.resize(x.size() + static_cast<std::size_t>(unit.lookaheadSamples), 0.0f);
    for (std::size_t at = 0; at < y.size(); at += 480) {
        float* p = y.data() + at;
        unit.process(sk::StereoBuffer{{p, p}}, static_cast<int>(std::min<std::size_t>(480, y.size() - at)));
    }
    double signal = 0.0, change = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = static_cast<double>(y[i + static_cast<std::size_t>(unit.lookaheadSamples)]) - x[i];
        signal += static_cast<double>(x[i]) * x[i];
        change += d * d;
    }
    EXPECT_GT(unit.repairedRuns, 0);
    EXPECT_LT(10.0 * std::log10(change / signal), -50.0);
}

} // namespace ORVA_TEST_FILE
