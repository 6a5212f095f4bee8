// The compressor calibrations: the simulators against the compressor's own processing,
// decimated against full rate, the band envelope against a hand-worked band-pass
// figure, and the loudness-drop probes against the static curve on a steady tone.
#include "BuilderTestSignals.h"

#include "builder/ActiveLoudness.h"
#include "builder/ChainBuilder.h"
#include "dsp/ChainModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;

float coefficient(double ms, double rate) { return static_cast<float>(std::exp(-1.0 / (ms * 0.001 * rate))); }

// A compressor set up for a rate, written out here on its own.
sk::CompressorStage compressorAt(double rate, bool power, float threshold, float ratio, float knee)
{
    sk::CompressorStage c;
    c.sampleRate = rate;
    c.channels = 1;
    c.powerMode = power ? 1 : 0;
    c.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / rate));
    c.attackCoef = coefficient(power ? 12.0 : 1.0, rate);
    c.releaseCoef = coefficient(power ? 80.0 : 70.0, rate);
    c.slowReleaseCoef = coefficient(power ? 900.0 : 70.0, rate);
    c.thresholdDb = threshold;
    c.slope = 1.0f - 1.0f / ratio;
    c.kneeDb = knee;
    return c;
}

// A voice whose level steps between phrases, so that the reduction moves.
std::vector<float> phrasedTake(double seconds, double rate)
{
    std::vector<float> x = voicedTake(seconds, rate, 0.3);
    const double gains[] = {1.0, 0.25, 0.6, 0.1, 0.9, 0.4};
    const auto phrase = static_cast<std::size_t>(0.7 * rate);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(x[i] * gains[(i / phrase) % 6]);
    return x;
}

TEST(SimulateCompressor, FullRateIsTheReductionTheCompressorApplies)
{
    const double rate = 48000.0;
    const std::vector<float> x = phrasedTake(2.0, rate);
    for (bool power : {false, true}) {
        sk::CompressorStage applied = compressorAt(rate, power, -28.0f, 4.0f, 6.0f);
        applied.mix = applied.mixTarget = 1.0f;
        sk::CompressorStage simulated = applied;
        std::vector<float> y = x;
        const std::vector<std::uint8_t> one{1};
        constexpr std::size_t kBlock = 480;
        float largest = 0.0f;
        for (std::size_t start = 0; start + kBlock <= x.size(); start += kBlock) {
            float* channel = y.data() + start;
            const float reduction = applied.process(&channel, static_cast<int>(kBlock));
            const std::vector<float> block(x.begin() + static_cast<std::ptrdiff_t>(start),
                                           x.begin() + static_cast<std::ptrdiff_t>(start + kBlock));
            float p95 = 0.0f, mean = 0.0f;
            ChainBuilder::simulateCompressor(block, static_cast<std::int32_t>(kBlock), one, simulated, p95, mean);
            ASSERT_NEAR(mean, reduction, 1e-4) << (power ? "power" : "peak") << " block " << start / kBlock;
            EXPECT_EQ(p95, mean);
            largest = std::max(largest, reduction);
        }
        EXPECT_GT(largest, 3.0f) << "the take is compressed";
    }
}

TEST(SimulateCompressor, DecimatedAgreesWithFullRate)
{
    for (double rate : {22050.0, 44100.0, 48000.0}) {
        const std::vector<float> x = phrasedTake(4.2, rate);
        sk::DecimatedEnvelopes env;
        ChainBuilder::decimateEnvelopes(env, x, nullptr, rate);
        EXPECT_EQ(env.factor, rate >= 32000.0 ? 4 : 2);
        EXPECT_DOUBLE_EQ(env.rate, rate / env.factor);
        ASSERT_EQ(env.peak.size(), x.size() / static_cast<std::size_t>(env.factor));
        const auto block = std::max<std::int32_t>(64, static_cast<std::int32_t>(0.01 * rate));
        const std::vector<std::uint8_t> mask(x.size() / static_cast<std::size_t>(block) + 1, 1);
        for (bool power : {false, true}) {
            sk::CompressorStage full = compressorAt(rate, power, -30.0f, 3.0f, 8.0f);
            sk::CompressorStage decimated = compressorAt(env.rate, power, -30.0f, 3.0f, 8.0f);
            float p95Full = 0, meanFull = 0, p95Dec = 0, meanDec = 0;
            ChainBuilder::simulateCompressor(x, block, mask, full, p95Full, meanFull);
            ChainBuilder::simulateCompressorDecimated(env, block, mask, decimated, p95Dec, meanDec);
            EXPECT_GT(p95Full, 4.0f);
            EXPECT_NEAR(p95Dec, p95Full, 0.5) << rate << (power ? " power" : " peak");
            EXPECT_NEAR(meanDec, meanFull, 0.5) << rate << (power ? " power" : " peak");
        }
    }
}

TEST(SimulateCompressor, BlocksMasksAndEmptyInput)
{
    const double rate = 48000.0;
    const std::vector<float> x = phrasedTake(0.5, rate);
    sk::DecimatedEnvelopes env;
    ChainBuilder::decimateEnvelopes(env, x, nullptr, rate);

    // A block shorter than the factor is one decimated sample: block 5 is group 5.
    std::vector<std::uint8_t> mask(env.peak.size(), 0);
    mask[5] = 1;
    sk::CompressorStage c = compressorAt(env.rate, false, -40.0f, 4.0f, 0.0f);
    sk::CompressorStage reference = c;
    float expected = 0.0f;
    for (std::size_t g = 0; g <= 5; ++g)
        expected = reference.processSample(env.peak[g], env.power[g]);
    float p95 = 0, mean = 0;
    ChainBuilder::simulateCompressorDecimated(env, 3, mask, c, p95, mean);
    EXPECT_EQ(mean, expected);
    EXPECT_EQ(p95, expected);
    EXPECT_GT(mean, 0.0f);

    // No marked block, or a mask that ends before the blocks do: nothing counts.
    c = compressorAt(rate, false, -40.0f, 4.0f, 0.0f);
    ChainBuilder::simulateCompressor(x, 480, std::vector<std::uint8_t>(3, 0), c, p95, mean);
    EXPECT_EQ(p95, 0.0f);
    EXPECT_EQ(mean, 0.0f);
    ChainBuilder::simulateCompressor({}, 480, std::vector<std::uint8_t>(3, 1), c, p95, mean);
    EXPECT_EQ(mean, 0.0f);
    ChainBuilder::simulateCompressorDecimated(sk::DecimatedEnvelopes{}, 480, {1, 1}, c, p95, mean);
    EXPECT_EQ(p95, 0.0f);

    // The key's K-weighted energy per group; samples past the last whole group are dropped.
    const std::vector<float> odd(x.begin(), x.begin() + 4003);
    ChainBuilder::decimateEnvelopes(env, odd, &odd, rate);
    ASSERT_EQ(env.keyEnergy.size(), 1000u);
    std::vector<float> weighted;
    sk::kWeight(weighted, odd, rate);
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
        sum += static_cast<double>(weighted[400 + i]) * weighted[400 + i];
    EXPECT_FLOAT_EQ(env.keyEnergy[100], static_cast<float>(sum));
    EXPECT_FLOAT_EQ(env.power[100], (odd[400] * odd[400] + odd[401] * odd[401] + odd[402] * odd[402] +
                                     odd[403] * odd[403]) / 4.0f);
}

TEST(MeasureBandEnvelope, LevelOfABandAgainstTheWholeOverVowelBlocks)
{
    const double rate = 48000.0;
    constexpr std::int32_t kBlock = 480;
    // A 2 kHz tone through a 1 kHz band-pass of Q 1: 1 / sqrt(1 + (2 - 0.5)^2), -5.12 dB.
    const double expected = -10.0 * std::log10(1.0 + 1.5 * 1.5);
    const std::vector<float> x = sine(2000.0, 0.3, 200 * kBlock, rate);
    const sk::TakeAnalysis take = analysisOf(x.size(), rate, sk::FrameClass::voiced, 480, 960);
    float weights[24];

    std::vector<std::uint8_t> mask(201, 0);
    std::fill(mask.begin() + 100, mask.end(), 1); // blocks 100..199: 100 blocks, after the envelopes settle
    const float level = ChainBuilder::measureBandEnvelope(take, x, rate, kBlock, mask, 1000.0f, 1.0f, 50.0f, -99.0f,
                                                          weights);
    EXPECT_NEAR(level, expected, 0.1);
    EXPECT_EQ(weights[12], 1.0f) << "every block sits at the level";

    // 99 counted blocks: the fallback and Gaussian weights, centred by the percentile.
    struct Case {
        float percent, centre;
    };
    for (const Case& c : {Case{50.0f, -0.9f}, Case{69.9f, -0.9f}, Case{70.0f, -2.9f}, Case{95.0f, -2.9f}}) {
        std::vector<std::uint8_t> short99 = mask;
        short99[150] = 0;
        EXPECT_EQ(ChainBuilder::measureBandEnvelope(take, x, rate, kBlock, short99, 1000.0f, 1.0f, c.percent, -7.5f,
                                                    weights),
                  -7.5f);
        float gaussian[24];
        sk::gaussianBandWeights(gaussian, c.centre, 3.5f);
        for (int i = 0; i < 24; ++i)
            ASSERT_EQ(weights[i], gaussian[i]) << c.percent;
    }

    // Blocks whose last sample falls in a frame that is not a vowel do not count.
    sk::TakeAnalysis sibilant = take;
    sibilant.frameClasses[sibilant.frameClasses.size() / 2 + 40] = sk::classByte(sk::FrameClass::sibilant);
    EXPECT_EQ(ChainBuilder::measureBandEnvelope(sibilant, x, rate, kBlock, mask, 1000.0f, 1.0f, 50.0f, -7.5f, weights),
              -7.5f);
}

TEST(LevelSpreadWeights, SharesOfLevelsAroundThePercentile)
{
    float w[24];
    ChainBuilder::levelSpreadWeights({-3.0f, -3.5f, 0.2f, 20.0f, -40.0f}, -3.0f, w);
    EXPECT_FLOAT_EQ(w[12], 0.2f);  // -3: floor(0 + 12)
    EXPECT_FLOAT_EQ(w[11], 0.2f);  // -3.5: floor(11.5)
    EXPECT_FLOAT_EQ(w[15], 0.2f);  // 0.2: floor(15.2)
    EXPECT_FLOAT_EQ(w[23], 0.2f);  // held at the top
    EXPECT_FLOAT_EQ(w[0], 0.2f);   // held at the bottom
    ChainBuilder::levelSpreadWeights({}, 0.0f, w);
    for (float v : w)
        ASSERT_EQ(v, 0.0f);
}

TEST(LoudnessDropProbes, SteadyToneDropsByTheStaticReduction)
{
    const double rate = 48000.0;
    constexpr std::int32_t kBlock = 480;
    // -20 dBFS peak, -20 dB in the power detector's terms (mean square + 3.01 dB).
    const std::vector<float> x = sine(1000.0, 0.1, static_cast<std::size_t>(3.0 * rate), rate);
    const sk::TakeAnalysis take = analysisOf(x.size(), rate, sk::FrameClass::voiced);
    const float r = sk::activeLoudness(take, x, rate);

    sk::ChainSettings s;
    s[101] = -32.0f; // comp 1 T
    s[102] = 4.0f;   // ratio
    s[103] = 0.0f;   // knee
    s[313] = 20.0f;  // comp 1 level term L
    s[110] = 3.0f;
    s[111] = 0.0f;
    s[316] = 10.0f;  // comp 2 level term L
    float t = 0.0f, v = 0.0f, k = 1.0f;
    const ChainBuilder::CompressorProbe probe{&s, &t, &v, &k};

    // Each case sets the values the probe reads so that its threshold is -30 dB.
    struct Case {
        const char* name;
        float (*run)(const sk::TakeAnalysis&, const std::vector<float>&, double, std::int32_t,
                     const ChainBuilder::CompressorProbe&, float);
        float t, v, k, expected;
    };
    const Case cases[] = {
        {"comp1", &ChainBuilder::comp1LoudnessDrop, 0.0f, 4.0f, 1.0f, 7.5f},            // -32 + 0.5 x 4
        {"comp1 from level", &ChainBuilder::comp1LoudnessDropFromLevel, 0.0f, 0.0f, 2.0f, 7.5f}, // T -20: -20 - (20 - 0) / 2
        {"comp2", &ChainBuilder::comp2LoudnessDrop, -31.0f, 2.0f, 1.0f, 20.0f / 3.0f},  // -31 + 0.5 x 2
        {"comp2 from level", &ChainBuilder::comp2LoudnessDropFromLevel, -25.0f, 0.0f, 2.0f, 20.0f / 3.0f},
    };
    for (const Case& c : cases) {
        t = c.t;
        v = c.v;
        k = c.k;
        if (c.run == &ChainBuilder::comp1LoudnessDropFromLevel)
            s[101] = -20.0f; // -20 - (20 - 0) / 2
        EXPECT_NEAR(c.run(take, x, rate, kBlock, probe, r), c.expected, 0.15) << c.name;
        s[101] = -32.0f;
    }

    // The values are read at each call through the capture: a higher level value raises
    // comp 1's threshold above the tone.
    v = 30.0f;
    k = 1.0f;
    EXPECT_EQ(ChainBuilder::comp1LoudnessDrop(take, x, rate, kBlock, probe, r), 0.0f);

    // Bounds: louder than R gives 0, a fall of far more than 30 LU gives 30, an empty
    // take (active loudness -30) gives R + 30 held to 0..30.
    v = 0.0f;
    EXPECT_EQ(ChainBuilder::comp1LoudnessDrop(take, x, rate, kBlock, probe, r - 20.0f), 0.0f);
    s[101] = -100.0f;
    s[102] = 100.0f;
    EXPECT_EQ(ChainBuilder::comp1LoudnessDrop(take, x, rate, kBlock, probe, r), 30.0f);
    EXPECT_EQ(ChainBuilder::comp1LoudnessDrop(take, {}, rate, kBlock, probe, -45.0f), 0.0f);
    EXPECT_EQ(ChainBuilder::comp1LoudnessDrop(take, {}, rate, kBlock, probe, -20.0f), 10.0f);
    EXPECT_EQ(ChainBuilder::comp2LoudnessDrop(take, {}, rate, kBlock, probe, 12.0f), 30.0f);
    // The probe works on a copy: the take is untouched.
    EXPECT_EQ(sk::activeLoudness(take, x, rate), r);
}

} // namespace

} // namespace ORVA_TEST_FILE
