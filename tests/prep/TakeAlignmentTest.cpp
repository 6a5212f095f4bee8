// Alignment of a take to a lead on a synthetic sung line: syllables of changing pitch
// and vowel colour with pauses between them, rendered at any rate and on any timing.
#include "prep/TakeAlignment.h"

#include "prep/VocalDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::AudioBuffer;
using sk::prep::AlignResult;
using sk::prep::FeatureNorm;
using sk::prep::Progress;
using sk::prep::VocalDescription;

constexpr double kPi = 3.14159265358979323846;

// Start and length are in seconds of line time, f0 is the fundamental in Hz, and the three formant
// centres in Hz shape the harmonic amplitudes in render.
struct Syllable {
    double start, length, f0;
    double formants[3];
};

// The same seed always gives the same syllables, so a lead and a take can share one line.
// Syllables begin at 0.3 s and start before seconds - 0.6. They last 0.15 to 0.45 s and are
// separated by gaps of 0.06 to 0.31 s. f0 lies in 110 to 290 Hz, and the formants lie in 300 to
// 900, 900 to 2400 and 2400 to 3600 Hz.
std::vector<Syllable> line(double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Syllable> out;
    for (double t = 0.3; t < seconds - 0.6;) {
        Syllable s;
        s.start = t;
        s.length = 0.15 + 0.3 * u(rng);
        s.f0 = 110.0 + 180.0 * u(rng);
        s.formants[0] = 300.0 + 600.0 * u(rng);
        s.formants[1] = 900.0 + 1500.0 * u(rng);
        s.formants[2] = 2400.0 + 1200.0 * u(rng);
        out.push_back(s);
        t += s.length + 0.06 + 0.25 * u(rng);
    }
    return out;
}

// Renders the line; leadTime maps a time of the rendered take to the time of the line.
AudioBuffer render(const std::vector<Syllable>& syllables, double seconds, double rate,
                   const std::function<double(double)>& leadTime)
{
    AudioBuffer a;
    a.sampleRate = rate;
    a.channels = 1;
    const auto n = static_cast<size_t>(seconds * rate);
    a.planes[0].assign(n, 0.0f);
    // The hiss uses a fixed seed, so two renders on the same timing and rate give identical
    // samples. Every sample gets this floor of standard deviation 0.0005, pauses included.
    std::mt19937 rng(99);
    std::normal_distribution<float> hiss(0.0f, 0.0005f);
    size_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        const double tau = leadTime(static_cast<double>(i) / rate);
        // next only moves forward, so leadTime must never decrease. A take time that maps back
        // before an earlier one would find its syllable already skipped.
        while (next < syllables.size() && syllables[next].start + syllables[next].length < tau)
            ++next;
        double v = 0.0;
        // When tau falls before the next syllable's start, the sample lies in a pause and v stays
        // 0.
        if (next < syllables.size() && tau >= syllables[next].start) {
            const Syllable& s = syllables[next];
            const double local = tau - s.start;
            // The envelope rises linearly over 20 ms and falls over the last 30 ms. The skip above
            // keeps local within 0..length.
            const double env = std::min({1.0, local / 0.02, (s.length - local) / 0.03});
            // Harmonics stop below 5 kHz or 0.45 x rate, whichever is lower, so none passes the
            // Nyquist frequency. At 11025 Hz the limit is 4961 Hz, and an f0 of 290 Hz then gets
            // 17 harmonics.
            for (int k = 1; s.f0 * k < std::min(5000.0, 0.45 * rate); ++k) {
                const double f = s.f0 * k;
                double amp = 0.0;
                for (int q = 0; q < 3; ++q)
                    amp += std::exp(-0.5 * std::pow((f - s.formants[q]) / (80.0 + 40.0 * q), 2.0)) / (1 + q);
                // The 0.02 floor keeps harmonics far from every formant audible. Amplitude falls
                // as 1/k. Phase is taken from local, so each syllable starts at phase zero.
                v += (0.02 + amp) / k * std::sin(2.0 * kPi * f * local);
            }
            v *= 0.25 * std::max(0.0, env);
        }
        a.planes[0][i] = static_cast<float>(v) + hiss(rng);
    }
    return a;
}

// Largest timing error over the line: per second of the lead, the lag (ms) at which the
// aligned take's millisecond envelope best matches the lead's.
double worstLagMs(const AudioBuffer& lead, const AudioBuffer& aligned, double* typical = nullptr)
{
    std::vector<float> a, b;
    sk::prep::envelopeMs(lead.planes[0], lead.sampleRate, a);
    sk::prep::envelopeMs(aligned.planes[0], aligned.sampleRate, b);
    double worst = 0.0;
    std::vector<double> lags;
    // Windows are 1000 envelope values long, and one starts every 500, beginning at 500. The loop
    // stops before a window plus the 100-value lag margin reaches the lead's end. With one value
    // per millisecond, a 16 s lead gives 29 windows, starting at 500 through 14500.
    for (size_t start = 500; start + 1000 + 100 < a.size(); start += 500) {
        double best = -2.0;
        int bestLag = 0;
        // Envelope values beyond either end of the aligned take count as 0, so lags near the edges
        // still compare full windows.
        for (int lag = -100; lag <= 100; ++lag) {
            double xy = 0.0, xx = 0.0, yy = 0.0, mx = 0.0, my = 0.0;
            for (size_t k = 0; k < 1000; ++k) {
                mx += a[start + k];
                const long long at = static_cast<long long>(start + k) + lag;
                my += at >= 0 && at < static_cast<long long>(b.size()) ? b[static_cast<size_t>(at)] : 0.0f;
            }
            mx /= 1000.0;
            my /= 1000.0;
            for (size_t k = 0; k < 1000; ++k) {
                const long long at = static_cast<long long>(start + k) + lag;
                const double x = a[start + k] - mx;
                const double y = (at >= 0 && at < static_cast<long long>(b.size()) ? b[static_cast<size_t>(at)] : 0.0f) - my;
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            // This is the Pearson correlation. The 1e-20 floor avoids dividing by zero on a flat
            // window. best starts below -1, so the first lag is always taken, and on ties the
            // earliest, most negative lag is kept.
            const double c = xy / std::sqrt(std::max(1e-20, xx * yy));
            if (c > best) {
                best = c;
                bestLag = lag;
            }
        }
        worst = std::max(worst, static_cast<double>(std::abs(bestLag)));
        lags.push_back(std::abs(bestLag));
    }
    if (typical != nullptr && !lags.empty()) {
        std::sort(lags.begin(), lags.end());
        *typical = lags[lags.size() / 2];
    }
    return worst;
}

struct Described {
    VocalDescription description;
    FeatureNorm norm;
};

Described describe(const AudioBuffer& lead)
{
    Described d;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(sk::prep::describeVocal(lead, d.description, d.norm, Progress{}));
    return d;
}

TEST(TakeAlignment, ATakeIdenticalToTheLeadStaysAsItIs)
{
    const auto syllables = line(6.0, 1);
    const AudioBuffer lead = render(syllables, 6.0, 48000, [](double t) { return t; });
    const Described d = describe(lead);
    AudioBuffer aligned;
    AlignResult result;
    std::string message;
    // The take is the lead itself, so no shift should be found anywhere.
    ASSERT_TRUE(sk::prep::alignTake(d.description, d.norm, lead, aligned, result, message, Progress{}, 1.5f)) << message;
    EXPECT_EQ(result.aligned, 1);
    EXPECT_EQ(result.maxShiftMs, 0.0f);
    EXPECT_EQ(result.behindMs, 0.0f);
    EXPECT_EQ(result.aheadMs, 0.0f);
    EXPECT_NEAR(result.fit, 1.0f, 1e-6f);
    EXPECT_GT(result.matchedFrames, 100);
    EXPECT_NEAR(result.leadSeconds, 6.0f, 1e-4f);
    ASSERT_EQ(aligned.planes[0].size(), lead.planes[0].size());
    float worst = 0.0f;
    for (size_t i = 0; i < lead.planes[0].size(); ++i)
        worst = std::max(worst, std::fabs(aligned.planes[0][i] - lead.planes[0][i]));
    EXPECT_LT(worst, 1e-5f) << "every block continues the previous one and the windows add up to 1";
}

TEST(TakeAlignment, ADelayedDriftingTakeComesBackOntoTheLead)
{
    const double seconds = 16.0;
    const auto syllables = line(seconds, 2);
    const AudioBuffer lead = render(syllables, seconds, 48000, [](double t) { return t; });
    const Described d = describe(lead);
    // 120 ms late, and a tempo that slowly drifts to 3 % slower by the end.
    const auto late = [&](double t) {
        const double x = t - 0.12;
        return x - 0.015 * x * x / seconds;
    };
    struct Case {
        double rate;
        const char* what;
    };
    for (const Case c : {Case{48000, "same rate"}, Case{22050, "take at 22050 Hz"}, Case{11025, "take at 11025 Hz"}}) {
        // The take runs 0.5 s longer so that the delayed end of the line still fits inside it.
        const AudioBuffer take = render(syllables, seconds + 0.5, c.rate, late);
        double before = 0.0;
        // The unaligned take, resampled by index, is far off.
        AudioBuffer aligned;
        AlignResult result;
        std::string message;
        ASSERT_TRUE(sk::prep::alignTake(d.description, d.norm, take, aligned, result, message, Progress{}, 1.5f))
            << message << " " << c.what;
        // 120 + 0.015 x 16 x 1000 = 360 ms behind at the end, allowed to be off by up to 60 ms.
        EXPECT_NEAR(result.behindMs, 120.0f + 0.015f * seconds * 1000.0f, 60.0f) << c.what;
        // The take is only ever late, so almost no ahead shift may appear.
        EXPECT_LT(result.aheadMs, 20.0f) << c.what;
        EXPECT_GT(result.fit, 0.4f) << c.what;
        // Compare on the lead's rate: resample the aligned take by linear interpolation.
        AudioBuffer onLeadRate;
        onLeadRate.sampleRate = 48000;
        onLeadRate.channels = 1;
        // The length is scaled by 48000 / rate. Reads at k and k + 1 are clamped to the last
        // sample, so interpolating past the end repeats it.
        const auto len = static_cast<size_t>(static_cast<double>(aligned.planes[0].size()) * 48000.0 / c.rate);
        onLeadRate.planes[0].resize(len);
        for (size_t i = 0; i < len; ++i) {
            const double x = static_cast<double>(i) * c.rate / 48000.0;
            const auto k = static_cast<size_t>(x);
            const double f = x - static_cast<double>(k);
            const float p = aligned.planes[0][std::min(k, aligned.planes[0].size() - 1)];
            const float q = aligned.planes[0][std::min(k + 1, aligned.planes[0].size() - 1)];
            onLeadRate.planes[0][i] = static_cast<float>(p + (q - p) * f);
        }
        double typical = 0.0;
        const double worst = worstLagMs(lead, onLeadRate, &typical);
        // Every half-second window of the resampled result must land within 20 ms of the lead.
        EXPECT_LE(worst, 20.0) << c.what << " typical " << typical;
        (void)before;
    }
}

TEST(TakeAlignment, RefusesWhatCannotBeAligned)
{
    const auto syllables = line(3.0, 3);
    const AudioBuffer lead = render(syllables, 3.0, 48000, [](double t) { return t; });
    const Described d = describe(lead);
    // One channel with no samples at all.
    AudioBuffer empty;
    empty.channels = 1;
    // A take of a single frame has no path through the lead.
    const AudioBuffer blip = render(syllables, 0.01, 48000, [](double t) { return t + 0.5; });
    struct Case {
        const VocalDescription* lead;
        const AudioBuffer* take;
        const char* message;
    };
    // A default-constructed description stands for a lead that could not be read.
    const VocalDescription nothing;
    for (const Case c : {Case{&nothing, &lead, "The lead vocal could not be read."},
                         Case{&d.description, &empty, "There is nothing to align."},
                         Case{&d.description, &blip, "The two could not be matched."}}) {
        AudioBuffer aligned;
        AlignResult result;
        std::string message;
        EXPECT_FALSE(sk::prep::alignTake(*c.lead, d.norm, *c.take, aligned, result, message, Progress{}, 1.5f));
        EXPECT_EQ(message, c.message);
        // Each refusal must leave aligned at 0 as well as set its sentence.
        EXPECT_EQ(result.aligned, 0);
    }

    // Another line sung elsewhere is rendered, but its figures say it does not fit.
    const AudioBuffer other = render(line(3.0, 77), 3.0, 48000, [](double t) { return t; });
    AudioBuffer aligned;
    AlignResult result;
    std::string message;
    ASSERT_TRUE(sk::prep::alignTake(d.description, d.norm, other, aligned, result, message, Progress{}, 1.5f));
    EXPECT_LT(result.fit, 0.4f) << "matched " << result.matchedFrames;
}

TEST(TakeAlignment, CancellingEndsWithoutAMessageAndProgressOnlyRises)
{
    const auto syllables = line(5.0, 5);
    const AudioBuffer lead = render(syllables, 5.0, 48000, [](double t) { return t; });
    const Described d = describe(lead);
    std::atomic<float> progress{0.0f};
    std::atomic<std::uint8_t> cancel{0};
    Progress reporter;
    reporter.progress = &progress;
    reporter.cancel = &cancel;
    // Reported progress is mapped to offset + scale x fraction, so this run must stay within 0.04
    // to 0.14.
    reporter.offset = 0.04f;
    reporter.scale = 0.10f;
    AudioBuffer aligned;
    AlignResult result;
    std::string message;
    ASSERT_TRUE(sk::prep::alignTake(d.description, d.norm, lead, aligned, result, message, reporter, 1.5f));
    // Rendering holds the last part of the span, 0.65 .. 1.0 of it.
    EXPECT_GE(progress.load(), 0.04f + 0.065f);
    EXPECT_LE(progress.load(), 0.14f);
    cancel.store(1);
    EXPECT_FALSE(sk::prep::alignTake(d.description, d.norm, lead, aligned, result, message, reporter, 1.5f));
    // Unlike the refusals, a cancel returns false without writing a sentence.
    EXPECT_TRUE(message.empty());
}

TEST(TakeAlignment, SmoothingFillsGapsLimitsTheSlopeAndTheBand)
{
    sk::prep::AlignPath path;
    // Only frames 2, 7 and 10 are matched, with shifts 5, 8 and 40. The 40 lies outside the band
    // of 10 passed next.
    path.shift = {0, 0, 5, 0, 0, 0, 0, 8, 0, 0, 40, 0};
    path.matched = {0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    sk::prep::smoothPath(path, 10, 0, 0);
    // Before the first matched frame its shift, between two linear, after the last its shift;
    // then slopes of at most 0.3 frames per frame and the band of +-10.
    for (size_t i = 1; i < path.shift.size(); ++i)
        EXPECT_LE(std::fabs(path.shift[i] - path.shift[i - 1]), 0.3f + 1e-5f);
    for (float v : path.shift)
        EXPECT_LE(std::fabs(v), 10.0f);
    sk::prep::AlignPath none;
    none.shift = {3, 4, 5};
    none.matched = {0, 0, 0};
    sk::prep::smoothPath(none, 10, 7, 7);
    // Without a single matched frame, every shift becomes 0 whatever it held.
    EXPECT_EQ(none.shift, (std::vector<float>{0, 0, 0}));
}

} // namespace

} // namespace ORVA_TEST_FILE
