// The second compressor's envelope statistics: block and chunk sizes, the voice rule of
// the 400 ms windows, the spread of a take of known levels and how both figures move
// with the threshold.
#include "BuilderTestSignals.h"

#include "builder/ChainBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;

float coefficient(double ms, double rate) { return static_cast<float>(std::exp(-1.0 / (ms * 0.001 * rate))); }

// Comp 2 as the stage sets it up, at the envelopes' rate.
sk::CompressorStage comp2At(double decimatedRate, float threshold)
{
    sk::CompressorStage c;
    c.sampleRate = decimatedRate;
    c.channels = 1;
    c.powerMode = 1;
    c.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / decimatedRate));
    c.attackCoef = coefficient(12.0, decimatedRate);
    c.releaseCoef = coefficient(80.0, decimatedRate);
    c.slowReleaseCoef = coefficient(900.0, decimatedRate);
    c.thresholdDb = threshold;
    c.slope = 1.0f - 1.0f / 3.0f;
    c.kneeDb = 8.0f;
    return c;
}

struct Stats {
    float mean = -1.0f;
    float spread = -1.0f;
};

Stats statsOf(const std::vector<float>& x, double rate, const sk::TakeAnalysis& take, float threshold,
              const std::vector<std::uint8_t>& flags, std::int32_t chunk = 0)
{
    sk::DecimatedEnvelopes env;
    ChainBuilder::decimateEnvelopes(env, x, &x, rate);
    sk::CompressorStage c = comp2At(env.rate, threshold);
    if (chunk == 0)
        chunk = std::max<std::int32_t>(64, static_cast<std::int32_t>(0.01 * rate));
    Stats s;
    ChainBuilder::comp2EnvelopeStats(take, env, rate, chunk, flags, c, s.mean, s.spread);
    return s;
}

// 1 kHz in sections of `seconds` whose levels alternate between a and b dBFS.
std::vector<float> alternating(double rate, double seconds, int sections, double a, double b)
{
    const auto section = static_cast<std::size_t>(seconds * rate);
    std::vector<float> x = sine(1000.0, 1.0, section * static_cast<std::size_t>(sections), rate);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(x[i] * std::pow(10.0, ((i / section) % 2 == 0 ? a : b) / 20.0));
    return x;
}

TEST(Comp2EnvelopeStats, SpreadOfKnownLevelsWithTheCompressorOff)
{
    const double rate = 48000.0;
    const std::vector<float> x = alternating(rate, 2.0, 6, -20.0, -30.0);
    const sk::TakeAnalysis take = analysisOf(x.size(), rate, sk::FrameClass::voiced);
    const Stats s = statsOf(x, rate, take, 100.0f, std::vector<std::uint8_t>(x.size() / 480 + 1, 1));
    EXPECT_EQ(s.mean, 0.0f) << "a threshold of 100 dB reduces nothing";
    EXPECT_NEAR(s.spread, 10.0f, 0.02);
}

TEST(Comp2EnvelopeStats, ReductionNeverRisesAndSpreadNeverFallsAsTheThresholdRises)
{
    const double rate = 44100.0;
    std::vector<float> x = alternating(rate, 1.5, 8, -12.0, -26.0);
    const std::vector<float> voice = voicedTake(12.0, rate, 0.5);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] *= voice[i] * 4.0f;
    const sk::TakeAnalysis take = analysisOf(x.size(), rate, sk::FrameClass::voiced);
    const std::vector<std::uint8_t> flags(x.size() / 441 + 1, 1);
    const Stats open = statsOf(x, rate, take, 100.0f, flags);
    Stats previous{1e9f, -1e9f};
    for (float threshold = -60.0f; threshold <= 10.0f; threshold += 5.0f) {
        const Stats s = statsOf(x, rate, take, threshold, flags);
        EXPECT_LE(s.mean, previous.mean + 1e-4f) << threshold;
        EXPECT_GE(s.spread, previous.spread - 1e-3f) << threshold;
        EXPECT_LE(s.spread, open.spread + 1e-3f) << threshold;
        previous = s;
    }
    const Stats hard = statsOf(x, rate, take, -50.0f, flags);
    EXPECT_GT(hard.mean, 10.0f);
    EXPECT_LT(hard.spread, open.spread - 5.0f);
}

TEST(Comp2EnvelopeStats, BlocksOf1200GroupsAt48kHz)
{
    // 4 blocks of 4800 samples make one window; 8 windows need 11 blocks. A steady tone
    // spreads by 0; too few windows give 6.
    const double rate = 48000.0;
    struct Case {
        std::size_t samples;
        float spread;
    };
    const Case cases[] = {{0, 6.0f}, {19199, 6.0f}, {19200, 6.0f}, {52799, 6.0f}, {52800, 0.0f}, {96000, 0.0f}};
    const std::vector<float> tone = sine(1000.0, 0.1, 96000, rate);
    for (const Case& c : cases) {
        const std::vector<float> x(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(c.samples));
        const sk::TakeAnalysis take = analysisOf(x.size(), rate, sk::FrameClass::voiced);
        const Stats s = statsOf(x, rate, take, 100.0f, std::vector<std::uint8_t>(200, 1));
        EXPECT_NEAR(s.spread, c.spread, 1e-3) << c.samples; // the filters settle in the first block
        EXPECT_EQ(s.mean, 0.0f);
    }
}

TEST(Comp2EnvelopeStats, ChunksOf120GroupsAt48kHzAndOnlyFlaggedOnesCount)
{
    const double rate = 48000.0;
    const std::vector<float> x = alternating(rate, 0.25, 4, -6.0, -24.0);
    const sk::TakeAnalysis take = analysisOf(x.size(), rate, sk::FrameClass::voiced);
    sk::DecimatedEnvelopes env;
    ChainBuilder::decimateEnvelopes(env, x, &x, rate);

    // Per-group reductions from a compressor of the same settings, fed group by group.
    sk::CompressorStage reference = comp2At(env.rate, -30.0f);
    std::vector<double> r(env.peak.size());
    for (std::size_t g = 0; g < r.size(); ++g)
        r[g] = reference.processSample(env.peak[g], env.power[g]);
    auto chunkMean = [&](std::size_t first, std::size_t groups) {
        double sum = 0.0;
        for (std::size_t g = first; g < first + groups; ++g)
            sum += r[g];
        return sum / static_cast<double>(groups);
    };

    struct Case {
        std::int32_t chunk;
        std::vector<std::uint8_t> flags;
        double expected;
    };
    const Case cases[] = {
        {480, {0, 1}, chunkMean(120, 120)},                                   // 10 ms: 120 groups
        {480, {0, 0, 0, 0, 0, 0, 0, 1, 0, 1}, (chunkMean(840, 120) + chunkMean(1080, 120)) / 2},
        {64, {0, 0, 1}, chunkMean(32, 16)},                                  // 64 samples: 16 groups
        {4, {1, 1, 0}, (r[0] + r[1]) / 2},                                     // under 2 groups: 1
        {480, {0}, 0.0},                                                       // chunks past the flags never count
        {480, {}, 0.0},
    };
    for (const Case& c : cases) {
        sk::CompressorStage comp = comp2At(env.rate, -30.0f);
        float mean = -1.0f, spread = -1.0f;
        ChainBuilder::comp2EnvelopeStats(take, env, rate, c.chunk, c.flags, comp, mean, spread);
        EXPECT_NEAR(mean, c.expected, 1e-4) << c.chunk << " with " << c.flags.size() << " flags";
    }
    EXPECT_GT(chunkMean(120, 120), 5.0) << "the chunks measured do hold reduction";
}

TEST(Comp2EnvelopeStats, AWindowCountsWithSevenVoiceFramesInTen)
{
    // At 36 kHz a 400 ms window spans 14400 samples, nine hops of 1600: ten frames.
    // Frames repeat every ten, so each window holds the pattern once.
    const double rate = 36000.0;
    const std::vector<float> x = sine(1000.0, 0.1, 72000, rate); // 20 blocks, 17 windows
    struct Case {
        int voiceInTen;
        float spread;
    };
    for (const Case& c : {Case{10, 0.0f}, Case{7, 0.0f}, Case{6, 6.0f}, Case{0, 6.0f}}) {
        sk::TakeAnalysis take = analysisOf(x.size(), rate, sk::FrameClass::breath, 1600, 1600);
        for (std::size_t f = 0; f < take.frameClasses.size(); ++f)
            if (static_cast<int>(f % 10) < c.voiceInTen)
                take.frameClasses[f] = sk::classByte(f % 3 == 0 ? sk::FrameClass::sibilant : sk::FrameClass::voiced);
        const Stats s = statsOf(x, rate, take, 100.0f, {});
        EXPECT_NEAR(s.spread, c.spread, 1e-3) << c.voiceInTen << " of 10";
    }
    // Empty envelopes: nothing reduced, nothing to measure.
    {
        sk::CompressorStage c = comp2At(9000.0, -30.0f);
        float mean = -1.0f, spread = -1.0f;
        ChainBuilder::comp2EnvelopeStats(analysisOf(0, rate, sk::FrameClass::voiced), sk::DecimatedEnvelopes{}, rate,
                                         360, {1, 1}, c, mean, spread);
        EXPECT_EQ(mean, 0.0f);
        EXPECT_EQ(spread, 6.0f);
    }
    // A take with no frames cannot be measured.
    sk::TakeAnalysis none;
    EXPECT_EQ(statsOf(x, rate, none, 100.0f, {}).spread, 6.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
