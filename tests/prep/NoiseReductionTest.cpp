#include "prep/NoiseReduction.h"
#include "dsp/WorkPool.h"

#include "dsp/RealFft.h"
#include "tests/support/AllocationControl.h"
#include "tests/prep/TakeFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <new>
#include <numbers>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// The noise profile as the analysis measures it: mean |X|^2 of square-root-Hann
// windowed frames of a noise-only signal.
sk::prep::NoiseSpectrum profileOf(const std::vector<float>& noiseOnly, int size)
{
    sk::prep::NoiseSpectrum p;
    p.fftSize = size;
    p.measured = true;
    p.power.assign(static_cast<std::size_t>(size / 2 + 1), 0.0);
    sk::RealFft fft(size);
    std::vector<float> frame(static_cast<std::size_t>(size)), re(p.power.size()), im(p.power.size());
    int frames = 0;
    for (std::size_t start = 0; start + static_cast<std::size_t>(size) <= noiseOnly.size(); start += static_cast<std::size_t>(size / 2)) {
        for (int i = 0; i < size; ++i)
            frame[static_cast<std::size_t>(i)] = noiseOnly[start + static_cast<std::size_t>(i)]
                * static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / size)));
        fft.forward(frame.data(), re.data(), im.data());
        for (std::size_t k = 0; k < p.power.size(); ++k)
            p.power[k] += static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
        ++frames;
    }
    for (double& v : p.power)
        v /= frames;
    p.frames = frames;
    return p;
}

double energyDb(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

TEST(NoiseReduction, SpeechKeepsItsLevelWhileThePausesFallByTheDepth)
{
    const double rate = 48000.0;
    const std::vector<float>& speech = takefix::speechWithPauses(rate);
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or sox is missing";
    std::vector<float> noisy = speech;
    takefix::add(noisy, takefix::whiteNoise(noisy.size(), -60.0f, 11));
    const sk::prep::NoiseSpectrum profile = profileOf(takefix::whiteNoise(10 * 48000, -60.0f, 12), 2048);

    // the three pauses are 0.8 s of noise; the speech lies between them
    const auto pause = static_cast<std::size_t>(0.8 * rate);
    const std::size_t sentence = (noisy.size() - 3 * pause) / 2;
    const std::size_t pauses[] = {0, pause + sentence, 2 * (pause + sentence)};
    const std::size_t talk[] = {pause, 2 * pause + sentence};
    const std::size_t margin = static_cast<std::size_t>(0.1 * rate);

    for (float depth : {6.0f, 12.0f, 18.0f, 24.0f}) {
        sk::AudioBuffer take = takefix::mono(noisy, rate);
        ASSERT_TRUE(sk::prep::reduceNoise(take, profile, depth, sk::prep::Progress{}, 1.0f));
        const std::vector<float>& out = take.planes[0];
        for (std::size_t p : pauses) {
            const double fall = energyDb(noisy, p + margin, p + pause - margin) - energyDb(out, p + margin, p + pause - margin);
            EXPECT_NEAR(fall, depth, 0.5) << "depth " << depth << " pause at " << p;
        }
        for (std::size_t s : talk) {
            const double change = energyDb(out, s, s + sentence) - energyDb(noisy, s, s + sentence);
            EXPECT_LT(std::fabs(change), 0.25) << "depth " << depth;
        }
    }
}

TEST(NoiseReduction, NothingToDoLeavesTheTakeBitIdentical)
{
    const double rate = 48000.0;
    const std::vector<float> x = takefix::whiteNoise(20000, -40.0f, 5);
    const sk::prep::NoiseSpectrum profile = profileOf(takefix::whiteNoise(40000, -40.0f, 6), 1024);

    struct Case {
        const char* what;
        float depth;
        std::size_t length;
        std::size_t bins;
    };
    const Case cases[] = {
        {"depth 0", 0.0f, 20000, 513},
        {"depth 0.4", 0.4f, 20000, 513},
        {"depth not a number", std::nanf(""), 20000, 513},
        {"profile of another size", 12.0f, 20000, 512},
        {"take one sample short of a frame", 12.0f, 1023, 513},
    };
    for (const Case& c : cases) {
        sk::prep::NoiseSpectrum p = profile;
        p.power.resize(c.bins, 1.0);
        const std::vector<float> in(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(c.length));
        sk::AudioBuffer take = takefix::stereo(in, in, rate);
        std::vector<float> handed{1.0f};
        EXPECT_TRUE(sk::prep::reduceNoise(take, p, c.depth, sk::prep::Progress{}, 1.0f, &handed)) << c.what;
        EXPECT_EQ(take.planes[0], in) << c.what;
        EXPECT_EQ(take.planes[1], in) << c.what;
        EXPECT_EQ(handed, std::vector<float>{1.0f}) << c.what; // nothing changed, nothing handed on
    }

    // exactly one frame long is processed; the plane it replaced is handed on whole,
    // and the result is the one made without asking for it
    const std::vector<float> one(x.begin(), x.begin() + 1024);
    sk::AudioBuffer take = takefix::mono(one, rate), plain = take;
    std::vector<float> handed;
    EXPECT_TRUE(sk::prep::reduceNoise(take, profile, 12.0f, sk::prep::Progress{}, 1.0f, &handed));
    EXPECT_TRUE(sk::prep::reduceNoise(plain, profile, 12.0f, sk::prep::Progress{}, 1.0f));
    EXPECT_NE(take.planes[0], one);
    EXPECT_EQ(take.planes[0], plain.planes[0]);
    EXPECT_EQ(handed, one);
    sk::AudioBuffer none;
    EXPECT_TRUE(sk::prep::reduceNoise(none, profile, 12.0f, sk::prep::Progress{}, 1.0f));
}

TEST(NoiseReduction, CancelledRunLeavesTheTakeUnchanged)
{
    const std::vector<float> x = takefix::whiteNoise(48000 * 4, -40.0f, 7);
    const sk::prep::NoiseSpectrum profile = profileOf(takefix::whiteNoise(48000, -40.0f, 8), 1024);
    std::atomic<float> value{0.0f};
    for (int which = 0; which < 2; ++which) {
        std::atomic<std::uint8_t> cancel{static_cast<std::uint8_t>(which == 0 ? 1 : 0)};
        std::atomic<std::uint8_t> stop{static_cast<std::uint8_t>(which == 1 ? 1 : 0)};
        const sk::prep::Progress progress{&value, &cancel, &stop, 0.0f, 0.3f};
        sk::AudioBuffer take = takefix::mono(x, 48000.0);
        EXPECT_FALSE(sk::prep::reduceNoise(take, profile, 12.0f, progress, 1.0f));
        EXPECT_EQ(take.planes[0], x);
    }

    // A cancel raised once the first blocks are done (as their report passes 5 %): the
    // result so far is dropped, not left half-written in the take, on the caller alone or
    // with blocks side by side.
    for (const int threads : {1, 4}) {
        sk::WorkPool pool(threads);
        const std::vector<float> longer = takefix::whiteNoise(48000 * 30, -40.0f, 9);
        const sk::prep::NoiseSpectrum small = profileOf(takefix::whiteNoise(48000, -40.0f, 8), 256);
        std::atomic<std::uint8_t> cancel{0}, stop{0};
        std::atomic<float> at{0.0f};
        const std::function<void(float)> told = [&cancel](float reported) {
            if (reported >= 0.05f)
                cancel.store(1);
        };
        sk::AudioBuffer take = takefix::mono(longer, 48000.0);
        const bool finished =
            sk::prep::reduceNoise(take, small, 12.0f, {&at, &cancel, &stop, 0.0f, 1.0f, &pool, nullptr, &told}, 1.0f);
        // (Thirty seconds in frames of 256 are about 45 blocks; the cancel lands among them.)
        EXPECT_EQ(cancel.load(), 1) << threads << " threads: no report passed 5 %";
        EXPECT_FALSE(finished) << threads << " threads";
        EXPECT_EQ(take.planes[0], longer);
    }

    // an uncancelled run reports its blocks within its span
    std::atomic<std::uint8_t> none{0};
    value = -1.0f;
    const sk::prep::Progress progress{&value, &none, &none, 0.2f, 0.3f};
    sk::AudioBuffer take = takefix::mono(x, 48000.0);
    EXPECT_TRUE(sk::prep::reduceNoise(take, profile, 12.0f, progress, 1.0f));
    EXPECT_GT(value.load(), 0.2f);
    EXPECT_LT(value.load(), 0.5f);
}

// With blocks side by side, the threads begin far apart in the take; the bar still
// rises one block's share at a time, from 0, without a jump ahead or a step back.
TEST(NoiseReduction, ProgressOnAPoolRisesOneBlockAtATime)
{
    const std::size_t length = 48000 * 30;
    const sk::prep::NoiseSpectrum profile = profileOf(takefix::whiteNoise(48000, -40.0f, 8), 256);
    const double frames = static_cast<double>((length + 2 * 256 - 1) / 64 + 1);
    const double share = 512.0 / frames;
    sk::WorkPool pool(4);
    std::atomic<float> at{0.0f};
    std::vector<float> reported;
    const std::function<void(float)> told = [&reported](float value) { reported.push_back(value); };
    sk::AudioBuffer take = takefix::mono(takefix::whiteNoise(length, -40.0f, 9), 48000.0);
    ASSERT_TRUE(sk::prep::reduceNoise(take, profile, 12.0f, {&at, nullptr, nullptr, 0.0f, 1.0f, &pool, nullptr, &told},
                                      1.0f));
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(std::ceil(frames / 512.0)));
    EXPECT_EQ(reported.front(), 0.0f);
    for (std::size_t i = 1; i < reported.size(); ++i) {
        EXPECT_GE(reported[i], reported[i - 1]) << i;
        EXPECT_LE(reported[i] - reported[i - 1], share * 1.001) << i;
    }
}

TEST(NoiseReduction, ChannelsShareOneGainAndLoudSignalsPassWhole)
{
    // a tone 40 dB over the noise, longer than a block of 512 frames: the overlap-add
    // gives it back unchanged across the block joins; the right channel, the same
    // signal at half level, gets the same gains; a silent channel stays silent
    const double rate = 48000.0;
    const std::size_t n = 48000 * 4; // 750 frames of 256
    std::vector<float> left = takefix::sine(n, rate, 1000.0, 0.1);
    takefix::add(left, takefix::whiteNoise(n, -60.0f, 9));
    std::vector<float> right(n);
    for (std::size_t i = 0; i < n; ++i)
        right[i] = 0.5f * left[i];
    const sk::prep::NoiseSpectrum profile = profileOf(takefix::whiteNoise(48000 * 2, -60.0f, 10), 1024);

    sk::AudioBuffer take = takefix::stereo(left, right, rate);
    ASSERT_TRUE(sk::prep::reduceNoise(take, profile, 18.0f, sk::prep::Progress{}, 1.0f));
    double worst = 0.0, ratio = 0.0;
    const std::vector<float> tone = takefix::sine(n, rate, 1000.0, 0.1);
    for (std::size_t i = 2048; i < n - 2048; ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(take.planes[0][i] - tone[i])));
        ratio = std::max(ratio, static_cast<double>(std::fabs(take.planes[1][i] - 0.5f * take.planes[0][i])));
    }
    EXPECT_LT(worst, 0.004); // what remains of the -60 dB noise around the tone
    EXPECT_LT(ratio, 1e-6);

    sk::AudioBuffer half = takefix::stereo(left, std::vector<float>(n, 0.0f), rate);
    ASSERT_TRUE(sk::prep::reduceNoise(half, profile, 18.0f, sk::prep::Progress{}, 1.0f));
    EXPECT_EQ(half.planes[1], std::vector<float>(n, 0.0f));
}

TEST(NoiseReduction, SteadyTonesGetTheirExtraDepthUpToTheFullAmount)
{
    // noise with a steady whine: the tone amount lowers the whine further than the
    // noise; amounts above 1 act as 1, an amount of 0 treats the whine as noise
    const double rate = 48000.0;
    const std::size_t n = 48000 * 2;
    auto whiny = [&](unsigned seed) {
        std::vector<float> x = takefix::whiteNoise(n, -50.0f, seed);
        takefix::add(x, takefix::sine(n, rate, 3000.0, 0.01));
        return x;
    };
    const sk::prep::NoiseSpectrum profile = profileOf(whiny(21), 2048);
    std::vector<float> cut;
    ASSERT_GT(profile.findSteadyTones(rate, cut, nullptr), 0);

    std::vector<std::vector<float>> outs;
    for (float amount : {0.0f, 1.0f, 2.0f}) {
        sk::AudioBuffer take = takefix::mono(whiny(22), rate);
        ASSERT_TRUE(sk::prep::reduceNoise(take, profile, 10.0f, sk::prep::Progress{}, amount));
        outs.push_back(take.planes[0]);
    }
    EXPECT_EQ(outs[1], outs[2]);
    EXPECT_LT(energyDb(outs[1], 4096, n - 4096), energyDb(outs[0], 4096, n - 4096) - 3.0);
    // the noise alone, either way, is no lower than the floor allows
    const double in = energyDb(whiny(22), 4096, n - 4096);
    EXPECT_GT(energyDb(outs[0], 4096, n - 4096), in - 10.5);
}

TEST(NoiseReduction, NoFullLengthCopyOfTheInput)
{
    // Every buffer the reduction allocates is at most one channel of the take long:
    // allocations of more than that fail here, yet a stereo take is processed. The
    // same run with the limit a little lower (an output accumulator cannot be had)
    // throws and leaves the take untouched.
    const double rate = 48000.0;
    const std::size_t n = 48000 * 8;
    const std::vector<float> left = takefix::whiteNoise(n, -50.0f, 31);
    const std::vector<float> right = takefix::whiteNoise(n, -50.0f, 32);
    const sk::prep::NoiseSpectrum profile = profileOf(takefix::whiteNoise(48000, -50.0f, 33), 1024);

    sk::AudioBuffer unlimited = takefix::stereo(left, right, rate);
    ASSERT_TRUE(sk::prep::reduceNoise(unlimited, profile, 12.0f, sk::prep::Progress{}, 1.0f));

    sk::AudioBuffer take = takefix::stereo(left, right, rate);
    testalloc::failFrom = n * sizeof(float) + 1;
    bool done = false;
    EXPECT_NO_THROW(done = sk::prep::reduceNoise(take, profile, 12.0f, sk::prep::Progress{}, 1.0f));
    testalloc::failFrom = 0;
    EXPECT_TRUE(done);
    EXPECT_EQ(take.planes[0], unlimited.planes[0]);
    EXPECT_EQ(take.planes[1], unlimited.planes[1]);

    sk::AudioBuffer starved = takefix::stereo(left, right, rate);
    testalloc::failFrom = n * sizeof(float);
    EXPECT_THROW(sk::prep::reduceNoise(starved, profile, 12.0f, sk::prep::Progress{}, 1.0f), std::bad_alloc);
    testalloc::failFrom = 0;
    EXPECT_EQ(starved.planes[0], left);
    EXPECT_EQ(starved.planes[1], right);
}

// The reduction written plainly, one bin and one sample at a time.
void plainReduction(sk::AudioBuffer& take, const sk::prep::NoiseSpectrum& noise, float depthDb, float toneAmount)
{
    const std::int64_t n = noise.fftSize;
    const auto bins = static_cast<std::size_t>(n / 2 + 1);
    const int channels = take.channels;
    const auto length = static_cast<std::int64_t>(take.planes[0].size());
    std::vector<float> floorGain(bins, static_cast<float>(std::pow(10.0, -0.05 * depthDb)));
    if (toneAmount > 0.0f) {
        std::vector<float> toneCut;
        noise.findSteadyTones(take.sampleRate, toneCut, nullptr);
        const double share = std::min(1.0f, toneAmount);
        for (std::size_t k = 0; k < bins && k < toneCut.size(); ++k)
            if (toneCut[k] > 0.0f)
                floorGain[k] = static_cast<float>(std::pow(10.0, -0.05 * depthDb - 0.05 * share * toneCut[k]));
    }
    std::vector<float> noisePower(bins);
    for (std::size_t k = 0; k < bins; ++k)
        noisePower[k] = static_cast<float>(std::max(noise.power[k], 1e-20));
    std::vector<float> window(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n)));
    sk::RealFft fft(static_cast<int>(n));
    const std::int64_t hop = n / 4, frames = (length + 2 * n - 1) / hop + 1;
    const float alpha = 0.98f + 0.005f * std::clamp(depthDb / 6.0f - 3.0f, 0.0f, 1.0f);
    const auto gainOf = [alpha](float gamma, float& prev, bool first) {
        const float evidence = std::max(gamma - 1.0f, 0.0f);
        const float xi = first ? evidence : (1.0f - alpha) * evidence + alpha * prev;
        const float g = xi / (xi + 1.0f);
        prev = g * g * gamma;
        return g;
    };
    const std::size_t span = 512 + 2 * 24;
    std::vector<std::vector<float>> out(2), re(2), im(2);
    for (int c = 0; c < channels; ++c) {
        out[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(length), 0.0f);
        re[static_cast<std::size_t>(c)].resize(span * bins);
        im[static_cast<std::size_t>(c)].resize(span * bins);
    }
    std::vector<float> gamma(span * bins), gain(span * bins), prev(bins), smoothed(bins);
    std::vector<float> frame(static_cast<std::size_t>(n)), binsRe(bins), binsIm(bins);
    for (std::int64_t s = 0; s < frames; s += 512) {
        const std::int64_t e = std::min(s + 512, frames), from = std::max<std::int64_t>(0, s - 24);
        const std::int64_t to = std::min(e + 24, frames);
        for (std::int64_t t = from; t < to; ++t) {
            float* g = gamma.data() + static_cast<std::size_t>(t - from) * bins;
            std::fill(g, g + bins, 0.0f);
            for (int c = 0; c < channels; ++c) {
                const std::vector<float>& plane = take.planes[static_cast<std::size_t>(c)];
                const auto planeLength = std::min(length, static_cast<std::int64_t>(plane.size()));
                for (std::int64_t i = 0; i < n; ++i) {
                    const std::int64_t at = t * hop - n + i;
                    const float x = at >= 0 && at < planeLength ? plane[static_cast<std::size_t>(at)] : 0.0f;
                    frame[static_cast<std::size_t>(i)] = x * window[static_cast<std::size_t>(i)];
                }
                float* r = re[static_cast<std::size_t>(c)].data() + static_cast<std::size_t>(t - from) * bins;
                float* q = im[static_cast<std::size_t>(c)].data() + static_cast<std::size_t>(t - from) * bins;
                fft.forward(frame.data(), r, q);
                for (std::size_t k = 0; k < bins; ++k)
                    g[k] += (r[k] * r[k] + q[k] * q[k]) / static_cast<float>(channels);
            }
            for (std::size_t k = 0; k < bins; ++k)
                g[k] /= noisePower[k];
        }
        for (std::int64_t t = from; t < to; ++t)
            for (std::size_t k = 0; k < bins; ++k) {
                const std::size_t at = static_cast<std::size_t>(t - from) * bins + k;
                gain[at] = gainOf(gamma[at], prev[k], t == from);
            }
        for (std::int64_t t = to - 1; t >= from; --t)
            for (std::size_t k = 0; k < bins; ++k) {
                const std::size_t at = static_cast<std::size_t>(t - from) * bins + k;
                gain[at] = std::max(gain[at], gainOf(gamma[at], prev[k], t == to - 1));
            }
        for (std::int64_t t = s; t < e; ++t) {
            const float* g = gain.data() + static_cast<std::size_t>(t - from) * bins;
            for (std::size_t k = 0; k < bins; ++k) {
                const float below = g[k > 0 ? k - 1 : k], above = g[k + 1 < bins ? k + 1 : k];
                smoothed[k] = std::max(floorGain[k], 0.25f * below + 0.5f * g[k] + 0.25f * above);
            }
            const std::int64_t first = t * hop - n;
            for (int c = 0; c < channels; ++c) {
                const float* r = re[static_cast<std::size_t>(c)].data() + static_cast<std::size_t>(t - from) * bins;
                const float* q = im[static_cast<std::size_t>(c)].data() + static_cast<std::size_t>(t - from) * bins;
                for (std::size_t k = 0; k < bins; ++k) {
                    binsRe[k] = r[k] * smoothed[k];
                    binsIm[k] = q[k] * smoothed[k];
                }
                fft.inverse(binsRe.data(), binsIm.data(), frame.data());
                for (std::int64_t i = std::max<std::int64_t>(0, -first); i < std::min(n, length - first); ++i)
                    out[static_cast<std::size_t>(c)][static_cast<std::size_t>(first + i)] +=
                        frame[static_cast<std::size_t>(i)] * 0.5f * window[static_cast<std::size_t>(i)];
            }
        }
    }
    for (int c = 0; c < channels; ++c) {
        std::vector<float>& plane = take.planes[static_cast<std::size_t>(c)];
        const std::vector<float>& acc = out[static_cast<std::size_t>(c)];
        std::copy(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(std::min(acc.size(), plane.size())),
                  plane.begin());
    }
}

TEST(NoiseReduction, VectorLoopsMatchThePlainReductionToTheBit)
{
    // Speech-like bursts over a whine and noise, so that gains move everywhere: the
    // result matches the plain loops to the bit across block joins, at every frame
    // size, for a shorter second plane, a take of about one frame, lengths that are
    // no multiple of the hop (the vector loops' remainders), depths on both sides of
    // the faster recursion, and blocks that follow each other on one thread.
    const double rate = 48000.0;
    auto signal = [&](std::size_t n, unsigned seed) {
        std::vector<float> x = takefix::whiteNoise(n, -45.0f, seed);
        takefix::add(x, takefix::sine(n, rate, 2500.0, 0.005));
        std::vector<float> tone = takefix::sine(n, rate, 220.0, 0.2);
        for (std::size_t i = 0; i < n; ++i)
            x[i] += (i / 9000) % 3 == 0 ? tone[i] : 0.0f;
        return x;
    };
    struct Case {
        int size;
        std::size_t left, right;
        float depth, tone;
    };
    const Case cases[] = {
        {1024, 48000 * 6 + 77, 0, 12.0f, 1.0f},        // mono, many blocks
        {256, 48000 * 2 + 5, 48000 * 2 + 5, 24.0f, 0.5f}, // stereo, small frames
        {2048, 48000 * 7 + 1, 48000 * 5, 8.0f, 0.0f},   // a shorter second plane
        {4096, 4096, 4096, 18.0f, 1.0f},                // one frame
        {512, 48000 * 3, 48000 * 3 + 999, 15.0f, 1.0f}, // a longer second plane
        // Stereo, 18 blocks: every thread works a run of several, taking over the run-in
        // frames of the block before and adding its sums after that block's.
        {256, 48000 * 12 + 3, 48000 * 12 + 3, 12.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const sk::prep::NoiseSpectrum profile = profileOf(signal(48000, 5), c.size);
        sk::AudioBuffer take = c.right == 0 ? takefix::mono(signal(c.left, 6), rate)
                                            : takefix::stereo(signal(c.left, 6), signal(c.right, 7), rate);
        sk::AudioBuffer plain = take;
        plainReduction(plain, profile, c.depth, c.tone);
        // On the caller alone and with blocks side by side on a pool.
        for (const int threads : {1, 2, 4}) {
            sk::WorkPool pool(threads);
            sk::prep::Progress onPool;
            onPool.pool = &pool;
            sk::AudioBuffer reduced = take;
            ASSERT_TRUE(sk::prep::reduceNoise(reduced, profile, c.depth, onPool, c.tone));
            for (int ch = 0; ch < take.channels; ++ch) {
                const auto& got = reduced.planes[static_cast<std::size_t>(ch)];
                const auto& want = plain.planes[static_cast<std::size_t>(ch)];
                ASSERT_EQ(got.size(), want.size());
                std::size_t differ = 0;
                for (std::size_t i = 0; i < got.size(); ++i)
                    differ += std::memcmp(&got[i], &want[i], sizeof(float)) != 0 ? 1 : 0;
                EXPECT_EQ(differ, 0u) << "frame size " << c.size << " channel " << ch << ", " << threads << " threads";
            }
            EXPECT_NE(reduced.planes[0], signal(c.left, 6)) << c.size;
        }
    }
}

// The take is reduced in blocks of frames, each run in from a stretch of frames on either
// side; a listener must not hear where a block begins. Judged without the blocks' own
// arithmetic: the same material reduced with the block joins at other places (a stretch of
// other noise put ahead of it, half a block long) comes out the same, join or no join, up to
// what the recursion still remembers of the material ahead.
TEST(NoiseReduction, BlockJoinsCannotBeHeard)
{
    const double rate = 48000.0;
    const int size = 256;
    const std::size_t hop = size / 4, block = 512 * hop;
    auto signal = [&](std::size_t n, unsigned seed) {
        std::vector<float> x = takefix::whiteNoise(n, -45.0f, seed);
        std::vector<float> tone = takefix::sine(n, rate, 330.0, 0.05);
        for (std::size_t i = 0; i < n; ++i)
            x[i] += (i / 7000) % 3 == 0 ? tone[i] : 0.0f;
        return x;
    };
    const sk::prep::NoiseSpectrum profile = profileOf(takefix::whiteNoise(48000, -45.0f, 5), size);
    const std::vector<float> x = signal(3 * block + 1000, 6);
    std::vector<float> shifted = takefix::whiteNoise(block / 2, -45.0f, 8);
    const std::size_t ahead = shifted.size();
    shifted.insert(shifted.end(), x.begin(), x.end());
    sk::AudioBuffer a = takefix::mono(x, rate), b = takefix::mono(shifted, rate);
    ASSERT_TRUE(sk::prep::reduceNoise(a, profile, 18.0f, sk::prep::Progress{}, 1.0f));
    ASSERT_TRUE(sk::prep::reduceNoise(b, profile, 18.0f, sk::prep::Progress{}, 1.0f));
    // Per hop, the difference of the two results against the result itself.
    double worst = -300.0;
    std::size_t worstAt = 0;
    for (std::size_t h = 60; (h + 1) * hop + 60 * hop < x.size(); ++h) {
        double diff = 0.0, level = 0.0;
        for (std::size_t i = h * hop; i < (h + 1) * hop; ++i) {
            const double d = static_cast<double>(b.planes[0][ahead + i]) - a.planes[0][i];
            diff += d * d;
            level += static_cast<double>(a.planes[0][i]) * a.planes[0][i];
        }
        const double db = 10.0 * std::log10(diff / level + 1e-30);
        if (db > worst) {
            worst = db;
            worstAt = h;
        }
    }
    std::printf("[ figures  ] largest difference %.1f dB under the result, at hop %zu (joins every 512)\n", worst, worstAt);
    EXPECT_LT(worst, -40.0);
}

} // namespace

} // namespace ORVA_TEST_FILE
