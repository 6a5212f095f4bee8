#include "prep/BufferMeasures.h"
#include "dsp/WorkPool.h"
#include "prep/TakeAnalysisSteps.h"
#include "prep/KWeighting.h"

#include "TakeFixtures.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::prep::blockLevelsDb;
using sk::prep::bufferLoudness;

double libebur128Loudness(const sk::AudioBuffer& b)
{
    const auto ch = static_cast<unsigned>(b.channels);
    ebur128_state* st = ebur128_init(ch, static_cast<unsigned long>(b.sampleRate), EBUR128_MODE_I);
    const std::size_t n = b.planes[0].size();
    std::vector<float> inter(n * ch);
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < ch; ++c)
            inter[i * ch + c] = b.planes[c][i];
    ebur128_add_frames_float(st, inter.data(), n);
    double lufs = 0.0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

TEST(BufferMeasures, BeforeLoudnessOfTheDecidedBufferMatchesLibebur128)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        const std::vector<float>& voice = takefix::speechWithPauses(rate);
        ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
        std::vector<float> noisy = voice;
        takefix::add(noisy, takefix::whiteNoise(noisy.size(), -60.0f, 3));
        std::vector<float> other(voice.size(), 0.0f); // a second, later voice on the right
        const auto shift = static_cast<std::size_t>(0.37 * rate);
        for (std::size_t i = shift; i < other.size(); ++i)
            other[i] = 0.7f * voice[i - shift];
        takefix::add(other, takefix::whiteNoise(other.size(), -58.0f, 4));

        struct Case {
            const char* name;
            sk::AudioBuffer input;
            float scaleDb;
        };
        std::vector<Case> cases;
        cases.push_back({"mono", takefix::mono(noisy, rate), 0.0f});
        cases.push_back({"dual mono", takefix::stereo(noisy, noisy, rate), -12.0f});
        cases.push_back({"real stereo", takefix::stereo(noisy, other, rate), -20.0f});
        for (auto& c : cases) {
            for (int ch = 0; ch < c.input.channels; ++ch)
                for (auto& v : c.input.planes[static_cast<std::size_t>(ch)])
                    v *= std::pow(10.0f, c.scaleDb / 20.0f);
            const std::int32_t decision = sk::prep::decideStereo(c.input);
            sk::AudioBuffer audio;
            sk::prep::takeDecidedChannels(c.input, decision, audio);
            std::vector<float> monoSignal, levels;
            sk::prep::monoMix(audio, monoSignal);
            sk::AudioBuffer work = audio;
            sk::prep::removeDcAndRumble(work);
            sk::prep::monoMix(work, monoSignal);
            blockLevelsDb(monoSignal, sk::prep::analysisBlockLength(rate), levels);
            const float gain = sk::prep::analysisGainFromLevels(levels);
            const double ours = bufferLoudness(audio, gain) - gain;
            const double reference = libebur128Loudness(audio);
            ASSERT_GT(reference, -50.0) << c.name;
            EXPECT_NEAR(ours, reference, 0.05) << c.name << " at " << rate << " Hz";
        }
    }
}

// A take long enough for many weighting pieces, each louder or quieter than the one
// before and under a loud low tone, so that a piece measured with another's samples
// or begun from another state moves the result:
// the same bits for every count of threads, the figure an independent meter gives,
// and a mono take measures as the same take on two channels, 3 dB down.
TEST(BufferMeasures, LoudnessOfALongTakeIsTheSameForAnyThreads)
{
    const double rate = 48000.0;
    std::vector<float> x = takefix::whiteNoise(static_cast<std::size_t>(61.3 * rate), -30.0f, 9);
    const std::size_t piece = sk::walkPieceLength(x.size(), 4800);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = x[i] * (0.2f + 0.15f * static_cast<float>((i / piece) % 5)) +
               0.5f * static_cast<float>(std::sin(2.0 * M_PI * 41.0 * static_cast<double>(i) / rate));
    ASSERT_GT(x.size() / piece, 8u);
    const sk::AudioBuffer mono = takefix::mono(x, rate), both = takefix::stereo(x, x, rate);
    const float alone = bufferLoudness(mono, 0.0f);
    for (const int threads : {1, 2, 3, 4}) {
        sk::WorkPool pool(threads);
        EXPECT_EQ(bufferLoudness(mono, 0.0f, &pool), alone) << threads;
    }
    EXPECT_NEAR(alone, libebur128Loudness(mono), 0.05);
    // Each block's power on two equal channels is twice its power on one, exactly.
    EXPECT_NEAR(bufferLoudness(both, 0.0f) - 10.0 * std::log10(2.0), alone, 1e-5);
}

// The K-weighted mean square of every frame, weighted four pieces at a time in the
// lanes of a vector, or eight (two fours in step) when the threads are few: each
// piece's frames are those its own scalar walk gives (from rest, warmed up over the
// weighting's memory before the piece), to the bit, for any count of threads, with a
// last piece and a last frame cut short and a last group of eight only half real.
TEST(BufferMeasures, WeightedFramesInLanesAreEachPiecesOwnWalk)
{
    const double rate = 44100.0;
    const std::size_t frame = 441, length = 29 * 100000 + 123;
    std::vector<float> x = takefix::whiteNoise(length, -20.0f, 17);
    for (std::size_t i = 0; i < length; ++i)
        x[i] += 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 37.0 * static_cast<double>(i) / rate));
    const std::size_t piece = sk::walkPieceLength(length, frame);
    const std::size_t frames = (length + frame - 1) / frame;
    ASSERT_GT(length / piece, 9u);

    std::vector<double> plain(frames);
    const sk::prep::KWeighting rest(rate);
    for (std::size_t p = 0; p * piece < length; ++p) {
        sk::prep::KWeighting w = rest;
        if (p > 0)
            for (std::size_t i = p * piece - rest.memory(); i < p * piece; ++i)
                w.process(x[i]);
        for (std::size_t from = p * piece; from < std::min(length, (p + 1) * piece); from += frame) {
            const std::size_t to = std::min({from + frame, length, (p + 1) * piece});
            double sum = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                const double z = w.process(x[i]);
                sum += z * z;
            }
            plain[from / frame] = sum / static_cast<double>(to - from);
        }
    }
    for (const int threads : {0, 1, 3, 4}) {
        std::unique_ptr<sk::WorkPool> pool;
        if (threads > 0)
            pool = std::make_unique<sk::WorkPool>(threads);
        std::vector<double> laned(frames, -1.0);
        ASSERT_TRUE(sk::prep::kWeightedMeanSquares(x.data(), length, frame, piece, rate, laned.data(), pool.get()));
        std::size_t apart = 0;
        for (std::size_t k = 0; k < frames; ++k)
            apart += laned[k] != plain[k];
        EXPECT_EQ(apart, 0u) << threads << " threads";
    }
}

TEST(BufferMeasures, LoudnessEdgeCases)
{
    // a 997 Hz sine of peak 0.1 on one channel, 3 s at 48 kHz: -23.0 LUFS
    const auto tone = takefix::mono(takefix::sine(144000, 48000.0, 997.0, 0.1), 48000.0);
    EXPECT_NEAR(bufferLoudness(tone, 0.0f), -23.0, 0.05);
    // the extra gain acts before the gates and is added to the result
    EXPECT_NEAR(bufferLoudness(tone, 10.0f), -13.0, 0.05);
    // shorter than one 100 ms block
    EXPECT_EQ(bufferLoudness(takefix::mono(takefix::sine(4799, 48000.0, 997.0, 0.5), 48000.0), 0.0f), -70.0f);
    // two blocks: one gating block, the mean of both
    const float two = bufferLoudness(takefix::mono(takefix::sine(9600, 48000.0, 997.0, 0.1), 48000.0), 0.0f);
    EXPECT_GT(two, -26.0f);
    EXPECT_LT(two, -22.0f);
    // silence
    EXPECT_EQ(bufferLoudness(takefix::mono(std::vector<float>(48000, 0.0f), 48000.0), 0.0f), -70.0f);
}

TEST(BufferMeasures, PeaksMonoMixAndBlockLevels)
{
    using sk::prep::samplePeakDb;
    using sk::prep::truePeakDb;
    const auto zeros = takefix::mono(std::vector<float>(1000, 0.0f), 48000.0);
    EXPECT_NEAR(samplePeakDb(zeros), -300.0f, 1e-3);
    EXPECT_NEAR(truePeakDb(zeros), -300.0f, 1e-3);

    std::vector<float> click(2000, 0.0f);
    click[1000] = 1.0f;
    EXPECT_NEAR(samplePeakDb(takefix::mono(click, 48000.0)), 0.0f, 1e-6);
    EXPECT_GE(truePeakDb(takefix::mono(click, 48000.0)), 0.0f);

    // a sine at fs/4 sampled off its crests: the inter-sample peak is 3 dB over the samples
    const auto offCrest = takefix::mono(takefix::sine(4800, 48000.0, 12000.0, 0.5, M_PI / 4.0), 48000.0);
    EXPECT_NEAR(samplePeakDb(offCrest), 20.0f * std::log10(0.5f * std::sqrt(0.5f)), 0.01f);
    EXPECT_NEAR(truePeakDb(offCrest), 20.0f * std::log10(0.5f), 0.2f);

    sk::AudioBuffer none;
    std::vector<float> out{1.0f};
    sk::prep::monoMix(none, out);
    EXPECT_TRUE(out.empty());
    sk::prep::monoMix(takefix::stereo({1.0f, 0.5f}, {0.0f, 0.5f}, 48000.0), out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f}));

    std::vector<float> signal(25, 1.0f);
    for (std::size_t i = 20; i < 25; ++i)
        signal[i] = 0.0f; // the last block holds 5 samples: 0.5 when divided by 5
    for (std::size_t i = 0; i < 5; ++i)
        signal[20 + i] = i < 2 ? 1.0f : 0.0f;
    std::vector<float> levels;
    blockLevelsDb(signal, 10, levels);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_NEAR(levels[2], 10.0f * std::log10((1.0f + 0.4f) / 2.0f), 1e-5f);
    EXPECT_NEAR(levels[0], 0.0f, 1e-6f);
    blockLevelsDb(std::vector<float>(30, 0.0f), 10, levels);
    EXPECT_NEAR(levels[1], -300.0f, 1e-3f);
}

TEST(BufferMeasures, RankStatistics)
{
    using sk::prep::loudBlockLevelDb;
    using sk::prep::percentile;
    std::vector<float> v{1, 2, 3, 4};
    EXPECT_EQ(percentile(v, 50.0f), 3.0f);
    EXPECT_EQ(percentile(v, 0.0f), 1.0f);
    EXPECT_EQ(percentile(v, 100.0f), 4.0f);
    std::vector<float> empty;
    EXPECT_EQ(percentile(empty, 50.0f), 0.0f);
    EXPECT_EQ(loudBlockLevelDb(empty), -120.0f);

    std::vector<float> one{-7.0f};
    EXPECT_EQ(loudBlockLevelDb(one), -7.0f);
    std::vector<float> many;
    for (int i = 0; i < 21; ++i)
        many.push_back(static_cast<float>(i));
    EXPECT_EQ(loudBlockLevelDb(many), 19.0f); // k = 1: the second largest
    many.clear();
    for (int i = 0; i < 10000; ++i)
        many.push_back(static_cast<float>((i * 7919) % 10000));
    EXPECT_EQ(loudBlockLevelDb(many), 9999.0f - 300.0f); // the 301st largest
}

TEST(BufferMeasures, DcAndRumbleAreRemoved)
{
    auto constant = takefix::mono(std::vector<float>(48000, 0.3f), 48000.0);
    sk::prep::removeDcAndRumble(constant);
    for (const float v : constant.planes[0])
        ASSERT_LT(std::fabs(v), 1e-6f);

    // 20 Hz rumble loses most of its level, 1 kHz keeps it
    auto rumble = takefix::mono(takefix::sine(96000, 48000.0, 20.0, 0.5), 48000.0);
    auto tone = takefix::mono(takefix::sine(96000, 48000.0, 1000.0, 0.5), 48000.0);
    sk::prep::removeDcAndRumble(rumble);
    sk::prep::removeDcAndRumble(tone);
    rumble.planes[0].erase(rumble.planes[0].begin(), rumble.planes[0].begin() + 48000);
    tone.planes[0].erase(tone.planes[0].begin(), tone.planes[0].begin() + 48000);
    EXPECT_LT(sk::prep::samplePeakDb(rumble), 20.0f * std::log10(0.5f) - 12.0f);
    EXPECT_NEAR(sk::prep::samplePeakDb(tone), 20.0f * std::log10(0.5f), 0.05f);
}

// A copy or a mono mix is the plain one whether the storage it goes to is empty, of
// another size or already the take's (then written in ranges on the pool's threads),
// with a right plane shorter than the left counted as silence.
TEST(BufferMeasures, CopiesAndMixesInRangesAreThePlainOnes)
{
    const std::size_t n = 3 * (std::size_t{1} << 16) + 123;
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const int channels : {1, 2})
        for (const std::size_t rightLength : {n, n - 70000})
            for (const std::size_t held : {std::size_t{0}, std::size_t{100}, n})
                for (const int threads : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << channels << " " << rightLength << " " << held << " " << threads);
                    sk::AudioBuffer b;
                    b.sampleRate = 48000.0;
                    b.channels = channels;
                    b.planes[0].resize(n);
                    for (float& x : b.planes[0])
                        x = u(gen);
                    if (channels == 2) {
                        b.planes[1].resize(rightLength);
                        for (float& x : b.planes[1])
                            x = u(gen);
                    }
                    std::vector<float> plain(n);
                    for (std::size_t i = 0; i < n; ++i)
                        plain[i] = channels == 1 ? b.planes[0][i]
                                   : i < rightLength ? 0.5f * (b.planes[0][i] + b.planes[1][i])
                                                     : 0.5f * b.planes[0][i];
                    sk::WorkPool pool(threads);
                    std::vector<float> mix(held, 9.0f);
                    sk::prep::monoMix(b, mix, &pool);
                    EXPECT_EQ(mix, plain);

                    sk::AudioBuffer copy;
                    copy.planes[0].assign(held, 9.0f);
                    copy.planes[1].assign(held, 9.0f);
                    sk::prep::copyBuffer(b, copy, &pool);
                    EXPECT_EQ(copy.channels, b.channels);
                    EXPECT_EQ(copy.planes[0], b.planes[0]);
                    EXPECT_EQ(copy.planes[1], b.planes[1]);
                }
}

// The block levels of a buffer's mono mix, formed without the mix, equal those of
// monoMix's output; a right plane shorter than the left counts as silence there.
TEST(BufferMeasures, MixLevelsWithoutTheMixEqualThoseOfTheMix)
{
    const double rate = 48000.0;
    for (const int channels : {1, 2})
        for (const std::size_t rightLength : {std::size_t{48000}, std::size_t{47000}}) {
            sk::AudioBuffer b;
            b.sampleRate = rate;
            b.channels = channels;
            b.planes[0] = takefix::sine(48000, rate, 440.0, 0.3);
            if (channels == 2) {
                b.planes[1] = takefix::sine(rightLength, rate, 97.0, 0.2);
            }
            std::vector<float> mix, expected, levels;
            sk::prep::monoMix(b, mix);
            blockLevelsDb(mix, 480, expected);
            sk::prep::mixBlockLevelsDb(b, 480, levels);
            EXPECT_EQ(levels, expected) << channels << " " << rightLength;
        }
}

// The true peak measured in ranges on a pool gives the plain walk's bits: chains of
// loud samples that straddle a range's edge, gaps of exactly 160 and 161 samples
// there, a stereo take whose loud stretch is in the second plane, a NaN, a stretch
// at the very start and the very end, an empty and a one-sample buffer.
TEST(BufferMeasures, TruePeakInRangesEqualsThePlainWalk)
{
    constexpr std::size_t kEdge = std::size_t{1} << 18; // the ranges' length
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const auto quiet = [&](std::size_t n) {
        std::vector<float> x(n);
        for (auto& v : x)
            v = noise(gen);
        return x;
    };
    struct Case {
        const char* name;
        std::size_t frames;
        int channels;
        std::vector<std::pair<std::size_t, float>> loud; // (index, value) in plane 0, or plane 1 past frames
    };
    const std::size_t n = 3 * kEdge + 1000;
    const Case cases[] = {
        {"chain over an edge", n, 1, {{kEdge - 100, 0.9f}, {kEdge + 50, -0.95f}, {kEdge + 200, 0.8f}}},
        {"gap of 160 over an edge", n, 1, {{kEdge - 80, 0.9f}, {kEdge + 80, 0.9f}}},
        {"gap of 161 over an edge", n, 1, {{kEdge - 80, 0.9f}, {kEdge + 81, 0.91f}}},
        {"many short chains", n, 1, {}},
        {"second plane", n, 2, {{n + 2 * kEdge + 5, 0.99f}, {n + 10, 0.97f}}},
        {"start and end", n, 1, {{0, 1.0f}, {3, -1.0f}, {n - 1, 0.99f}}},
        {"a NaN among loud samples", n, 1, {{kEdge + 7, std::numeric_limits<float>::quiet_NaN()}, {kEdge + 9, 0.9f}}},
        {"one sample", 1, 1, {{0, 0.5f}}},
        {"empty", 0, 1, {}},
    };
    for (const auto& k : cases) {
        sk::AudioBuffer b;
        b.sampleRate = 48000.0;
        b.channels = k.channels;
        for (int c = 0; c < k.channels; ++c)
            b.planes[static_cast<std::size_t>(c)] = quiet(k.frames);
        if (std::strcmp(k.name, "many short chains") == 0)
            for (std::size_t i = 1000; i < k.frames; i += 997)
                b.planes[0][i] = (i % 3 == 0 ? -0.7f : 0.7f) + 0.01f * static_cast<float>(i % 11);
        for (const auto& [i, v] : k.loud) {
            if (i >= k.frames)
                b.planes[1][i - k.frames] = v;
            else
                b.planes[0][i] = v;
        }
        const float plain = sk::prep::truePeakDb(b);
        for (const int threads : {1, 2, 4}) {
            sk::WorkPool pool(threads);
            const float ranged = sk::prep::truePeakDb(b, &pool);
            EXPECT_EQ(std::memcmp(&plain, &ranged, sizeof plain), 0)
                << k.name << " at " << threads << " threads: " << plain << " against " << ranged;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
