// The tone-hold unevenness against window counts worked by hand and a plain reference,
// the tone-hold fit against separately written filters, and the reach override.
#include "BuilderTestSignals.h"

#include "builder/ChainBuilder.h"
#include "builder/ToneHoldUnevenness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;
using sk::ChainSettings;

// Each frame starts voiced with body and mids energy both 1, so every window ratio is 0 dB until a
// test changes them.
struct Frames {
    double rate = 48000.0;
    std::int64_t hop = 1024;
    std::uint64_t count = 0;
    sk::TakeAnalysis take;
    std::vector<double> body, mids;

    explicit Frames(std::uint64_t n, double rateHz = 48000.0, std::int64_t hopSamples = 1024)
        : rate(rateHz), hop(hopSamples), count(n), body(n, 1.0), mids(n, 1.0)
    {
        take.frameClasses.assign(n, sk::classByte(sk::FrameClass::voiced));
    }
    struct Result {
        float median, unevenness;
        std::uint64_t count;
    };
    // The input is brace-built from the rate, hop, count, classes and energies; the median,
    // unevenness and window count come back through the reference arguments.
    Result run(double seconds) const
    {
        Result r{};
        sk::windowedBodyVsMids({rate, hop, count, take, body, mids}, seconds, r.median, r.unevenness, r.count);
        return r;
    }
};

TEST(ToneHoldUnevenness, WindowCounts)
{
    // At 48 kHz and hop 1024: 2.5 s is 117 frames stepping 58, 1.25 s is 58 stepping 29.
    struct Case {
        std::uint64_t frames;
        double seconds;
        std::uint64_t windows;
    };
    // A 117-frame window stepping 58 fits floor((frames − 117)/58) + 1 times: 174 frames give 1,
    // 175 give 2, 233 give 3 and 291 give 4.
    for (const Case& c : {Case{116, 2.5, 0}, Case{117, 2.5, 1}, Case{174, 2.5, 1}, Case{175, 2.5, 2},
                          Case{233, 2.5, 3}, Case{291, 2.5, 4}, Case{57, 1.25, 0}, Case{58, 1.25, 1},
                          Case{145, 1.25, 4}}) {
        const Frames f(c.frames);
        const auto r = f.run(c.seconds);
        EXPECT_EQ(r.count, c.windows) << c.frames << " frames, " << c.seconds << " s";
        // Under four windows the median stays 0 and the unevenness is the −99 sentinel; from four
        // on, equal ratios give 0 for both.
        if (c.windows < 4) {
            EXPECT_EQ(r.median, 0.0f);
            EXPECT_EQ(r.unevenness, -99.0f);
        } else {
            EXPECT_FLOAT_EQ(r.median, 0.0f);
            EXPECT_FLOAT_EQ(r.unevenness, 0.0f);
        }
    }
}

TEST(ToneHoldUnevenness, WindowsNeedVoicedFramesWithMids)
{
    for (std::uint64_t voiced : {17u, 18u}) { // 0.4 s at hop 1024 is 18 frames
        Frames f(117);
        // Frames from index voiced onward become otherVoice, so the one window holds 17 or 18
        // voiced frames, and only 18 meets the minimum.
        std::fill(f.take.frameClasses.begin() + static_cast<std::ptrdiff_t>(voiced), f.take.frameClasses.end(),
                  sk::classByte(sk::FrameClass::otherVoice));
        EXPECT_EQ(f.run(2.5).count, voiced == 18 ? 1u : 0u);
    }
    Frames f(349); // five windows; the first sees no mids at all
    // 349 frames fit (349 − 117)/58 + 1 = 5 windows; the one starting at frame 58 reaches into
    // frames 117 to 174 and keeps its mids.
    std::fill(f.mids.begin(), f.mids.begin() + 117, 0.0);
    EXPECT_EQ(f.run(2.5).count, 4u);

    // Energies of frames that are not vowels never enter a ratio.
    Frames a(349), b(349);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.1, 10.0);
    for (std::size_t i = 0; i < 349; ++i) {
        a.body[i] = b.body[i] = u(rng);
        a.mids[i] = b.mids[i] = u(rng);
        if (i % 3 == 1) {
            // Every third frame becomes class 2 or 3, and in b its energies are made extreme, so
            // identical results show that those frames are ignored.
            a.take.frameClasses[i] = b.take.frameClasses[i] = static_cast<std::uint8_t>(i % 5 == 1 ? 2 : 3);
            b.body[i] = 1e6;
            b.mids[i] = 0.0;
        }
    }
    const auto ra = a.run(1.25), rb = b.run(1.25);
    EXPECT_EQ(ra.count, rb.count);
    EXPECT_EQ(ra.median, rb.median);
    EXPECT_EQ(ra.unevenness, rb.unevenness);
}

TEST(ToneHoldUnevenness, ShortWindowsAreTwoFramesStepOne)
{
    // hop 24000 at 48 kHz: 0.5 s is one hop, so windows are 2 frames every frame, and one
    // voiced frame suffices.
    Frames f(5, 48000.0, 24000);
    for (std::size_t i = 0; i < 5; ++i)
        f.body[i] = static_cast<double>(i + 1);
    const auto r = f.run(0.5);
    // Window k sums bodies (k+1) + (k+2) over mids 2, giving ratios 1.5, 2.5, 3.5 and 4.5 before
    // the log.
    ASSERT_EQ(r.count, 4u);
    const double ratios[] = {10 * std::log10(1.5), 10 * std::log10(2.5), 10 * std::log10(3.5), 10 * std::log10(4.5)};
    EXPECT_NEAR(r.median, ratios[2], 1e-5) << "the upper of the two middle values";
    double mean = 0.0, squares = 0.0;
    for (double v : ratios)
        mean += v / 4.0;
    for (double v : ratios)
        squares += (v - mean) * (v - mean);
    // Sample deviation, dividing by n − 1 = 3.
    EXPECT_NEAR(r.unevenness, std::sqrt(squares / 3.0), 1e-5);
}

// The measurement written out plainly.
Frames::Result plainUnevenness(const Frames& f, double seconds)
{
    const auto hop = static_cast<std::uint64_t>(f.hop);
    // Frames per window are floor(seconds·rate) / hop and are never fewer than 2; at 48 kHz, hop
    // 1024, 2.5 s gives 117 frames and a step of 58, and 0.4 s gives a minimum of 18 voiced
    // frames.
    std::uint64_t w = static_cast<std::uint64_t>(seconds * f.rate) / hop;
    if (w < 3)
        w = 2;
    const std::uint64_t v = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(0.4 * f.rate) / hop);
    std::vector<double> ratios;
    // A window is taken only while it ends within the frame count.
    for (std::uint64_t k = 0; k * (w / 2) + w <= f.count; ++k) {
        double b = 0.0, m = 0.0;
        std::uint64_t n = 0;
        for (std::uint64_t i = k * (w / 2); i < k * (w / 2) + w; ++i)
            if (f.take.frameClasses[i] == 1) {
                b += f.body[i];
                m += f.mids[i];
                ++n;
            }
        // A window without enough counted frames, or with no mids energy, is dropped; the 1e-20
        // keeps the log finite when the body sum is zero.
        if (n >= v && m > 0.0)
            ratios.push_back(static_cast<float>(10.0 * std::log10((b + 1e-20) / (m + 1e-20))));
    }
    Frames::Result r{0.0f, -99.0f, ratios.size()};
    if (ratios.size() >= 4) {
        double mean = 0.0;
        for (double x : ratios)
            mean += x;
        mean /= static_cast<double>(ratios.size());
        double s = 0.0;
        for (double x : ratios)
            s += (x - mean) * (x - mean);
        r.unevenness = static_cast<float>(std::sqrt(s / static_cast<double>(ratios.size() - 1)));
        std::sort(ratios.begin(), ratios.end());
        // For an even count, size/2 picks the upper of the two middle values.
        r.median = static_cast<float>(ratios[ratios.size() / 2]);
    }
    return r;
}

TEST(ToneHoldUnevenness, MatchesAPlainReference)
{
    std::mt19937 rng(34);
    std::exponential_distribution<double> energy(1.0);
    std::uniform_int_distribution<int> cls(0, 9);
    for (int trial = 0; trial < 6; ++trial) {
        // Trials alternate between 48 kHz with hop 1024 and 44.1 kHz with hop 441; at 44.1 kHz,
        // 0.7 s is 70 frames.
        const std::int64_t hop = trial % 2 == 0 ? 1024 : 441;
        const double rate = trial % 2 == 0 ? 48000.0 : 44100.0;
        Frames f(900 + static_cast<std::uint64_t>(trial) * 37, rate, hop);
        for (std::size_t i = 0; i < f.body.size(); ++i) {
            const int c = cls(rng);
            // Draws 0 to 5 give class 1 and draws 6 to 9 give classes 0 to 3, so class 1 comes up
            // seven times in ten.
            f.take.frameClasses[i] = static_cast<std::uint8_t>(c < 6 ? 1 : c - 6);
            f.body[i] = energy(rng) * (1.0 + 0.5 * std::sin(static_cast<double>(i) * 0.01));
            // Only draw 9, the class-3 frames, get zero mids energy.
            f.mids[i] = c == 9 ? 0.0 : energy(rng);
        }
        for (double seconds : {2.5, 1.25, 0.7}) {
            const auto got = f.run(seconds);
            const auto want = plainUnevenness(f, seconds);
            ASSERT_EQ(got.count, want.count) << trial << " " << seconds;
            EXPECT_NEAR(got.median, want.median, 1e-4) << trial << " " << seconds;
            EXPECT_NEAR(got.unevenness, want.unevenness, 1e-4) << trial << " " << seconds;
        }
    }
}

// Sets or clears SK_HOLD_REACH for one scope.
struct HoldReach {
    // A null value clears the variable; the destructor clears it in every case, whatever it held
    // before the scope.
    explicit HoldReach(const char* value)
    {
        if (value != nullptr)
            ::setenv("SK_HOLD_REACH", value, 1);
        else
            ::unsetenv("SK_HOLD_REACH");
    }
    ~HoldReach() { ::unsetenv("SK_HOLD_REACH"); }
    HoldReach(const HoldReach&) = delete;
    HoldReach& operator=(const HoldReach&) = delete;
};

constexpr double kRate = 48000.0;

// A voice whose body (200 Hz) moves against steady mids (1 kHz) by a random level per
// 0.4 s, with the given spread in dB.
std::vector<float> wanderingBody(double seconds, double spreadDb, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> level(0.0, spreadDb);
    const auto n = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> x(n);
    double gain = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % static_cast<std::size_t>(0.4 * kRate) == 0)
            gain = std::pow(10.0, level(rng) / 20.0);
        const double t = static_cast<double>(i) / kRate;
        x[i] = static_cast<float>(0.05 * gain * std::sin(2.0 * kPi * 200.0 * t) + 0.05 * std::sin(2.0 * kPi * 1000.0 * t));
    }
    return x;
}

// Textbook cookbook high-pass and low-pass with the given alpha factor, float outputs.
struct Cookbook {
    // s1 and s2 are the two states of a transposed direct form II section.
    double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
    Cookbook(bool high, double hz, double rate)
    {
        const double w = 2.0 * kPi * hz / rate, c = std::cos(w), alpha = 0.70711356 * std::sin(w), a0 = 1.0 + alpha;
        const double k = high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
        b0 = k / a0;
        b1 = (high ? -2.0 * k : 2.0 * k) / a0;
        b2 = k / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
    float run(float x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        // The output is rounded to float, and plainBand squares that float value in double.
        return static_cast<float>(y);
    }
};

// High-pass then low-pass, with energy summed over each hop of samples; samples after frames·hop
// are ignored, and x must hold at least that many.
std::vector<double> plainBand(const std::vector<float>& x, std::size_t frames, std::size_t hop, double hp, double lp)
{
    Cookbook h(true, hp, kRate), l(false, lp, kRate);
    std::vector<double> e(frames, 0.0);
    for (std::size_t i = 0; i < frames * hop; ++i) {
        const float y = l.run(h.run(x[i]));
        e[i / hop] += static_cast<double>(y) * y;
    }
    return e;
}

TEST(ToneHoldFit, ReachFromTheShortUnevenness)
{
    bool reachZero = false, reachBetween = false, reachFull = false;
    for (double spread : {0.5, 5.0, 14.0}) {
        const HoldReach unset(nullptr);
        const std::vector<float> x = wanderingBody(12.0, spread, 7);
        const sk::TakeAnalysis take = analysisOf(x.size(), kRate, sk::FrameClass::voiced);
        ChainSettings s;
        // The value put in s[8] is expected back unchanged in s[679].
        s[8] = -41.0f;
        ChainBuilder::fitToneHold(take, x, kRate, s);

        // 12 s at 48 kHz is 576000 samples, or 562 whole frames of 1024.
        Frames f(x.size() / 1024);
        // The two bands bracket the 200 Hz body tone and the 1 kHz mids tone.
        f.body = plainBand(x, f.count, 1024, 100.0, 400.0);
        f.mids = plainBand(x, f.count, 1024, 500.0, 2000.0);
        const auto longRun = plainUnevenness(f, 2.5);
        const auto shortRun = plainUnevenness(f, 1.25);
        ASSERT_GT(longRun.count, 3u);
        EXPECT_NEAR(s[677], longRun.median, 1e-3) << spread;
        EXPECT_NEAR(s[680], longRun.unevenness, 1e-3) << spread;
        EXPECT_EQ(s[679], -41.0f);
        // The reach is 1.5·u − 3.3 clamped to 0 to 4 dB: u = 2.2 gives 0, u = 5 gives 4.2, which
        // becomes 4, and u between 2.3 and 4.8 gives 0.15 to 3.9, matching the three flags below.
        const float reach = std::clamp(1.5f * shortRun.unevenness - 3.3f, 0.0f, 4.0f);
        EXPECT_NEAR(s[678], reach, 2e-3) << "short unevenness " << shortRun.unevenness;
        // The key is the spread times ten: 5, 50 or 140.
        RecordProperty("short_unevenness_" + std::to_string(static_cast<int>(spread * 10)), std::to_string(shortRun.unevenness));
        reachZero = reachZero || shortRun.unevenness < 2.2f;
        reachBetween = reachBetween || (shortRun.unevenness > 2.3f && shortRun.unevenness < 4.8f);
        reachFull = reachFull || shortRun.unevenness > 5.0f;
    }
    EXPECT_TRUE(reachZero && reachBetween && reachFull) << "the takes cover no reach, some and the full 4 dB";
}

TEST(ToneHoldFit, ReachFromTheEnvironment)
{
    const std::vector<float> x = wanderingBody(8.0, 2.0, 3);
    const sk::TakeAnalysis take = analysisOf(x.size(), kRate, sk::FrameClass::voiced);
    struct Case {
        const char* value;
        float reach;
    };
    // An override of 9 comes back as 6 and −2 as 0, 2.5 is kept, and non-finite, unparsable or
    // empty text gives 0.
    for (const Case& c : {Case{"9", 6.0f}, Case{"-2", 0.0f}, Case{"2.5", 2.5f}, Case{"nan", 0.0f}, Case{"abc", 0.0f},
                          Case{"inf", 0.0f}, Case{"", 0.0f}}) {
        const HoldReach env(c.value);
        ChainSettings s;
        ChainBuilder::fitToneHold(take, x, kRate, s);
        EXPECT_EQ(s[678], c.reach) << "'" << c.value << "'";
        // The measurement still runs under an override, so the unevenness is never left at its
        // sentinel.
        EXPECT_NE(s[680], -99.0f);
    }
    // Too short a take, or too few windows: nothing is measured and the variable is unused.
    for (double seconds : {2.9, 3.5}) {
        const HoldReach env("3");
        const std::vector<float> shortTake = wanderingBody(seconds, 2.0, 3);
        ChainSettings s;
        s[8] = -38.0f;
        ChainBuilder::fitToneHold(analysisOf(shortTake.size(), kRate, sk::FrameClass::voiced), shortTake, kRate, s);
        EXPECT_EQ(s[677], 0.0f) << seconds;
        EXPECT_EQ(s[678], 0.0f) << seconds;
        // With nothing measured, s[679] still ends equal to the value put in s[8].
        EXPECT_EQ(s[679], -38.0f) << seconds;
        EXPECT_EQ(s[680], -99.0f) << seconds;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
