// The built record judged by the vocal chain itself: rendered through sk::VocalChain,
// the take must come out as the builder's own render says it will, at -18 LUFS by
// libebur128, with its reverb send returning the wanted level.
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "builder/RenderedTake.h"
#include "chain/VocalChain.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "tests/builder/BuilderFrontEndSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
