// The rack's slow fundamental tracker and its histogram: decimation per rate,
// harmonic voices found within 1 %, results outside 55..550 Hz kept out, quiet input
// ignored, the histogram's median against hand-worked figures, and the Mic's
// automatic cut following a new estimate through the rack.
#include "suite/F0Histogram.h"
#include "suite/F0Tracker.h"
#include "suite/Rack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::F0Histogram;
using sk::suite::F0Tracker;
using sk::suite::ParamValues;
using sk::suite::Rack;
namespace row = sk::suite::row;

constexpr double kPi = std::numbers::pi;

// A voice-like harmonic tone: eight harmonics falling at 1/h.
std::vector<float> harmonicTone(double f0, double rate, double seconds, double peak = 0.3)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2.0 * kPi * f0 * h * static_cast<double>(i) / rate) / h;
        x[i] = static_cast<float>(peak * v);
    }
    return x;
}

// Every result the tracker reports over the signal, fed in 256-sample blocks.
struct TrackRun {
    std::vector<float> valid;
    int analyses = 0;
};
TrackRun track(F0Tracker& t, const std::vector<float>& x)
{
    TrackRun run;
    for (std::size_t at = 0; at < x.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, x.size() - at));
        const float before = t.result;
        if (t.process(x.data() + at, x.data() + at, n))
            run.valid.push_back(t.result);
        else if (t.result != before)
            ++run.analyses;
    }
    return run;
}

TEST(F0Tracker, DecimationAndLagsFollowTheRate)
{
    struct Case {
        double rate;
        int factor, minLag, maxLag;
    } cases[] = {{48000.0, 12, 8, 66}, {44100.0, 11, 8, 66}, {96000.0, 24, 8, 66}, {22050.0, 6, 7, 61}};
    for (const Case& c : cases) {
        F0Tracker t;
        t.prepare(c.rate);
        EXPECT_EQ(t.factor, c.factor) << c.rate;
        EXPECT_EQ(t.minLag, c.minLag) << c.rate;
        EXPECT_EQ(t.maxLag, c.maxLag) << c.rate;
        EXPECT_DOUBLE_EQ(t.decimatedRate, c.rate / c.factor);
    }
}

TEST(F0Tracker, FindsHarmonicVoicesWithinOnePercent)
{
    for (double rate : {48000.0, 44100.0, 96000.0}) {
        for (double f0 : {100.0, 200.0, 300.0}) {
            F0Tracker t;
            t.prepare(rate);
            const TrackRun run = track(t, harmonicTone(f0, rate, 1.0));
            // One analysis per 256 decimated samples once 512 are buffered.
            ASSERT_GE(run.valid.size(), 12u) << rate << " " << f0;
            for (std::size_t k = 1; k < run.valid.size(); ++k)
                EXPECT_NEAR(run.valid[k], f0, 0.01 * f0) << rate << " " << f0 << " analysis " << k;
        }
    }
}

TEST(F0Tracker, KeepsResultsOutsideTheVoiceRangeOutAndIgnoresQuietInput)
{
    // Lags start at 8 decimated samples (500 Hz), so a 600 Hz tone is only matched at
    // a multiple of its period: reported at a third of its pitch, never above 550 Hz.
    F0Tracker high;
    high.prepare(48000.0);
    const TrackRun tooHigh = track(high, harmonicTone(600.0, 48000.0, 1.0));
    ASSERT_FALSE(tooHigh.valid.empty());
    for (float f : tooHigh.valid)
        EXPECT_NEAR(f, 200.0f, 2.0f);

    // 50 Hz lies below the longest lag (about 60 Hz): a lag is found at most at its
    // limit or at a multiple of the pitch, and nothing at 55 Hz or below is reported.
    F0Tracker low;
    low.prepare(48000.0);
    const TrackRun tooLow = track(low, harmonicTone(50.0, 48000.0, 1.0));
    for (float f : tooLow.valid)
        EXPECT_GT(f, 55.0f);

    // Mean square 0.5 x 0.0012^2 < 1e-6 after the low-pass: no analysis result at all.
    F0Tracker quiet;
    quiet.prepare(48000.0);
    std::vector<float> x(48000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.0012 * std::sin(2.0 * kPi * 200.0 * static_cast<double>(i) / 48000.0));
    const TrackRun silent = track(quiet, x);
    EXPECT_TRUE(silent.valid.empty());
    EXPECT_EQ(quiet.result, 0.0f);
    // Just above the floor it is found.
    for (float& v : x)
        v *= 1.5f;
    EXPECT_FALSE(track(quiet, x).valid.empty());
}

TEST(F0Histogram, EstimatesAfterSixteenAdditions)
{
    F0Histogram h;
    for (int k = 0; k < 15; ++k)
        h.add(200.0f, 1.0f);
    EXPECT_EQ(h.estimate, 0.0f);
    // Ignored: outside 50..1600 Hz or without weight.
    for (float f : {50.0f, 1600.0f, 20.0f, NAN})
        h.add(f, 1.0f);
    h.add(300.0f, 0.0f);
    EXPECT_EQ(h.estimate, 0.0f);
    EXPECT_EQ(h.total, 15.0f);
    h.add(200.0f, 1.0f);
    // Bin 8 is [200, 237.8) Hz; all weight in it puts the median at its middle.
    EXPECT_GE(h.estimate, 200.0f);
    EXPECT_LT(h.estimate, 237.84f);
    EXPECT_NEAR(h.estimate, 50.0 * std::pow(2.0, 8.5 / 4.0), 1e-3);
}

TEST(F0Histogram, HalvingAboveFourThousandKeepsTheMedian)
{
    // Ten at 100 Hz (bin 4) and six at 300 Hz (bin 10), weight 251: the sixteenth
    // addition brings the total to 4016, which halves, and refreshes the estimate.
    // Unhalved: half = 2008 falls in bin 4 at 2008 / 2510 = 0.8, so 50 x 2^(4.8 / 4).
    F0Histogram h;
    for (int k = 0; k < 16; ++k)
        h.add(k < 10 ? 100.0f : 300.0f, 251.0f);
    EXPECT_FLOAT_EQ(h.total, 2008.0f);
    EXPECT_FLOAT_EQ(h.bins[4], 1255.0f);
    EXPECT_FLOAT_EQ(h.bins[10], 753.0f);
    EXPECT_NEAR(h.estimate, 50.0 * std::pow(2.0, 1.2), 1e-3);
}

// A tone through the rack with Mic on and its automatic low cut: the histogram's
// estimate (in the tone's quarter-octave bin) moves the cut to three
// quarters of it, held in 60..180 Hz; with no estimate the cut rests at 80 Hz.
TEST(F0Tracker, NewEstimateMovesTheMicsAutomaticCutThroughTheRack)
{
    struct Case {
        double toneHz;
        double binLowHz; // 50 x 2^(bin / 4)
        double heldAt;   // the cut when three quarters of the estimate lie outside 60..180 Hz
    } cases[] = {
        {100.0, 95.14, 0.0},   // bin 4: a cut of 71..85 Hz
        {300.0, 282.84, 180.0}, // bin 10, held at the top
        {62.0, 59.46, 60.0},    // bin 1, held at the bottom
    };
    for (const Case& c : cases) {
        Rack rack;
        rack.prepare(48000.0, 0, 48);
        ParamValues v = sk::suite::defaultValues();
        v[row::kSuiteOn] = 1.0f;
        v[row::kMicOn] = 1.0f;
        v[row::kMicAutocut] = 1.0f;
        rack.setParameters(v);
        EXPECT_FLOAT_EQ(std::exp2(rack.mic.cutLog2Target), 80.0f) << "nothing tracked yet";
        std::vector<float> l = harmonicTone(c.toneHz, 48000.0, 1.4), r = l;
        for (std::size_t at = 0; at + 256 <= l.size(); at += 256) {
            sk::StereoBuffer b;
            b.channels[0] = l.data() + at;
            b.channels[1] = r.data() + at;
            rack.analyse(b.channels[0], b.channels[1], 256);
            rack.process(b, 256);
        }
        // The onset's first analysis may fall a bin lower; the rest sit in the tone's bin.
        const float e = rack.f0Histogram.estimate;
        EXPECT_GE(e, c.binLowHz) << c.toneHz;
        EXPECT_LT(e, c.binLowHz * std::exp2(0.25)) << c.toneHz;
        EXPECT_EQ(rack.mic.trackedF0Hz, e) << c.toneHz;
        EXPECT_NEAR(std::exp2(rack.mic.cutLog2Target), std::clamp(0.75 * e, 60.0, 180.0), 0.01) << c.toneHz;
        if (c.heldAt > 0.0) {
            EXPECT_NEAR(std::exp2(rack.mic.cutLog2Target), c.heldAt, 0.01) << c.toneHz;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
