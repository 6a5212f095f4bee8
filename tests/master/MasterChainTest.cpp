/*
 * Tests MasterChain by building settings through the masterfields indexes, preparing and
 * configuring a chain, pushing stereo buffers through it in place and measuring what comes out.
 * Signals are impulses, sines, a song rendered by sox and espeak-ng (tests skip when it comes back
 * empty) and the in-process synthSong. Responses are read with a plain DFT, windowed RMS,
 * cross-correlation or libebur128 true peak. Most results are taken as a ratio against a neutral
 * chain fed the same input, so the look-ahead delay and the saturator's own response cancel out.
 */
#include "master/MasterChain.h"
#include "master/MasterSettings.h"
#include "tests/master/MadeSong.h"
#include "tests/support/AllocationControl.h"
#include "tests/master/SettingsFields.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::master::MasterChain;
using sk::master::MasterSettings;
// Shared by the DFT, the sine generator, the burst and the cookbook formula.
constexpr double kPi = std::numbers::pi;

using namespace masterfields;

// Local two-channel buffer without a rate; song samples are copied into it before processing.
struct Stereo {
    std::vector<float> left, right;
};

// Tone, dynamics, low mono, glue and limiter off; width on at 0 dB; gain 0.
MasterSettings neutral()
{
    MasterSettings s;
    s[0] = 1.0f;
    s[kToneOn] = 0.0f;
    s[kDynamicsOn] = 0.0f;
    s[kLowMonoOn] = 0.0f;
    s[kWidthOn] = 1.0f;
    s[kWidthDb] = 0.0f;
    s[kGlueOn] = 0.0f;
    s[kLimiterOn] = 0.0f;
    s[kGain] = 0.0f;
    return s;
}

void setBand(MasterSettings& s, int band, float type, float hz, float gain, float q, float depth = 0.0f,
             float threshold = 0.0f)
{
    // Each band takes six consecutive floats from kBand0 (type, Hz, gain, Q, depth, threshold), so
    // band 3 starts at kBand0 + 18. The band number is not checked.
    float* b = s.data() + kBand0 + 6 * band;
    b[0] = type;
    b[1] = hz;
    b[2] = gain;
    b[3] = q;
    b[4] = depth;
    b[5] = threshold;
}

// Every stage on: two tone bands (one dynamic), compression, low mono, width, glue
// and the limiter at -1 dBTP.
MasterSettings everythingOn()
{
    MasterSettings s;
    s[0] = 1.0f;
    s[kToneOn] = 1.0f;
    // Band 5 is the only one with a depth (3) and a threshold (2), which makes it the dynamic
    // band.
    setBand(s, 0, 1, 60, 2.0f, 0.75f);
    setBand(s, 2, 0, 260, -2.0f, 1.0f);
    setBand(s, 5, 0, 3300, 0.0f, 1.2f, 3.0f, 2.0f);
    setBand(s, 7, 2, 10500, 1.5f, 0.75f);
    s[kDeHarsh] = 1.0f;
    s[kDynamicsOn] = 1.0f;
    // All three compressor bands get the same -24 dB threshold, 2:1 ratio and 1 dB makeup.
    for (std::size_t k = 0; k < 3; ++k) {
        s[kThreshold + k] = -24.0f;
        s[kRatio + k] = 2.0f;
        s[kMakeup + k] = 1.0f;
    }
    s[kLowMonoOn] = 1.0f;
    s[kLowMonoHz] = 100.0f;
    s[kWidthOn] = 1.0f;
    s[kWidthDb] = 1.5f;
    s[kGlueOn] = 1.0f;
    s[kGlueDrive] = 1.2f;
    s[kGlueMix] = 0.5f;
    s[kLimiterOn] = 1.0f;
    s[kCeiling] = -1.0f;
    // +6 dB of output gain so that the limiter at -1 dBTP has something to hold.
    s[kGain] = 6.0f;
    return s;
}

std::unique_ptr<MasterChain> chainFor(double rate, const MasterSettings& s)
{
    // prepare comes before configure; the immediate flag makes the settings apply at once, whereas
    // false glides to them (see ToneBandGlidesToANewGainWhenNotImmediate).
    auto chain = std::make_unique<MasterChain>();
    chain->prepare(rate);
    chain->configure(s, true);
    return chain;
}

// Runs the signal through the chain in blocks of the given size (256 when 0, random 1-256 when < 0).
Stereo run(MasterChain& chain, Stereo s, int block = 256, unsigned seed = 1)
{
    // Sizes are drawn only when block is not positive; a fixed seed reproduces the same split on
    // every run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> size(1, 256);
    for (std::size_t i = 0; i < s.left.size();) {
        const int want = block > 0 ? block : size(rng);
        // The last block is cut to the frames left: 1000 frames in blocks of 256 go as 256, 256,
        // 256 and 232.
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(want), s.left.size() - i));
        // The buffer points into s, which was taken by value, so the chain works in place on a
        // copy and the caller's input stays as it was.
        sk::StereoBuffer b;
        b.channels[0] = s.left.data() + i;
        b.channels[1] = s.right.data() + i;
        chain.process(b, n);
        i += static_cast<std::size_t>(n);
    }
    return s;
}

Stereo impulse(std::size_t n, float amplitude)
{
    // Only frame 0 is non-zero, so the input's DFT magnitude equals amplitude at every frequency;
    // the neutral test divides by 0.5 for that reason.
    Stereo s{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    s.left[0] = s.right[0] = amplitude;
    return s;
}

// Plain DFT of x at f Hz.
std::complex<double> dft(const std::vector<float>& x, double f, double rate)
{
    std::complex<double> sum = 0.0;
    // Sums x[i]·e^(-jwi) with w = 2πf/rate, one full pass over x per frequency asked for.
    const double w = -2.0 * kPi * f / rate;
    for (std::size_t i = 0; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * std::polar(1.0, w * static_cast<double>(i));
    return sum;
}

// A zero ratio gives -inf, which fails any EXPECT_NEAR.
double db(double x) { return 20.0 * std::log10(x); }

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i)
        s += static_cast<double>(x[i]) * x[i];
    // Needs to > from; an empty range divides by zero.
    return std::sqrt(s / static_cast<double>(to - from));
}

Stereo sines(std::size_t n, double rate, double hz, double left, double right)
{
    // Both channels carry the same sine scaled by left and right, so right = -left gives a
    // side-only signal with no mid, and right = left a mid-only one.
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double v = std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate);
        s.left[i] = static_cast<float>(left * v);
        s.right[i] = static_cast<float>(right * v);
    }
    return s;
}

// The RBJ cookbook peak written out on its own: |H| at f for a peak at f0.
double cookbookPeakDb(double rate, double f0, double q, double gainDb, double f)
{
    // A = 10^(gain/40) and alpha = sin(w0)/(2Q); numerator and denominator are the biquad
    // evaluated at z⁻¹ = e^(-j2πf/rate). At f = f0 the cosine terms cancel and |H| = A², which is
    // gainDb.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * f0 / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = (1.0 + alpha * a) - 2.0 * std::cos(w0) * z1 + (1.0 - alpha * a) * z2;
    const std::complex<double> den = (1.0 + alpha / a) - 2.0 * std::cos(w0) * z1 + (1.0 - alpha / a) * z2;
    return db(std::abs(num / den));
}

TEST(MasterChain, NeutralChainIsFlatAndDelaysByLookAheadAndSaturator)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        auto chain = chainFor(rate, neutral());
        // 3 ms of look-ahead, rounded, at least 8 frames: 132 at 44.1 kHz, 144 at 48 kHz, 288 at
        // 96 kHz.
        const int lookAhead = std::max(8, static_cast<int>(std::lround(0.003 * rate)));
        EXPECT_EQ(chain->latency(), lookAhead);

        const Stereo h = run(*chain, impulse(32768, 0.5f));
        double worst = 0.0;
        // Semitone steps from 20 Hz up to 20 kHz, about 120 frequencies per channel, each of which
        // must stay within 0.05 dB of flat.
        for (double f = 20.0; f <= 20000.0; f *= std::pow(2.0, 1.0 / 12.0)) {
            worst = std::max(worst, std::abs(db(std::abs(dft(h.left, f, rate)) / 0.5)));
            worst = std::max(worst, std::abs(db(std::abs(dft(h.right, f, rate)) / 0.5)));
        }
        EXPECT_LT(worst, 0.05);

        // A 6-16 kHz burst comes out lookAhead + 39 frames late.
        const auto n = static_cast<std::size_t>(0.2 * rate);
        Stereo burst{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
        // A Hann-windowed burst of 2048 frames from frame 2000, made of 40 sines at random 6-16
        // kHz frequencies and phases with seed 7, so every run sees the same signal.
        const std::size_t start = 2000, length = 2048;
        std::uniform_real_distribution<double> frequency(6000.0, 16000.0);
        for (int k = 0; k < 40; ++k) {
            const double f = frequency(rng);
            const double p = phase(rng);
            for (std::size_t i = 0; i < length; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / length);
                burst.left[start + i] += static_cast<float>(
                    0.01 * w * std::sin(2.0 * kPi * f * static_cast<double>(i) / rate + p));
            }
        }
        // A fresh chain, so the impulse run above leaves no state in this measurement.
        burst.right = burst.left;
        auto again = chainFor(rate, neutral());
        const Stereo out = run(*again, burst);
        int best = -1;
        double bestValue = -1.0;
        // Lags up to 399 cover the largest expected delay, 288 + 39 = 327 at 96 kHz; the furthest
        // read, 2000 + 2048 + 399, stays inside the 8820 frames of the 44.1 kHz signal.
        for (int lag = 0; lag < 400; ++lag) {
            double c = 0.0;
            for (std::size_t i = start; i < start + length; ++i)
                c += static_cast<double>(burst.left[i]) * out.left[i + static_cast<std::size_t>(lag)];
            if (c > bestValue) {
                bestValue = c;
                best = lag;
            }
        }
        EXPECT_NEAR(best, lookAhead + sk::OversampledSaturator::kLatency, 1);
    }
}

TEST(MasterChain, ToneBandsAgainstTheNeutralResponse)
{
    const double rate = 48000.0;
    // The neutral impulse response; dividing by it leaves only what the tone band adds.
    const Stereo reference = run(*chainFor(rate, neutral()), impulse(32768, 0.5f));
    struct Case {
        const char* name;
        float type, gain, q;
        double at;       // Hz where the response is read
        double expected; // dB against the neutral chain
        double tolerance;
    };
    const Case cases[] = {
        {"+6 dB peak at its centre", 0, 6.0f, 1.0f, 200.0, 6.0, 0.01},
        {"-4 dB low shelf far below", 1, -4.0f, 0.7f, 30.0, -4.0, 0.05},
        {"notch with a boost", 5, 4.0f, 3.0f, 200.0, -30.0, 0.01},
        {"notch with a cut", 5, -9.0f, 3.0f, 200.0, -30.0, 0.01},
        // Q 0.5 is held at 2: a fifth below, the response is that of a Q 2 peak.
        {"wide notch held at Q 2", 5, 2.0f, 0.5f, 150.0, cookbookPeakDb(rate, 200.0, 2.0, -30.0, 150.0), 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterSettings s = neutral();
        s[kToneOn] = 1.0f;
        // Every case puts band 3 at 200 Hz, so the "at" frequencies above are read relative to
        // that centre.
        setBand(s, 3, c.type, 200.0f, c.gain, c.q);
        const Stereo h = run(*chainFor(rate, s), impulse(32768, 0.5f));
        const double got = db(std::abs(dft(h.left, c.at, rate)) / std::abs(dft(reference.left, c.at, rate)));
        EXPECT_NEAR(got, c.expected, c.tolerance);
    }
    // A band of 0 dB, or with the tone switched off, leaves the signal as the neutral chain does.
    MasterSettings flat = neutral();
    // kToneOn stays 0 from neutral, so this +6 dB band must leave the output bit-identical to the
    // neutral chain.
    setBand(flat, 3, 0, 200.0f, 6.0f, 1.0f);
    EXPECT_EQ(run(*chainFor(rate, flat), impulse(4096, 0.5f)).left,
              run(*chainFor(rate, neutral()), impulse(4096, 0.5f)).left);
}

TEST(MasterChain, ToneBandGlidesToANewGainWhenNotImmediate)
{
    // From 0 to +6 dB at 200 Hz without the immediate flag: the level climbs
    // smoothly, about 40 ms per neper, and settles at +6 dB.
    const double rate = 48000.0;
    // 0.8 s with the change at 0.2 s: 9600 frames is 40 blocks of 240, and the full 38400 frames
    // is 160, so no block is ever short.
    const std::size_t n = static_cast<std::size_t>(0.8 * rate);
    const Stereo tone = sines(n, rate, 200.0, 0.2, 0.2);
    MasterSettings before = neutral();
    before[kToneOn] = 1.0f;
    setBand(before, 1, 0, 200.0f, 0.0f, 1.0f);
    MasterSettings after = before;
    setBand(after, 1, 0, 200.0f, 6.0f, 1.0f);

    auto chain = chainFor(rate, before);
    const std::size_t change = static_cast<std::size_t>(0.2 * rate);
    Stereo out = tone;
    sk::StereoBuffer head{{out.left.data(), out.right.data()}};
    for (std::size_t i = 0; i < change; i += 240) {
        sk::StereoBuffer b{{head.channels[0] + i, head.channels[1] + i}};
        chain->process(b, 240);
    }
    // Immediate is false here, so the band's gain glides from 0 to +6 dB instead of stepping.
    chain->configure(after, false);
    for (std::size_t i = change; i < n; i += 240) {
        sk::StereoBuffer b{{out.left.data() + i, out.right.data() + i}};
        chain->process(b, 240);
    }
    // The reference runs in the same 240-frame blocks so that both outputs line up frame for
    // frame.
    const Stereo ref = run(*chainFor(rate, neutral()), tone, 240);
    // 10 ms windows of 480 frames; the 28800 frames after the change give 60 of them.
    const std::size_t window = static_cast<std::size_t>(0.01 * rate);
    double previous = -1.0;
    for (std::size_t w = change; w + window <= n; w += window) {
        const double level = db(rms(out.left, w, w + window) / rms(ref.left, w, w + window));
        // Each window may fall at most 0.01 dB below the one before it and rise at most 1.5 dB
        // above max(previous, 0), so the level climbs without a step.
        EXPECT_GE(level, previous - 0.01) << w;
        EXPECT_LE(level - std::max(previous, 0.0), 1.5) << w; // a jump would be 6 dB
        previous = level;
    }
    // Up to the change the 0 dB band must match the neutral chain within 0.001 dB.
    EXPECT_NEAR(db(rms(out.left, change - window, change) / rms(ref.left, change - window, change)), 0.0, 0.001);
    EXPECT_NEAR(previous, 6.0, 0.02);
}

TEST(MasterChain, DynamicBandCutsOnlyWithACalibratedThreshold)
{
    // A 200 Hz tone sits fully inside a 200 Hz band, so the band's level equals the
    // broadband level: 10 dB over a -10 dB threshold wants 7.5 dB of cut, held to a
    // 6 dB depth.
    const double rate = 48000.0;
    const Stereo tone = sines(static_cast<std::size_t>(rate), rate, 200.0, 0.3, 0.3);
    // Puts a +3 dB band 4 at 200 Hz with the given depth and threshold, and returns the tone
    // processed by a freshly configured chain.
    const auto level = [&](float deHarsh, float depth, float threshold) {
        MasterSettings s = neutral();
        s[kToneOn] = 1.0f;
        s[kDeHarsh] = deHarsh;
        setBand(s, 4, 0, 200.0f, 3.0f, 1.0f, depth, threshold);
        return run(*chainFor(rate, s), tone);
    };
    const Stereo staticBand = level(1.0f, 0.0f, -10.0f);
    const Stereo dynamic = level(1.0f, 6.0f, -10.0f);
    // Measured from 0.5 s on, once the band's detector has settled.
    const std::size_t from = static_cast<std::size_t>(0.5 * rate), to = tone.left.size();
    EXPECT_NEAR(db(rms(dynamic.left, from, to) / rms(staticBand.left, from, to)), -6.0, 0.1);
    struct Case {
        const char* name;
        float deHarsh, depth, threshold;
    };
    // Thresholds of 29 and 30, or de-harsh switched off, must each give output bit-identical to
    // the depth-0 band: the dynamic cut never engages.
    const Case staticCases[] = {{"threshold 29", 1.0f, 6.0f, 29.0f},
                                {"threshold 30", 1.0f, 6.0f, 30.0f},
                                {"de-harsh off", 0.0f, 6.0f, -10.0f}};
    for (const Case& c : staticCases)
        EXPECT_EQ(level(c.deHarsh, c.depth, c.threshold).left, staticBand.left) << c.name;
}

TEST(MasterChain, PreLimiterOnlySkipsOutputGainAndLimiter)
{
    const double rate = 48000.0;
    // The rendered song is cached per rate; zero frames means a tool was missing or failed.
    const songfix::Stereo& song = songfix::madeSong(48000);
    if (song.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    const auto n = static_cast<std::size_t>(2.0 * rate);
    // Two seconds from 4 s, inside madeSong's 0 dB section (4-8 s).
    Stereo in{std::vector<float>(song.left.begin() + 4 * 48000, song.left.begin() + 4 * 48000 + static_cast<long>(n)),
              std::vector<float>(song.right.begin() + 4 * 48000,
                                 song.right.begin() + 4 * 48000 + static_cast<long>(n))};
    const auto render = [&](const MasterSettings& s, bool preLimiterOnly) {
        auto chain = std::make_unique<MasterChain>();
        chain->prepare(rate);
        // Set after prepare and before configure, on a fresh chain for each render.
        chain->preLimiterOnly = preLimiterOnly;
        chain->configure(s, true);
        return run(*chain, in);
    };
    MasterSettings loud = everythingOn();
    loud[kGain] = 12.0f;
    MasterSettings quiet = everythingOn();
    quiet[kGain] = 0.0f;
    quiet[kCeiling] = -6.0f;
    // loud and quiet differ only in output gain and ceiling, so bit-identical pre-limiter outputs
    // show that those two act only after the pre-limiter tap.
    const Stereo a = render(loud, true);
    const Stereo b = render(quiet, true);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // The full chain is that signal, 12 dB up, limited and later by the look-ahead.
    const Stereo full = render(loud, false);
    float peak = 0.0f;
    for (const float v : full.left)
        peak = std::max(peak, std::abs(v));
    // The -1 dB ceiling is a linear peak of about 0.891.
    EXPECT_LE(peak, std::pow(10.0f, -1.0f / 20.0f));
    float peakBefore = 0.0f;
    for (const float v : a.left)
        peakBefore = std::max(peakBefore, std::abs(v));
    EXPECT_LT(peakBefore, 1.0f);

    // Neutral: the pre-limiter output is the full output without the look-ahead delay.
    const Stereo pre = render(neutral(), true);
    const Stereo whole = render(neutral(), false);
    // round(0.003 × 48000) = 144, the same look-ahead as in the first test.
    const int lookAhead = 144;
    double worst = 0.0;
    // Compares the full output shifted back by 144 frames with the pre-limiter output over the
    // frames both have.
    for (std::size_t i = 0; i + lookAhead < n; ++i)
        worst = std::max(worst, std::abs(static_cast<double>(whole.left[i + lookAhead]) - pre.left[i]));
    EXPECT_LT(worst, 1e-4);
}

TEST(MasterChain, BlockSizesGiveIdenticalOutput)
{
    const songfix::Stereo& song = songfix::madeSong(48000);
    if (song.frames() == 0)
        GTEST_SKIP() << "sox or espeak-ng is missing";
    // Three seconds from 3 s, which crosses madeSong's step from the -12 dB to the 0 dB section at
    // 4 s.
    const auto n = static_cast<std::size_t>(3.0 * 48000);
    Stereo in{std::vector<float>(song.left.begin() + 3 * 48000, song.left.begin() + 3 * 48000 + static_cast<long>(n)),
              std::vector<float>(song.right.begin() + 3 * 48000,
                                 song.right.begin() + 3 * 48000 + static_cast<long>(n))};
    // Blocks of 256 are the reference; random 1-256 splits with seeds 1 and 2 must match it bit
    // for bit.
    const Stereo whole = run(*chainFor(48000, everythingOn()), in, 256);
    for (const unsigned seed : {1u, 2u}) {
        const Stereo random = run(*chainFor(48000, everythingOn()), in, -1, seed);
        EXPECT_EQ(random.left, whole.left) << seed;
        EXPECT_EQ(random.right, whole.right) << seed;
    }
    // 20 frames then 12 update the tone stage where one block of 32 does.
    auto a = chainFor(48000, everythingOn());
    auto b = chainFor(48000, everythingOn());
    Stereo x = in, y = in;
    // 300 blocks of 32 frames over 9600 frames; chain b gets each block as 20 then 12 frames at
    // the same positions.
    for (std::size_t i = 0; i + 32 <= 9600; i += 32) {
        sk::StereoBuffer one{{x.left.data() + i, x.right.data() + i}};
        a->process(one, 32);
        sk::StereoBuffer first{{y.left.data() + i, y.right.data() + i}};
        b->process(first, 20);
        sk::StereoBuffer second{{y.left.data() + i + 20, y.right.data() + i + 20}};
        b->process(second, 12);
    }
    EXPECT_EQ(x.left, y.left);
}

// The saturator's channels run as two parts, the right one first here, as two threads
// may take them: the song comes out as the whole stages make it. A glide of the
// saturator's mix ties the channels together again: one part.
TEST(MasterChain, StagePartsInAnyOrderEqualTheWholeStage)
{
    // synthSong needs no outside tools, so this test is never skipped.
    const songfix::Stereo song = songfix::synthSong(48000.0, 2.0);
    const Stereo in{song.left, song.right};
    // 96000 frames go as 23 stretches of 4096 and a last one of 1792.
    constexpr std::size_t kStretch = 4096;
    const auto stages = [&](MasterChain& chain, bool parts) {
        Stereo out = in;
        for (std::size_t start = 0; start < out.left.size(); start += kStretch) {
            const int n = static_cast<int>(std::min(kStretch, out.left.size() - start));
            const sk::StereoBuffer block{{out.left.data() + start, out.right.data() + start}};
            // Every stage runs over the whole stretch before the next stage starts.
            for (std::size_t stage = 0; stage < chain.stages(); ++stage) {
                if (!parts) {
                    chain.processStage(stage, block, n);
                    continue;
                }
                const std::size_t count = chain.stageParts(stage);
                // Parts are taken from the highest index down, so part 0 goes last.
                for (std::size_t p = count; p-- > 0;)
                    chain.processStagePart(stage, p, block, n);
            }
        }
        return out;
    };
    auto whole = chainFor(48000, everythingOn());
    auto split = chainFor(48000, everythingOn());
    // Under everythingOn, stage 0 is one part and stage 2 (the saturator) two.
    EXPECT_EQ(split->stageParts(0), 1u);
    EXPECT_EQ(split->stageParts(2), 2u);
    const Stereo a = stages(*whole, false);
    const Stereo b = stages(*split, true);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // Guards against a trivial pass: the chain must change the signal compared with the neutral
    // chain.
    EXPECT_NE(a.left, run(*chainFor(48000, neutral()), in).left) << "the saturator did nothing";

    MasterSettings louder = everythingOn();
    louder[kGlueMix] = 0.9f;
    // A non-immediate change of the glue mix from 0.5 to 0.9 starts a glide, during which stage 2
    // reports one part.
    split->configure(louder, false);
    EXPECT_EQ(split->stageParts(2), 1u);
}

TEST(MasterChain, LimiterHoldsTheCeilingOnDrumsTwentyDecibelsUp)
{
    for (const int rate : {44100, 48000}) {
        // Drums cached per rate, without the section gains madeSong applies.
        const songfix::Stereo& drums = songfix::madeDrums(rate);
        if (drums.frames() == 0)
            GTEST_SKIP() << "sox is missing";
        const auto n = static_cast<std::size_t>(3.0 * rate);
        const Stereo in{std::vector<float>(drums.left.begin(), drums.left.begin() + static_cast<long>(n)),
                        std::vector<float>(drums.right.begin(), drums.right.begin() + static_cast<long>(n))};
        // Gain +20 dB under each of three ceilings.
        for (const float ceiling : {-1.0f, -0.3f, -2.0f}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, ceiling " + std::to_string(ceiling));
            MasterSettings s = everythingOn();
            s[kGain] = 20.0f;
            s[kCeiling] = ceiling;
            const Stereo out = run(*chainFor(rate, s), in);
            // -1 dB gives about 0.891; the peak must stay at or under it and above 90 % of it, so
            // the limiter neither lets it through nor holds it well below.
            const float limit = std::pow(10.0f, ceiling / 20.0f);
            float peak = 0.0f;
            for (std::size_t i = 0; i < n; ++i)
                peak = std::max({peak, std::abs(out.left[i]), std::abs(out.right[i])});
            EXPECT_LE(peak, limit);
            EXPECT_GT(peak, 0.9f * limit);

            // True-peak mode over the interleaved output; ebur128_add_frames_float takes a count
            // of frames, n, not samples.
            ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
            std::vector<float> inter(2 * n);
            for (std::size_t i = 0; i < n; ++i) {
                inter[2 * i] = out.left[i];
                inter[2 * i + 1] = out.right[i];
            }
            ebur128_add_frames_float(st, inter.data(), n);
            double tp[2] = {};
            ebur128_true_peak(st, 0, &tp[0]);
            ebur128_true_peak(st, 1, &tp[1]);
            ebur128_destroy(&st);
            // Inter-sample peaks may go up to 0.2 dB over the ceiling.
            EXPECT_LE(db(std::max(tp[0], tp[1])), ceiling + 0.2);
        }
    }
}

TEST(MasterChain, WidthAndLowMonoWorkOnTheSide)
{
    const double rate = 48000.0;
    const auto n = static_cast<std::size_t>(rate);
    const std::size_t from = static_cast<std::size_t>(0.3 * rate);
    struct Case {
        const char* name;
        double hz;
        bool sideOnly;
        float widthOn, widthDb, lowMonoOn, lowMonoHz;
        double expected, tolerance; // dB against the neutral chain
        bool atMost;                // expected is an upper bound
    };
    // Side-only cases use right = -left. The 40 Hz side case with low mono only needs to be at
    // least 20 dB down, so its expected value is an upper bound.
    const Case cases[] = {
        {"width -6 dB on a side-only tone", 1000, true, 1, -6.0f, 0, 0, -6.0, 0.01, false},
        {"width +6 dB on a side-only tone", 1000, true, 1, 6.0f, 0, 0, 6.0, 0.01, false},
        {"width switched off", 1000, true, 0, -6.0f, 0, 0, 0.0, 0.001, false},
        {"width leaves the mid alone", 1000, false, 1, -6.0f, 0, 0, 0.0, 0.001, false},
        {"low mono at 120 Hz: side at 40 Hz", 40, true, 1, 0.0f, 1, 120, -20.0, 0.0, true},
        {"low mono at 120 Hz: mid at 40 Hz", 40, false, 1, 0.0f, 1, 120, 0.0, 0.05, false},
        {"low mono at 120 Hz: side at 1 kHz", 1000, true, 1, 0.0f, 1, 120, 0.0, 0.05, false},
        {"low mono switched off", 40, true, 1, 0.0f, 0, 120, 0.0, 0.001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the left channel is measured; with right = -left it carries the side level, and
        // with right = left the mid level.
        const Stereo in = sines(n, rate, c.hz, 0.2, c.sideOnly ? -0.2 : 0.2);
        MasterSettings s = neutral();
        s[kWidthOn] = c.widthOn;
        s[kWidthDb] = c.widthDb;
        s[kLowMonoOn] = c.lowMonoOn;
        s[kLowMonoHz] = c.lowMonoHz;
        const Stereo out = run(*chainFor(rate, s), in);
        const Stereo ref = run(*chainFor(rate, neutral()), in);
        // Measured from 0.3 s, past the filters' settling.
        const double got = db(rms(out.left, from, n) / rms(ref.left, from, n));
        if (c.atMost)
            EXPECT_LE(got, c.expected);
        else
            EXPECT_NEAR(got, c.expected, c.tolerance);
    }
}

TEST(MasterChain, EachCompressorWorksOnItsOwnBand)
{
    // A -10 dBFS tone, 15 dB over a -25 dB threshold at 4:1, comes down 11.25 dB in its
    // band's compressor; the other two stay at unity. At 30 Hz the detector's
    // instant-rise path holds the crests of the smoothed power's ripple, which adds
    // about a decibel there.
    const double rate = 48000.0;
    const auto n = static_cast<std::size_t>(1.0 * rate);
    // -10 dBFS, about 0.316 peak.
    const double amplitude = std::pow(10.0, -10.0 / 20.0);
    // One tone per compressor band; tone index k is expected to fall in band k.
    const double tones[3] = {30.0, 1000.0, 12000.0};
    Stereo inputs[3], references[3];
    for (std::size_t tone = 0; tone < 3; ++tone) {
        inputs[tone] = sines(n, rate, tones[tone], amplitude, amplitude);
        references[tone] = run(*chainFor(rate, neutral()), inputs[tone]);
    }
    for (std::size_t band = 0; band < 3; ++band) {
        MasterSettings s = neutral();
        s[kDynamicsOn] = 1.0f;
        for (std::size_t k = 0; k < 3; ++k) {
            // Only the band under test compresses (-25 dB, 4:1); the others sit at 0 dB and 1:1.
            s[kThreshold + k] = k == band ? -25.0f : 0.0f;
            s[kRatio + k] = k == band ? 4.0f : 1.0f;
            s[kAttack + k] = 5.0f;
            s[kRelease + k] = 50.0f;
            s[kMakeup + k] = 0.0f;
        }
        for (std::size_t tone = 0; tone < 3; ++tone) {
            const Stereo out = run(*chainFor(rate, s), inputs[tone]);
            // Read over the second half, once the 5 ms attack has long settled.
            const double got = db(rms(out.left, n / 2, n) / rms(references[tone].left, n / 2, n));
            // The looser 1 dB only for the 30 Hz tone in its own band, for the ripple the opening
            // comment describes.
            const double tolerance = tone == 0 && band == 0 ? 1.0 : 0.3;
            // 15 dB over at 4:1 leaves 15/4 = 3.75 dB, a cut of 15 - 3.75 = 11.25 dB.
            EXPECT_NEAR(got, tone == band ? -11.25 : 0.0, tolerance) << "band " << band << ", tone " << tones[tone];
        }
    }
}

TEST(MasterChain, ProcessAllocatesNothing)
{
    auto chain = chainFor(48000.0, everythingOn());
    Stereo block = sines(256, 48000.0, 440.0, 0.5, 0.4);
    sk::StereoBuffer b{{block.left.data(), block.right.data()}};
    // A first block outside the watch, so anything the first call sets up is not counted.
    chain->process(b, 256);
    // Allocation counting covers only this thread, from here until the flag is cleared.
    testalloc::watchedAllocations = 0;
    testalloc::watchThisThread = true;
    for (int i = 0; i < 20; ++i)
        chain->process(b, 256);
    // A reconfigure, a short block and a reset all fall inside the watch, so none of them may
    // allocate.
    chain->configure(everythingOn(), true);
    chain->process(b, 100);
    chain->reset();
    chain->process(b, 256);
    testalloc::watchThisThread = false;
    EXPECT_EQ(testalloc::watchedAllocations.load(), 0);
}

TEST(MasterChain, OverlongBlocksAreTakenInParts)
{
    const Stereo in = sines(1000, 48000.0, 440.0, 0.5, 0.4);
    // The same 1000 frames as four blocks of 250 and as one block of 1000; the single block must
    // come back the same length and finite everywhere.
    const Stereo parts = run(*chainFor(48000.0, everythingOn()), in, 250);
    const Stereo whole = run(*chainFor(48000.0, everythingOn()), in, 1000);
    EXPECT_EQ(parts.left.size(), whole.left.size());
    for (std::size_t i = 0; i < in.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(whole.left[i]) && std::isfinite(whole.right[i])) << i;
}

} // namespace

} // namespace ORVA_TEST_FILE
