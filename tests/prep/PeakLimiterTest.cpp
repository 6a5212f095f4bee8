#include "prep/BufferMeasures.h"
#include "prep/PeakLimiter.h"

#include "dsp/DenormalGuard.h"
#include "dsp/FastMath.h"
#include "dsp/SampleSpares.h"
#include "dsp/WorkPool.h"

#include "TakeFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::prep::limitPeaks;
using sk::prep::rotatePhaseForHeadroom;

float largest(const std::vector<float>& x)
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

double rmsDb(const std::vector<float>& x)
{
    double s = 0.0;
    for (const float v : x)
        s += static_cast<double>(v) * v;
    return 10.0 * std::log10(s / static_cast<double>(x.size()));
}

// A voice-like buzz: harmonics of a gliding pitch in cosine phase, which piles
// them into tall one-sided pulses, as a glottal source does.
std::vector<float> buzz(double rate, double seconds)
{
    const auto n = static_cast<std::size_t>(rate * seconds);
    std::vector<float> x(n, 0.0f);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double f0 = 130.0 + 20.0 * std::sin(2.0 * M_PI * 0.7 * static_cast<double>(i) / rate);
        phase += 2.0 * M_PI * f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 20; ++h)
            v += std::cos(h * phase) / h;
        x[i] = static_cast<float>(0.08 * v);
    }
    return x;
}

TEST(PeakLimiter, NeverAboveTheCeilingAndTheSameGainOnBothChannels)
{
    const double rate = 48000.0;
    std::vector<float> left = buzz(rate, 2.0);
    takefix::add(left, takefix::whiteNoise(left.size(), -30.0f, 4));
    for (auto& v : left)
        v *= 4.0f; // peaks near +4 dBFS
    std::vector<float> right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        right[i] = 0.25f * left[i];
    for (const float ceilingDb : {-2.0f, -6.0f, -1.0f}) {
        sk::AudioBuffer b = takefix::stereo(left, right, rate);
        const float over = limitPeaks(b, ceilingDb);
        const float ceiling = std::pow(10.0f, ceilingDb / 20.0f);
        EXPECT_NEAR(over, 20.0f * std::log10(largest(left) / ceiling), 1e-4f) << ceilingDb;
        EXPECT_LE(largest(b.planes[0]), ceiling) << ceilingDb;
        for (std::size_t i = 0; i < left.size(); i += 97)
            ASSERT_NEAR(b.planes[1][i], 0.25f * b.planes[0][i], 1e-6f);
    }
}

TEST(PeakLimiter, NothingChangesUnderTheCeiling)
{
    const auto x = buzz(48000.0, 0.5);
    sk::AudioBuffer b = takefix::mono(x, 48000.0);
    EXPECT_EQ(limitPeaks(b, 20.0f * std::log10(largest(x)) + 0.01f), 0.0f);
    EXPECT_EQ(b.planes[0], x);
}

TEST(PeakLimiter, RiseAndReleaseAroundASinglePeak)
{
    const double rate = 48000.0;
    std::vector<float> x(48000, 0.1f);
    x[24000] = 1.0f; // 20 dB over a -20 dB ceiling... of 0.1
    sk::AudioBuffer b = takefix::mono(x, rate);
    limitPeaks(b, -6.0f);
    EXPECT_LE(b.planes[0][24000], 0.5012f);
    EXPECT_LT(b.planes[0][24000 - 30], 0.1f * 0.8f);          // the rise starts ahead of the peak
    EXPECT_EQ(b.planes[0][24000 - 1000], 0.1f);              // 20 ms before: untouched
    EXPECT_LT(b.planes[0][24000 + 1440], 0.1f * 0.95f);        // 30 ms after: still reducing
    EXPECT_NEAR(b.planes[0][47999], 0.1f, 1e-4f);              // recovered by the end
}

TEST(PhaseRotation, LowersTheCrestOfAnAsymmetricVoiceWithoutChangingItsLevel)
{
    const double rate = 48000.0;
    const auto x = buzz(rate, 3.0);
    sk::AudioBuffer b = takefix::stereo(x, x, rate);
    const float won = rotatePhaseForHeadroom(b, 6.0f);
    EXPECT_GE(won, 1.0f);
    const double peakBefore = 20.0 * std::log10(largest(x));
    const double peakAfter = 20.0 * std::log10(largest(b.planes[0]));
    EXPECT_LT(peakAfter, peakBefore - 1.0);
    EXPECT_NEAR(rmsDb(b.planes[0]), rmsDb(x), 0.1);
    EXPECT_EQ(b.planes[0], b.planes[1]);

    // a modest wish takes the quickest rotation that wins enough
    sk::AudioBuffer small = takefix::mono(x, rate);
    const float modest = rotatePhaseForHeadroom(small, 0.5f);
    EXPECT_GE(modest, 0.7f);
    EXPECT_LE(modest, won + 1e-4f);
}

TEST(PhaseRotation, LeavesASineAlone)
{
    const auto x = takefix::sine(48000, 48000.0, 440.0, 0.5);
    sk::AudioBuffer b = takefix::mono(x, 48000.0);
    EXPECT_EQ(rotatePhaseForHeadroom(b, 3.0f), 0.0f);
    EXPECT_EQ(b.planes[0], x);
    sk::AudioBuffer silent = takefix::mono(std::vector<float>(4800, 0.0f), 48000.0);
    EXPECT_EQ(rotatePhaseForHeadroom(silent, 3.0f), 0.0f);
}

// The limiter as one whole-take reduction curve would form it: released forwards,
// risen backwards, then applied.
float limitWithWholeCurve(sk::AudioBuffer& buf, float ceilingDb)
{
    const double rate = buf.sampleRate;
    const float a = static_cast<float>(std::pow(10.0, static_cast<double>(ceilingDb) / 20.0));
    const std::size_t n = buf.planes[0].size();
    std::vector<float> reduction(n, 0.0f);
    float b = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        float d = 0.0f;
        for (int ch = 0; ch < buf.channels; ++ch)
            d = std::max(d, std::fabs(buf.planes[static_cast<std::size_t>(ch)][i]));
        b = std::max(b, d);
        if (d > a)
            reduction[i] = sk::kDbPerLog2Amplitude * sk::fastLog2(d / a + 1e-15f) + 0.002f;
    }
    if (!(b > a))
        return 0.0f;
    const auto release = static_cast<float>(std::exp(-16.6667 / rate));
    const auto rise = static_cast<float>(std::exp(-666.667 / rate));
    float prev = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        prev = reduction[i] = std::max(reduction[i], prev * release);
    float next = 0.0f;
    for (std::size_t i = n; i-- > 0;)
        next = reduction[i] = std::max(reduction[i], next * rise);
    for (std::size_t i = 0; i < n; ++i)
        if (reduction[i] > 0.001f) {
            const auto g = static_cast<float>(std::pow(10.0, -static_cast<double>(reduction[i]) / 20.0));
            for (int ch = 0; ch < buf.channels; ++ch)
                buf.planes[static_cast<std::size_t>(ch)][i] *= g;
        }
    return static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(b / a), 1e-15)));
}

// The limiter finishes its curve piece by piece; peaks right at and across the
// piece boundaries, a release running through several pieces and a rise reaching
// back over a boundary still give the whole-curve result to the bit.
TEST(PeakLimiter, PiecewiseCurveEqualsTheWholeCurve)
{
    const double rate = 48000.0;
    for (const std::size_t n : {std::size_t{100}, std::size_t{16384}, std::size_t{16385}, std::size_t{70001}}) {
        sk::AudioBuffer b;
        b.sampleRate = rate;
        b.channels = 2;
        b.planes[0] = buzz(rate, static_cast<double>(n) / rate);
        b.planes[0].resize(n, 0.0f);
        b.planes[1] = b.planes[0];
        for (std::size_t i = 0; i < n; ++i)
            b.planes[1][i] *= 0.8f;
        for (const std::size_t at : {std::size_t{16383}, std::size_t{16384}, std::size_t{32700}, n - 1})
            if (at < n)
                b.planes[at % 2][at] = 0.97f;
        sk::AudioBuffer expected = b;
        const float want = limitWithWholeCurve(expected, -12.0f);
        EXPECT_EQ(limitPeaks(b, -12.0f), want) << n;
        EXPECT_EQ(b.planes[0], expected.planes[0]) << n;
        EXPECT_EQ(b.planes[1], expected.planes[1]) << n;
    }
}

// The limiter walks ranges of the take in groups, side by side in the lanes of a
// vector and on a pool, and carries the curves' values across their edges. Peaks on
// both sides of an edge, a loud peak whose release runs through several ranges of
// near silence, a rise reaching back over an edge, a take shorter than a range, a
// last group of ranges that is not full, a peak so far over the ceiling that its
// gain is past the limiter's fast power, with and without denormals flushed: every
// pool size, and none, gives the whole-curve result to the bit.
TEST(PeakLimiter, RangesOnThePoolEqualTheWholeCurve)
{
    const double rate = 48000.0;
    const std::size_t range = std::size_t{1} << 14;
    struct Case {
        std::size_t n;
        bool flush;
    };
    for (const Case c : {Case{1000, false}, Case{5 * range + 77, false}, Case{5 * range + 77, true},
                         Case{8 * range, true}, Case{37 * range + 77, false}}) {
        sk::AudioBuffer b;
        b.sampleRate = rate;
        b.channels = 2;
        b.planes[0] = buzz(rate, static_cast<double>(c.n) / rate);
        b.planes[0].resize(c.n, 0.0f);
        // The middle of the take is near silence under the ceiling: only the release
        // of the peak before it reaches there.
        for (std::size_t i = c.n / 3; i < 2 * c.n / 3; ++i)
            b.planes[0][i] *= 1e-4f;
        b.planes[1] = b.planes[0];
        for (std::size_t i = 0; i < c.n; ++i)
            b.planes[1][i] *= -0.8f;
        for (const std::size_t at : {range - 1, range, 2 * range + 3, c.n / 3 - 1, 4 * range - 1, c.n - 1})
            if (at < c.n)
                b.planes[at % 2][at] = at == c.n / 3 - 1 ? 30.0f : 0.97f;
        if (c.n > 32 * range)
            b.planes[0][17 * range + 5] = 1e20f;
        std::optional<sk::DenormalGuard> flushed;
        if (c.flush)
            flushed.emplace();
        sk::AudioBuffer expected = b;
        const float want = limitWithWholeCurve(expected, -12.0f);
        for (const int threads : {0, 1, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << c.n << " samples, flush " << c.flush << ", " << threads << " threads");
            std::optional<sk::WorkPool> pool;
            if (threads > 0)
                pool.emplace(threads);
            sk::AudioBuffer limited = b;
            EXPECT_EQ(limitPeaks(limited, -12.0f, pool ? &*pool : nullptr), want);
            EXPECT_EQ(limited.planes[0], expected.planes[0]);
            EXPECT_EQ(limited.planes[1], expected.planes[1]);
        }
    }
}

// The limiter that fills its buffer from a source times a gain in its first walk
// leaves what scaling a copy and limiting it leaves, to the bit: held or not, mono or
// stereo, short or over several groups of ranges, on every pool size; every sample of
// the buffer is written, whatever it held before.
TEST(PeakLimiter, ScaledSourceEqualsScalingThenLimiting)
{
    const double rate = 48000.0;
    const std::size_t range = std::size_t{1} << 16;
    struct Case {
        std::size_t n;
        int channels;
        float gain;
        const char* what;
    };
    const Case cases[] = {
        {1000, 1, 3.0f, "short, held"},
        {9 * range + 5, 2, 2.5f, "stereo over several groups, held"},
        {9 * range + 5, 1, 0.01f, "nothing over the ceiling"},
    };
    for (const Case& c : cases) {
        sk::AudioBuffer source;
        source.sampleRate = rate;
        source.channels = c.channels;
        source.planes[0] = buzz(rate, static_cast<double>(c.n) / rate);
        source.planes[0].resize(c.n, 0.0f);
        if (c.channels == 2) {
            source.planes[1].assign(source.planes[0].rbegin(), source.planes[0].rend());
            for (float& v : source.planes[1])
                v *= -0.7f;
        }
        sk::AudioBuffer expected = source;
        for (int ch = 0; ch < c.channels; ++ch)
            for (float& v : expected.planes[static_cast<std::size_t>(ch)])
                v *= c.gain;
        const float want = limitPeaks(expected, -6.0f);
        EXPECT_EQ(want > 0.0f, c.gain > 1.0f) << c.what;
        for (const int threads : {0, 1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
            std::optional<sk::WorkPool> pool;
            if (threads > 0)
                pool.emplace(threads);
            sk::AudioBuffer out = source;
            for (auto& plane : out.planes)
                std::fill(plane.begin(), plane.end(), 123.0f);
            EXPECT_EQ(sk::prep::limitPeaks(out, -6.0f, pool ? &*pool : nullptr, source, c.gain), want);
            EXPECT_EQ(out.planes[0], expected.planes[0]);
            EXPECT_EQ(out.planes[1], expected.planes[1]);
        }
    }
}

// One second-order all-pass section, written plainly in double precision.
struct AllPassSection {
    double c, k, scale, s1 = 0.0, s2 = 0.0;
    AllPassSection(double f, double r)
    {
        const double w = 2.0 * M_PI * f / r;
        const double alpha = std::sin(w) * 0.7071135624381276;
        c = (1.0 - alpha) / (1.0 + alpha);
        k = -2.0 * std::cos(w);
        scale = 1.0 / (1.0 + alpha);
    }
    float process(float in)
    {
        const double v = in;
        const double y = c * v + s1;
        s1 = k * (v - y) * scale + s2;
        s2 = v - c * y;
        return static_cast<float>(y);
    }
};

// The phase search as one copy per frequency would make it: one all-pass section
// more per step, measured after each.
std::vector<sk::prep::PhaseCandidate> candidatesOneByOne(const std::vector<float>& x, double rate)
{
    const float p = largest(x);
    const float m0 = sk::prep::robustPeakDb(x, p);
    std::vector<sk::prep::PhaseCandidate> out;
    for (const double f : {100.0, 150.0, 220.0, 330.0}) {
        std::vector<float> copy = x;
        for (int i = 1; i <= 4; ++i) {
            const double delay = i * 450.1538410411167 / f;
            if (delay > 6.2)
                break;
            AllPassSection s(f, rate);
            for (float& v : copy)
                v = s.process(v);
            out.push_back({f, i, m0 - sk::prep::robustPeakDb(copy, p), delay});
        }
    }
    return out;
}

// The search runs the frequencies' copies side by side; each candidate's headroom is
// still the one its own copy gives, and the list keeps its order.
TEST(PhaseRotation, SearchSideBySideEqualsOneCopyAtATime)
{
    const double rate = 48000.0;
    const sk::AudioBuffer b = takefix::mono(buzz(rate, 3.0), rate);
    const auto expected = candidatesOneByOne(b.planes[0], rate);
    // On a pool the frequencies' chains run on threads of their own, or two to a thread.
    for (const int threads : {1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        sk::WorkPool pool(threads);
        sk::prep::PhaseSearch search;
        sk::prep::searchPhaseRotation(b, search, &pool);
        ASSERT_TRUE(search.usable);
        ASSERT_EQ(search.candidates.size(), expected.size());
        float best = -1e30f;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(search.candidates[k].freq, expected[k].freq) << k;
            EXPECT_EQ(search.candidates[k].sections, expected[k].sections) << k;
            EXPECT_EQ(search.candidates[k].gain, expected[k].gain) << k;
            EXPECT_EQ(search.candidates[k].delay, expected[k].delay) << k;
            best = std::max(best, expected[k].gain);
        }
        EXPECT_EQ(search.best, best);
    }
}

// A take longer than 70 s is searched on an excerpt of its loudest seconds, found and
// copied in pieces on the pool: at every pool size the candidates of that excerpt
// searched as a take of its own, for a mono take and for a stereo one's mix.
TEST(PhaseRotation, SearchOnALongTakesExcerptIsTheSameAtEveryPoolSize)
{
    const double rate = 8000.0; // 72 s kept cheap: the excerpt is 66 s at any rate
    const std::vector<float> cycle = buzz(rate, 0.9);
    std::vector<float> left(static_cast<std::size_t>(72.0 * rate)), right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The seconds' loudness varies, so the choice of seconds matters.
        const float swell = 0.2f + 0.8f * static_cast<float>((i / 8000 * 37) % 11) / 10.0f;
        left[i] = swell * cycle[i % cycle.size()];
        right[i] = -0.6f * left[left.size() - 1 - i];
    }
    // The excerpt by hand: the 60 loudest whole seconds of the mix (the earlier of
    // equals first), loudest first, each from 0.1 s before it with a 10 ms fade-in.
    const auto excerptOf = [rate](const std::vector<float>& mix) {
        const auto second = static_cast<std::size_t>(rate);
        std::vector<std::pair<float, std::size_t>> peaks;
        for (std::size_t s = 0; s < mix.size() / second; ++s) {
            float p = 0.0f;
            for (std::size_t i = s * second; i < (s + 1) * second; ++i)
                p = std::max(p, std::fabs(mix[i]));
            peaks.push_back({-p, s});
        }
        std::sort(peaks.begin(), peaks.end());
        std::vector<float> out;
        for (std::size_t k = 0; k < 60; ++k) {
            const std::size_t s = peaks[k].second, begin = s > 0 ? s * second - second / 10 : 0;
            for (std::size_t i = begin; i < (s + 1) * second; ++i) {
                const std::size_t n = i - begin;
                out.push_back(mix[i] * (n < second / 100 ? static_cast<float>(n) / static_cast<float>(second / 100) : 1.0f));
            }
        }
        return takefix::mono(out, rate);
    };
    std::vector<float> mix(left.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] = 0.5f * (left[i] + right[i]);
    const std::pair<sk::AudioBuffer, sk::AudioBuffer> takes[] = {
        {takefix::mono(left, rate), excerptOf(left)},
        {takefix::stereo(left, right, rate), excerptOf(mix)},
    };
    for (const auto& [b, excerpt] : takes) {
        sk::prep::PhaseSearch alone;
        sk::prep::searchPhaseRotation(excerpt, alone, nullptr);
        ASSERT_TRUE(alone.usable);
        for (const int threads : {0, 1, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << b.channels << " channels, " << threads << " threads");
            std::optional<sk::WorkPool> pool;
            if (threads > 0)
                pool.emplace(threads);
            sk::prep::PhaseSearch search;
            sk::prep::searchPhaseRotation(b, search, pool ? &*pool : nullptr);
            ASSERT_EQ(search.candidates.size(), alone.candidates.size());
            for (std::size_t k = 0; k < alone.candidates.size(); ++k)
                EXPECT_EQ(search.candidates[k].gain, alone.candidates[k].gain) << k;
            EXPECT_EQ(search.best, alone.best);
        }
        // With spares the excerpt is written into a kept buffer, which comes back;
        // without one, nothing new is kept.
        for (const bool spare : {true, false}) {
            SCOPED_TRACE(testing::Message() << b.channels << " channels, spare " << spare);
            sk::SampleSpares spares(4, std::size_t{1} << 24);
            if (spare) {
                std::vector<float> kept(b.planes[0].size(), 7.0f);
                spares.keep(kept);
            }
            const std::size_t before = spares.keptSamples();
            sk::WorkPool pool(2);
            sk::prep::PhaseSearch search;
            sk::prep::searchPhaseRotation(b, search, &pool, &spares);
            EXPECT_EQ(spares.keptSamples(), before);
            ASSERT_EQ(search.candidates.size(), alone.candidates.size());
            for (std::size_t k = 0; k < alone.candidates.size(); ++k)
                EXPECT_EQ(search.candidates[k].gain, alone.candidates[k].gain) << k;
        }
    }
}

// The choice among weighed candidates, worked by hand for a table of wishes: the quickest
// rotation (smallest delay) that wins at least the wish + 0.2 dB, the wish capped at the best
// gain - 0.3 dB; nothing when the best gain is under 1 dB. The buffer then carries exactly
// the chosen sections.
TEST(PhaseRotation, ChoosesTheQuickestCandidateThatWinsTheWish)
{
    const double rate = 48000.0;
    // freq, sections, gain; delays 450.15 x sections / freq ms: 4.50, 3.00, 6.00, 2.05, 4.09,
    // 6.14, 1.36, 2.73, 4.09 (the same as 220 Hz x 2), 5.46.
    const sk::prep::PhaseCandidate table[] = {
        {100.0, 1, 2.0f, 0.0}, {150.0, 1, 0.8f, 0.0}, {150.0, 2, 3.5f, 0.0}, {220.0, 1, 1.2f, 0.0},
        {220.0, 2, 2.6f, 0.0}, {220.0, 3, 3.0f, 0.0}, {330.0, 1, 0.4f, 0.0}, {330.0, 2, 1.6f, 0.0},
        {330.0, 3, 2.6f, 0.0}, {330.0, 4, 3.2f, 0.0},
    };
    sk::prep::PhaseSearch search;
    search.usable = true;
    for (const auto& c : table) {
        search.candidates.push_back(c);
        search.candidates.back().delay = c.sections * 450.1538410411167 / c.freq;
        search.best = std::max(search.best, c.gain);
    }
    struct Wish {
        float wantDb;
        int chosen; // index in the table, -1: none
        const char* why;
    };
    const Wish wishes[] = {
        {0.0f, 6, "need 0.2: the quickest of all, though it wins only 0.4"},
        {0.5f, 3, "need 0.7: 220 Hz x 1, not the larger gains that take longer"},
        {1.1f, 7, "need 1.3: 330 Hz x 2"},
        {1.5f, 4, "need 1.7: 220 Hz x 2 and 330 Hz x 3 tie on delay; the first listed"},
        {2.5f, 9, "need 2.7: 330 Hz x 4 before 150 Hz x 2, which wins more"},
        {6.0f, 9, "need capped at 3.5 - 0.3 = 3.2"},
        {20.0f, 9, "any wish beyond the best is capped alike"},
    };
    const std::vector<float> x = buzz(rate, 0.25);
    // The two planes differ, so that each must carry its own sections' output.
    std::vector<float> right(x.rbegin(), x.rend());
    for (float& v : right)
        v *= -0.5f;
    const auto rotated = [rate](std::vector<float> plane, const sk::prep::PhaseCandidate& c) {
        for (int i = 0; i < c.sections; ++i) {
            AllPassSection s(c.freq, rate);
            for (float& v : plane)
                v = s.process(v);
        }
        return plane;
    };
    for (const Wish& w : wishes) {
        SCOPED_TRACE(w.why);
        sk::AudioBuffer b = takefix::stereo(x, right, rate);
        std::int32_t chosen = -2;
        const float won = sk::prep::applyPhaseRotation(b, search, w.wantDb, &chosen);
        ASSERT_EQ(chosen, w.chosen);
        EXPECT_EQ(won, table[w.chosen].gain);
        EXPECT_EQ(b.planes[0], rotated(x, table[w.chosen]));
        EXPECT_EQ(b.planes[1], rotated(right, table[w.chosen]));
        sk::AudioBuffer m = takefix::mono(x, rate);
        sk::prep::applyPhaseRotation(m, search, w.wantDb);
        EXPECT_EQ(m.planes[0], rotated(x, table[w.chosen]));
    }

    // A best gain of 0.9 dB: nothing is applied, whatever the wish.
    for (auto& c : search.candidates)
        c.gain *= 0.9f / 3.5f;
    search.best = 0.9f;
    for (const float want : {0.0f, 0.5f, 6.0f}) {
        sk::AudioBuffer b = takefix::mono(x, rate);
        std::int32_t chosen = -2;
        EXPECT_EQ(sk::prep::applyPhaseRotation(b, search, want, &chosen), 0.0f);
        EXPECT_EQ(chosen, -1);
        EXPECT_EQ(b.planes[0], x);
    }
}

// The search's and the rotation's serial walks, asked to end: each ends at its next
// look, at most 16384 samples on (a third of a millisecond of audio at 48 kHz), and
// reports it. The rotation leaves the samples past its last stretch as they were and
// those before it as the whole rotation leaves them; the search leaves nothing usable.
TEST(PhaseRotation, SearchAndRotationEndAtTheirNextLookOnceAskedToStop)
{
    constexpr std::size_t kMostBetweenLooks = 16384;
    const double rate = 48000.0;
    const std::vector<float> x = buzz(rate, 2.0);
    std::vector<float> right(x.rbegin(), x.rend());
    sk::prep::PhaseSearch search;
    sk::prep::searchPhaseRotation(takefix::mono(x, rate), search, nullptr);
    ASSERT_TRUE(search.usable);
    sk::AudioBuffer whole = takefix::stereo(x, right, rate);
    std::int32_t wholeChosen = -1;
    const float won = sk::prep::applyPhaseRotation(whole, search, 0.5f, &wholeChosen);
    ASSERT_GE(wholeChosen, 0);

    // The stop says yes from its look number `yesFrom` on (from 1).
    for (const int yesFrom : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "stop from look " << yesFrom);
        for (const int planes : {1, 2}) {
            int looks = 0;
            const std::function<bool()> stop = [&] { return ++looks >= yesFrom; };
            sk::AudioBuffer b = planes == 1 ? takefix::mono(x, rate) : takefix::stereo(x, right, rate);
            std::int32_t chosen = -2;
            EXPECT_EQ(sk::prep::applyPhaseRotation(b, search, 0.5f, &chosen, stop), 0.0f);
            EXPECT_EQ(chosen, -1);
            EXPECT_EQ(looks, yesFrom) << "the walk looked again after a yes";
            for (int ch = 0; ch < planes; ++ch) {
                const std::vector<float>& in = ch == 0 ? x : right;
                const auto& out = b.planes[static_cast<std::size_t>(ch)];
                // The rotated part is the whole rotation's, the rest untouched.
                std::size_t walked = 0;
                while (walked < out.size() && out[walked] != in[walked])
                    ++walked;
                EXPECT_LE(walked, static_cast<std::size_t>(yesFrom - 1) * kMostBetweenLooks) << ch;
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(walked),
                                       whole.planes[static_cast<std::size_t>(ch)].begin()))
                    << ch;
                EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(walked), out.end(),
                                       in.begin() + static_cast<std::ptrdiff_t>(walked)))
                    << ch;
            }
        }
        // The search, alone and with its walks side by side on a pool: each walk ends at
        // the look that says yes. One walk alone looks exactly that often; walks side by
        // side make at most one look each after the first yes.
        for (const int threads : {0, 2, 4}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            std::optional<sk::WorkPool> pool;
            if (threads > 0)
                pool.emplace(threads);
            std::atomic<int> looks{0};
            const std::function<bool()> stop = [&] { return ++looks >= yesFrom; };
            sk::prep::PhaseSearch stopped;
            EXPECT_FALSE(sk::prep::searchPhaseRotation(takefix::mono(x, rate), stopped, pool ? &*pool : nullptr,
                                                       nullptr, stop));
            EXPECT_FALSE(stopped.usable);
            EXPECT_TRUE(stopped.candidates.empty());
            if (threads == 0) {
                EXPECT_EQ(looks.load(), yesFrom);
            } else {
                EXPECT_LE(looks.load(), yesFrom + 3);
            }
        }
    }

    // A stop that never says yes changes nothing.
    sk::AudioBuffer b = takefix::stereo(x, right, rate);
    const std::function<bool()> never = [] { return false; };
    EXPECT_EQ(sk::prep::applyPhaseRotation(b, search, 0.5f, nullptr, never), won);
    EXPECT_EQ(b.planes[0], whole.planes[0]);
    EXPECT_EQ(b.planes[1], whole.planes[1]);
}

// The limiter's gain around one peak, worked in closed form: a reduction r0 = 20 log10(peak /
// ceiling) + 0.002 dB at the peak, falling as exp(-666.667 t) ahead of it (1.5 ms) and as
// exp(-16.6667 t) after it (60 ms); the limited peak lands on the ceiling, not below it.
TEST(PeakLimiter, GainAroundOnePeakFollowsTheRiseAndReleaseTimes)
{
    struct Case {
        double rate;
        float peak, ceilingDb;
    };
    for (const Case c : {Case{48000.0, 1.0f, -6.0f}, Case{44100.0, 0.9f, -1.0f}, Case{96000.0, 2.0f, -12.0f}}) {
        SCOPED_TRACE(c.rate);
        const auto n = static_cast<std::size_t>(c.rate); // one second
        const std::size_t at = n / 2;
        const float level = 0.05f;
        std::vector<float> x(n, level);
        x[at] = c.peak;
        sk::AudioBuffer b = takefix::mono(x, c.rate);
        limitPeaks(b, c.ceilingDb);
        const double ceiling = std::pow(10.0, c.ceilingDb / 20.0);
        const double r0 = 20.0 * std::log10(c.peak / ceiling) + 0.002;
        EXPECT_NEAR(20.0 * std::log10(b.planes[0][at] / ceiling), -0.002, 0.01);
        for (const double ms : {-3.0, -1.5, -0.5, -0.1, 0.1, 1.0, 10.0, 60.0, 120.0, 300.0}) {
            const auto offset = static_cast<long>(std::lround(ms * 1e-3 * c.rate));
            const double t = static_cast<double>(std::labs(offset)) / c.rate;
            const double r = r0 * std::exp((offset < 0 ? -666.667 : -16.6667) * t);
            const double gainDb = 20.0 * std::log10(b.planes[0][static_cast<std::size_t>(static_cast<long>(at) + offset)] / level);
            // Reductions of 0.001 dB or less are not applied.
            EXPECT_NEAR(gainDb, r > 0.001 ? -r : 0.0, 0.01) << ms << " ms";
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
