// Tune and Saturate switched on and off at random moments while a loud vowel plays.
// Both delay their output (Tune by 40 ms, Saturate by 39 samples) and the rack reports
// that delay while they sound, so every switch changes the time of the output. The
// change must not be heard as a click: no output step beyond what the vowel itself
// has. And once a switch has settled the output must sit exactly where the reported
// latency says.
#include "suite/Rack.h"

#include "tests/suite/RackHost.h"
#include "tests/suite/SuiteSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
using sk::suite::Rack;
using sk::suite::Ramp;
using sk::suite::Saturate;
using sk::suite::Tune;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;

// A sung "ah" held on one pitch, 30 cents sharp of A3 with a light vibrato: harmonics
// to 6 kHz under three formant peaks, faded in over 50 ms, peaks at -3 dBFS.
std::vector<float> sustainedVowel(std::size_t frames)
{
    const double formants[3][3] = {{730.0, 90.0, 1.0}, {1090.0, 110.0, 0.5}, {2440.0, 170.0, 0.25}};
    const double f0 = 220.0 * std::exp2(30.0 / 1200.0);
    std::vector<double> amplitude;
    for (int h = 1; h * f0 < 6000.0; ++h) {
        double a = 0.0;
        for (const auto& f : formants) {
            const double d = (h * f0 - f[0]) / f[1];
            a += f[2] / (1.0 + d * d);
        }
        amplitude.push_back(a + 0.02 / h);
    }
    std::vector<double> y(frames);
    double phase = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2.0 * kPi * f0 * std::exp2(15.0 / 1200.0 * std::sin(2.0 * kPi * 5.5 * t)) / kRate;
        double v = 0.0;
        for (std::size_t h = 0; h < amplitude.size(); ++h)
            v += amplitude[h] * std::sin(static_cast<double>(h + 1) * phase);
        y[i] = v * std::min(1.0, t / 0.05);
        peak = std::max(peak, std::fabs(y[i]));
    }
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(y[i] * std::pow(10.0, -3.0 / 20.0) / peak);
    return x;
}

float largestStep(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float most = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
        most = std::max(most, std::fabs(x[i] - x[i - 1]));
    return most;
}

bool settled(const Ramp& r) { return r.current == r.target && (r.current == 0.0f || r.current == 1.0f); }

struct Case {
    const char* name;
    bool switchTune;
    bool switchSaturate;
    // Tune with nothing to correct and Saturate at mix 0: the output is the input
    // delayed, so its delay can be checked sample for sample.
    bool neutral;
};

// Each switched module goes on and off at random moments 5 to 150 ms apart (some
// within a fade, turning it back), in blocks of random length, so the switches land
// on any sample. A module that is not switched stays off.
TEST(RackSwitching, TuneAndSaturateSwitchWithoutClicksAndSettleOnTheReportedLatency)
{
    const Case cases[] = {
        {"Tune", true, false, false},
        {"Saturate", false, true, false},
        {"both", true, true, false},
        {"both, neutral", true, true, true},
        {"Tune, neutral", true, false, true},
        {"Saturate, neutral", false, true, true},
    };
    const std::size_t frames = static_cast<std::size_t>(6.0 * kRate);
    const std::vector<float> vowel = sustainedVowel(frames);
    const float inputStep = largestStep(vowel, 0, frames);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParamValues v = sk::suite::defaultValues();
        v[row::kSuiteOn] = 1.0f;
        if (c.neutral) {
            v[row::kTuneAmount] = 0.0f;
            v[row::kSatMix] = 0.0f;
        }
        auto rack = std::make_unique<Rack>();
        rack->prepare(kRate, 480, 48);
        rack->setParameters(v);
        sk::test::RackHost host, plain;
        host.prepare(kRate, 480, rack.get());
        plain.prepare(kRate, 480, nullptr);

        std::vector<float> left = vowel, right = vowel, plainLeft = vowel, plainRight = vowel;
        std::vector<int> latencyAt(frames, 0);
        std::vector<char> settledAt(frames, 0);
        std::vector<std::size_t> switches;
        std::mt19937 random(57);
        std::uniform_int_distribution<std::size_t> gap(240, 7200);
        std::uniform_int_distribution<int> blockLength(1, 256);
        const std::size_t firstSwitch = 12000;
        std::size_t nextTune = c.switchTune ? firstSwitch + gap(random) : frames;
        std::size_t nextSaturate = c.switchSaturate ? firstSwitch + gap(random) : frames;
        bool tuneOn = false, saturateOn = false;

        for (std::size_t at = 0; at < frames;) {
            if (at == nextTune || at == nextSaturate) {
                if (at == nextTune) {
                    tuneOn = !tuneOn;
                    nextTune = at + gap(random);
                }
                if (at == nextSaturate) {
                    saturateOn = !saturateOn;
                    nextSaturate = at + gap(random);
                }
                v[row::kTuneOn] = tuneOn ? 1.0f : 0.0f;
                v[row::kSatOn] = saturateOn ? 1.0f : 0.0f;
                rack->setParameters(v);
                switches.push_back(at);
            }
            const std::size_t n = std::min({static_cast<std::size_t>(blockLength(random)), frames - at,
                                            nextTune - at, nextSaturate - at});
            const bool before = settled(rack->tune.ramp) && settled(rack->saturate.ramp);
            std::fill_n(latencyAt.begin() + static_cast<long>(at), n, rack->latency());
            host.block(left.data() + at, right.data() + at, static_cast<int>(n));
            plain.block(plainLeft.data() + at, plainRight.data() + at, static_cast<int>(n));
            const bool after = settled(rack->tune.ramp) && settled(rack->saturate.ramp);
            std::fill_n(settledAt.begin() + static_cast<long>(at), n, before && after ? 1 : 0);
            at += n;
        }
        ASSERT_GT(switches.size(), 60u);

        // The host's own limiter delays what the rack gives by its look-ahead.
        const std::size_t look = static_cast<std::size_t>(host.limiter.lookahead);
        int overInput = 0, overBound = 0;
        float worst = 0.0f;
        for (std::size_t k = 0; k < switches.size(); ++k) {
            const std::size_t from = switches[k] + look;
            const std::size_t to = std::min(frames, (k + 1 < switches.size() ? switches[k + 1] : frames) + look);
            const float ratio = std::max(largestStep(left, from, to), largestStep(right, from, to)) / inputStep;
            overInput += ratio > 1.0f ? 1 : 0;
            overBound += ratio > 1.5f ? 1 : 0;
            worst = std::max(worst, ratio);
        }
        EXPECT_EQ(overBound, 0) << overBound << " of " << switches.size() << " switches stepped beyond 1.5 times the "
                                << "input's largest step (" << overInput << " beyond 1.0), the worst "
                                << worst << " times";

        if (!c.neutral)
            continue;
        // A fade of Tune reaches the output through Saturate's delay after it: a sample
        // has settled when the ramps stood still for that long before it too.
        std::size_t checked = 0, off = 0, firstOff = 0, still = 0;
        std::vector<char> seen(switches.size() + 1, 0);
        for (std::size_t i = look; i < frames; ++i) {
            const std::size_t j = i - look;
            still = settledAt[j] != 0 ? still + 1 : 0;
            if (still <= static_cast<std::size_t>(Saturate::kLatency))
                continue;
            const long src = static_cast<long>(i) - latencyAt[j];
            const float wantLeft = src < 0 ? 0.0f : plainLeft[static_cast<std::size_t>(src)];
            const float wantRight = src < 0 ? 0.0f : plainRight[static_cast<std::size_t>(src)];
            if (std::fabs(left[i] - wantLeft) > 1e-6f || std::fabs(right[i] - wantRight) > 1e-6f) {
                firstOff = off == 0 ? i : firstOff;
                ++off;
            }
            seen[static_cast<std::size_t>(std::upper_bound(switches.begin(), switches.end(), j) - switches.begin())] = 1;
            ++checked;
        }
        EXPECT_EQ(off, 0u) << "settled samples away from the input delayed by the latency, the first at " << firstOff
                           << " (latency " << latencyAt[firstOff - look] << ")";
        // Every switch that was left alone for longer than a fade (and the block that
        // ends it, and the delays after it) settled, and was checked there.
        const std::size_t settle =
            static_cast<std::size_t>(Tune::kRampSeconds * kRate) + 256 + Saturate::kLatency + look + 1;
        std::size_t lasting = 0;
        for (std::size_t m = 1; m <= switches.size(); ++m) {
            const std::size_t end = m < switches.size() ? switches[m] : frames;
            if (end - switches[m - 1] <= settle)
                continue;
            ++lasting;
            EXPECT_EQ(seen[m], 1) << "the switch at " << switches[m - 1] << " never settled";
        }
        EXPECT_GT(lasting, switches.size() / 2);
        EXPECT_EQ(seen[0], 1);
        EXPECT_GT(checked, frames / 2);
    }
}

// A switch-on that wakes a resting rack: the host engages it and resets it first, yet
// the module starts from the input heard before, so the output slides from the input
// to the input delayed, sample by sample, with no gap of silence in the delayed side.
TEST(RackSwitching, ASwitchOnThatWakesTheRestingRackStartsFromTheInputHeardBefore)
{
    struct Wake {
        const char* name;
        int onRow;
        int latency;
    } cases[] = {{"Tune", row::kTuneOn, 1920}, {"Saturate", row::kSatOn, Saturate::kLatency}};
    const std::size_t frames = 256 * 80;
    const std::vector<float> vowel = sustainedVowel(frames);
    for (const Wake& c : cases) {
        SCOPED_TRACE(c.name);
        ParamValues v = sk::suite::defaultValues();
        v[row::kSuiteOn] = 1.0f;
        v[row::kTuneAmount] = 0.0f;
        v[row::kSatMix] = 0.0f;
        auto rack = std::make_unique<Rack>();
        rack->prepare(kRate, 480, 48);
        rack->setParameters(v);
        sk::test::RackHost host, plain;
        host.prepare(kRate, 480, rack.get());
        plain.prepare(kRate, 480, nullptr);
        std::vector<float> left = vowel, right = vowel, plainLeft = vowel, plainRight = vowel;
        const std::size_t wake = 256 * 50;
        for (std::size_t at = 0; at < frames; at += 256) {
            if (at == wake) {
                ASSERT_FALSE(host.engaged);
                v[static_cast<std::size_t>(c.onRow)] = 1.0f;
                rack->setParameters(v);
            }
            host.block(left.data() + at, right.data() + at, 256);
            plain.block(plainLeft.data() + at, plainRight.data() + at, 256);
        }
        ASSERT_TRUE(host.engaged);
        const std::size_t look = static_cast<std::size_t>(host.limiter.lookahead);
        sk::test::TimeSlide slideLeft, slideRight;
        for (std::size_t i = wake + look; i < frames; ++i) {
            const std::size_t late = i - static_cast<std::size_t>(c.latency);
            ASSERT_TRUE(slideLeft.take(plainLeft[i], plainLeft[late], left[i])) << "sample " << i;
            ASSERT_TRUE(slideRight.take(plainRight[i], plainRight[late], right[i])) << "sample " << i;
        }
        EXPECT_NEAR(slideLeft.share, 1.0f, 1e-4f) << "the output ends delayed by the latency";
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
