// Tune: note masks and the nearest-note rule by hand, the exact delay with nothing to
// correct (and the slide to it while fading in and out), tracking mode's latency, and
// the pitch of corrected and shifted tones measured from the output's spectrum.
#include "suite/Rack.h"
#include "suite/Tune.h"

#include "dsp/ComplexFft.h"
#include "suite/PitchTracker.h"
#include "tests/suite/RackHost.h"
#include "tests/suite/SuiteSignals.h"
#include "tests/support/AllocationControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
using sk::suite::Rack;
using sk::suite::Tune;
namespace row = sk::suite::row;

constexpr double kPi = std::numbers::pi;

ParamValues tuneRows(float amount = 100.0f, float speed = 40.0f, float shift = 0.0f, float formant = 0.0f)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kSuiteOn] = 1.0f;
    v[row::kTuneOn] = 1.0f;
    v[row::kTuneAmount] = amount;
    v[row::kTuneSpeed] = speed;
    v[row::kTuneShift] = shift;
    v[row::kTuneFormant] = formant;
    return v;
}

// A harmonic tone (1/h harmonics) whose pitch in Hz is given per sample.
template <typename PitchAt>
std::vector<float> tone(double rate, std::size_t frames, PitchAt pitchAt, double peak = 0.25)
{
    std::vector<float> x(frames);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(h * phase) / h;
        x[i] = static_cast<float>(peak * v);
        phase += 2.0 * kPi * pitchAt(static_cast<double>(i) / rate) / rate;
    }
    return x;
}

// Observe, then process, block by block, as the rack's Tune slot does; the left
// channel is x, the right a copy.
std::vector<float> run(Tune& tune, const std::vector<float>& x, int block = 256)
{
    std::vector<float> left = x, right = x;
    for (std::size_t at = 0; at < x.size(); at += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - at));
        tune.observe(x.data() + at, x.data() + at, n);
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        tune.process(b, n);
    }
    return left;
}

// The strongest spectral peak between lo and hi Hz of the last 16384 samples (Hann
// window), refined by a parabola through the log magnitudes.
double peakHz(const std::vector<float>& y, double rate, double lo, double hi)
{
    constexpr int n = 16384;
    sk::ComplexFft fft(n);
    std::vector<std::complex<double>> bins(n);
    const std::size_t start = y.size() - n;
    for (int i = 0; i < n; ++i)
        bins[static_cast<std::size_t>(i)] = y[start + static_cast<std::size_t>(i)] * (0.5 - 0.5 * std::cos(2.0 * kPi * i / n));
    fft.transform(bins.data(), false);
    int best = 0;
    for (int k = static_cast<int>(lo * n / rate); k <= static_cast<int>(hi * n / rate); ++k)
        if (best == 0 || std::abs(bins[static_cast<std::size_t>(k)]) > std::abs(bins[static_cast<std::size_t>(best)]))
            best = k;
    const double a = std::log(std::abs(bins[static_cast<std::size_t>(best - 1)]));
    const double b = std::log(std::abs(bins[static_cast<std::size_t>(best)]));
    const double c = std::log(std::abs(bins[static_cast<std::size_t>(best + 1)]));
    return (best + 0.5 * (a - c) / (a - 2.0 * b + c)) * rate / n;
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(TuneNotes, MasksFollowScaleKeyAndCustomNotes)
{
    auto bits = [](std::initializer_list<int> classes) {
        std::uint32_t m = 0;
        for (int k : classes)
            m |= 1u << k;
        return m;
    };
    struct Case {
        int scale, key, notes;
        std::uint32_t mask;
    } cases[] = {
        {1, 2, 0, bits({1, 2, 4, 6, 7, 9, 11})},  // D major
        {1, 0, 0, bits({0, 2, 4, 5, 7, 9, 11})},  // C major
        {2, 9, 0, bits({0, 2, 4, 5, 7, 9, 11})},  // A minor
        {6, 0, 0, bits({0, 3, 5, 6, 7, 10})},     // C blues
        {4, 11, 0, bits({11, 1, 3, 6, 8})},       // B major pentatonic
        {0, 5, 0, 4095u},                         // chromatic, any key
        {9, 3, 0, 4095u},                         // custom 0: all notes
        {9, 3, 4095, 4095u},                      // custom 4095: all notes
        {9, 3, 1, 1u},                            // custom C only, not rotated by the key
        {9, 0, 4094, 4094u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tune::maskFor(c.scale, c.key, c.notes), c.mask) << c.scale << " " << c.key << " " << c.notes;
        Tune tune;
        ParamValues v = tuneRows();
        v[row::kTuneScale] = static_cast<float>(c.scale);
        v[row::kTuneKey] = static_cast<float>(c.key);
        v[row::kTuneNotes] = static_cast<float>(c.notes);
        tune.prepare(48000.0, v);
        EXPECT_EQ(tune.noteMask, c.mask);
    }
}

TEST(TuneNotes, NearestAllowedNoteGoesUpOnTies)
{
    const std::uint32_t cMajor = Tune::maskFor(1, 0, 0);
    struct Case {
        double pitch;
        std::uint32_t mask;
        int note;
    } cases[] = {
        {66.0, 1u, 72},      // exactly between C4 and C5: the higher
        {65.9, 1u, 60},      {66.1, 1u, 72},  {54.0, 1u, 60}, // six below the next C
        {64.5, cMajor, 65},  // between E and F
        {61.0, cMajor, 62},  // C# between C and D
        {69.34, cMajor, 69}, {-3.0, cMajor, -3},  // far below C-1: still by class
        {69.4, 4095u, 69},   {69.5, 4095u, 70},
        {50.0, 0u, 50},      // nothing allowed: the rounded pitch
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tune::nearestAllowedNote(c.pitch, c.mask), c.note) << c.pitch << " mask " << c.mask;
}

// With nothing to correct the output is the input delayed by exactly the latency once
// the module is on. Along the on and off fades it slides between the input as it
// comes and the input that late, a blend at every sample moving the way the fade goes.
TEST(TuneDelay, NothingToCorrectGivesTheDelayedInput)
{
    for (double rate : {48000.0, 44100.0}) {
        Tune tune;
        ParamValues v = tuneRows(0.0f);
        tune.prepare(rate, v);
        const int latency = tune.latency();
        EXPECT_EQ(latency, rate == 48000.0 ? 1920 : 1764);
        std::vector<float> l, r;
        sk::test::voiceSignal(l, r, static_cast<std::size_t>(1.5 * rate), rate);
        std::vector<float> out = l;
        sk::test::TimeSlide slideLeft, slideRight;
        bool offSent = false;
        std::size_t lastActive = 0, slid = 0;
        for (std::size_t at = 0; at < l.size(); at += 256) {
            const int n = static_cast<int>(std::min<std::size_t>(256, l.size() - at));
            if (at == 2560)
                tune.apply(v, true);
            if (at >= static_cast<std::size_t>(rate) && !offSent) {
                tune.apply(v, false);
                offSent = true;
            }
            slideLeft.toward(tune.ramp.target > 0.0f);
            slideRight.toward(tune.ramp.target > 0.0f);
            tune.observe(l.data() + at, r.data() + at, n);
            std::vector<float> right(r.begin() + static_cast<long>(at), r.begin() + static_cast<long>(at) + n);
            sk::StereoBuffer b;
            b.channels[0] = out.data() + at;
            b.channels[1] = right.data();
            const bool active = !tune.ramp.atRest();
            const bool fullyOn = tune.ramp.current >= 1.0f && tune.ramp.target >= 1.0f;
            tune.process(b, n);
            if (!active)
                continue;
            lastActive = at + static_cast<std::size_t>(n);
            for (int i = 0; i < n; ++i) {
                const std::size_t k = at + static_cast<std::size_t>(i);
                const long src = static_cast<long>(k) - latency;
                const float lateL = src < 0 ? 0.0f : l[static_cast<std::size_t>(src)];
                const float lateR = src < 0 ? 0.0f : r[static_cast<std::size_t>(src)];
                if (!fullyOn) {
                    ASSERT_TRUE(slideLeft.take(l[k], lateL, out[k])) << rate << " sample " << k;
                    ASSERT_TRUE(slideRight.take(r[k], lateR, right[static_cast<std::size_t>(i)])) << rate << " sample " << k;
                    ++slid;
                    continue;
                }
                ASSERT_NEAR(out[k], lateL, 1e-6) << rate << " sample " << k;
                ASSERT_NEAR(right[static_cast<std::size_t>(i)], lateR, 1e-6);
            }
        }
        EXPECT_GT(lastActive, static_cast<std::size_t>(rate) + 256) << "the off ramp was checked too";
        EXPECT_GE(slid, static_cast<std::size_t>(2 * Tune::kRampSeconds * rate)) << "both fades were followed";
        EXPECT_FLOAT_EQ(tune.pitchRatio, 1.0f);
    }
}

TEST(TuneDelay, TrackingModeDropsTheRacksLatency)
{
    Rack rack;
    rack.prepare(48000.0, 0, 48);
    ParamValues v = tuneRows();
    rack.setParameters(v);
    const int withLookAhead = rack.latency();
    EXPECT_EQ(rack.tune.latency(), 1920);
    v[row::kTracking] = 1.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.tune.latency(), 0);
    EXPECT_EQ(withLookAhead - rack.latency(), 1920);
    v[row::kTracking] = 0.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.latency(), withLookAhead);

    // In tracking mode the grains come from the past: a steady tone still comes out
    // at its pitch, corrected to the note.
    Tune tune;
    ParamValues t = tuneRows(100.0f, 0.0f);
    t[row::kTracking] = 1.0f;
    tune.prepare(48000.0, t);
    tune.apply(t, true);
    const double hz = 440.0 * std::exp2(30.0 / 1200.0);
    const std::vector<float> y = run(tune, tone(48000.0, 48000, [&](double) { return hz; }));
    EXPECT_NEAR(cents(peakHz(y, 48000.0, 380.0, 500.0), 440.0), 0.0, 3.0);
}

// A tone 34 cents above A4 in C major at speed 0 ends on A4; a shift of +12 on a
// voiced tone is an octave up.
TEST(TunePitch, CorrectsToTheNoteAndShifts)
{
    struct Case {
        double inHz;
        float shift, speed;
        int scale;
        double outHz, toleranceCents;
    } cases[] = {
        {440.0 * std::exp2(34.0 / 1200.0), 0.0f, 0.0f, 1, 440.0, 3.0},
        {440.0 * std::exp2(-40.0 / 1200.0), 0.0f, 40.0f, 1, 440.0, 3.0}, // at 40 ms, after a second
        {220.0, 12.0f, 40.0f, 0, 440.0, 5.0},
        {220.0, -5.0f, 0.0f, 0, 220.0 * std::exp2(-5.0 / 12.0), 5.0},
    };
    for (const Case& c : cases) {
        Tune tune;
        ParamValues v = tuneRows(100.0f, c.speed, c.shift);
        v[row::kTuneScale] = static_cast<float>(c.scale);
        tune.prepare(48000.0, v);
        tune.apply(v, true);
        const std::vector<float> y = run(tune, tone(48000.0, 60000, [&](double) { return c.inHz; }));
        const double measured = peakHz(y, 48000.0, 0.8 * c.outHz, 1.2 * c.outHz);
        EXPECT_NEAR(cents(measured, c.outHz), 0.0, c.toleranceCents) << c.inHz << " shift " << c.shift;
    }
}

// Over unvoiced sound the ratio glides to the shift, but the shifter, handed no
// valid period, runs at ratio 1: the output is the delayed input.
TEST(TunePitch, UnvoicedSoundIsNotShifted)
{
    Tune tune;
    const ParamValues v = tuneRows(100.0f, 40.0f, 12.0f);
    tune.prepare(48000.0, v);
    tune.apply(v, true);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> x(48000);
    for (float& s : x)
        s = noise(random);
    const std::vector<float> y = run(tune, x);
    EXPECT_FLOAT_EQ(tune.pitchRatio, 2.0f);
    EXPECT_EQ(tune.tracker.f0, 0.0f);
    for (std::size_t i = 24000; i < y.size(); ++i)
        ASSERT_NEAR(y[i], x[i - 1920], 1e-5) << i;
}

// Corrections under 2 cents are left alone; larger ones are applied.
TEST(TunePitch, SmallDeviationsAreNotCorrected)
{
    struct Case {
        double offCents;
        bool corrected;
    } cases[] = {{1.5, false}, {-1.5, false}, {4.0, true}, {-4.0, true}};
    for (const Case& c : cases) {
        Tune tune;
        const ParamValues v = tuneRows(100.0f, 0.0f);
        tune.prepare(48000.0, v);
        tune.apply(v, true);
        const double hz = 440.0 * std::exp2(c.offCents / 1200.0);
        (void)run(tune, tone(48000.0, 24000, [&](double) { return hz; }));
        if (c.corrected)
            EXPECT_NEAR(std::log2(tune.pitchRatio) * 1200.0, -c.offCents, 0.5) << c.offCents;
        else
            EXPECT_EQ(tune.pitchRatio, 1.0f) << c.offCents;
    }
}

// The output's pitch, frame by frame, by an independent tracker; cents from A4.
std::vector<double> pitchTrack(const std::vector<float>& y, std::size_t from)
{
    sk::suite::PitchTracker t;
    t.prepare(48000.0);
    std::vector<double> track;
    for (std::size_t i = from; i < y.size(); ++i)
        if (t.pushSample(y[i]) && t.f0 > 0.0f)
            track.push_back(cents(t.f0, 440.0));
    return track;
}

// A 5 Hz vibrato of +-30 cents around A4 + 25 cents: with sustain 100 % the centre is
// corrected and the vibrato keeps its depth; with sustain 0 and speed 0 it is ironed out.
TEST(TunePitch, SustainKeepsTheVibrato)
{
    struct Case {
        float sustain;
        double minDepth, maxDepth;
    } cases[] = {{100.0f, 24.0, 36.0}, {0.0f, 0.0, 6.0}};
    for (const Case& c : cases) {
        Tune tune;
        ParamValues v = tuneRows(100.0f, 0.0f);
        v[row::kTuneSustain] = c.sustain;
        tune.prepare(48000.0, v);
        tune.apply(v, true);
        const std::vector<float> y = run(tune, tone(48000.0, 3 * 48000, [](double t) {
            return 440.0 * std::exp2((25.0 + 30.0 * std::sin(2.0 * kPi * 5.0 * t)) / 1200.0);
        }));
        const std::vector<double> track = pitchTrack(y, 48000);
        ASSERT_GT(track.size(), 300u);
        double sum = 0.0;
        for (double p : track)
            sum += p;
        const double centre = sum / static_cast<double>(track.size());
        double squares = 0.0;
        for (double p : track)
            squares += (p - centre) * (p - centre);
        // A sine's depth is sqrt(2) times its deviation.
        const double depth = std::sqrt(2.0 * squares / static_cast<double>(track.size()));
        EXPECT_NEAR(centre, 0.0, 5.0) << c.sustain;
        EXPECT_GE(depth, c.minDepth) << c.sustain;
        EXPECT_LE(depth, c.maxDepth) << c.sustain;
    }
}

double rms(const std::vector<float>& y, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < y.size(); ++i)
        sum += static_cast<double>(y[i]) * y[i];
    return std::sqrt(sum / static_cast<double>(y.size() - from));
}

// The level match works from half a semitone of shift or formant on and keeps the
// shifted voice as loud as the dry one.
TEST(TunePitch, LevelMatchKeepsTheLoudness)
{
    struct Case {
        float shift, formant;
        bool matched;
    } cases[] = {{0.0f, 0.4f, false}, {0.0f, -0.4f, false}, {0.0f, 12.0f, true}, {0.0f, -12.0f, true},
                 {7.0f, 0.0f, true}};
    for (const Case& c : cases) {
        Tune tune;
        const ParamValues v = tuneRows(0.0f, 40.0f, c.shift, c.formant);
        tune.prepare(48000.0, v);
        tune.apply(v, true);
        const std::vector<float> x = tone(48000.0, 72000, [](double) { return 220.0; });
        const std::vector<float> y = run(tune, x);
        if (!c.matched) {
            EXPECT_EQ(tune.levelGain, 1.0f) << c.formant;
            continue;
        }
        EXPECT_NE(tune.levelGain, 1.0f) << c.shift << " " << c.formant;
        EXPECT_NEAR(20.0 * std::log10(rms(y, 48000) / rms(x, 48000)), 0.0, 0.5) << c.shift << " " << c.formant;
    }
}

// A NaN in a continuous row takes the row's default instead of leaving the ratio and
// the shifter's marks undefined.
TEST(TuneDelay, NanRowsTakeTheirDefaults)
{
    for (int r : {row::kTuneAmount, row::kTuneSpeed, row::kTuneRange, row::kTuneSustain, row::kTuneFormant}) {
        Tune tune;
        ParamValues v = tuneRows(100.0f, 0.0f);
        v[static_cast<std::size_t>(r)] = std::numeric_limits<float>::quiet_NaN();
        tune.prepare(48000.0, v);
        tune.apply(v, true);
        const double hz = 440.0 * std::exp2(30.0 / 1200.0);
        const std::vector<float> y = run(tune, tone(48000.0, 48000, [&](double) { return hz; }));
        EXPECT_TRUE(std::isfinite(tune.pitchRatio)) << r;
        EXPECT_NEAR(cents(peakHz(y, 48000.0, 380.0, 500.0), 440.0), 0.0, 5.0) << r;
    }
}

TEST(TuneDelay, NoAllocationAfterPrepare)
{
    Tune tune;
    ParamValues v = tuneRows(100.0f, 0.0f, 3.0f, 4.0f);
    tune.prepare(48000.0, v);
    std::vector<float> l, r;
    sk::test::voiceSignal(l, r, 256 * 60, 48000.0);
    ParamValues tracking = v;
    tracking[row::kTracking] = 1.0f;
    testalloc::watchedAllocations = 0;
    testalloc::watchThisThread = true;
    tune.apply(v, true);
    for (int b = 0; b < 60; ++b) {
        if (b == 20)
            tune.apply(tracking, true);
        if (b == 40)
            tune.reset();
        tune.observe(l.data() + 256 * b, r.data() + 256 * b, 256);
        sk::StereoBuffer buffer;
        buffer.channels[0] = l.data() + 256 * b;
        buffer.channels[1] = r.data() + 256 * b;
        tune.process(buffer, 256);
    }
    testalloc::watchThisThread = false;
    EXPECT_EQ(testalloc::watchedAllocations.load(), 0);
}

} // namespace

} // namespace ORVA_TEST_FILE
