// The Hiss: its eight bands add back to the input, it learns the noise floor per band
// and pulls steady noise down by its depth while louder material passes, its 2:1 law
// under the threshold, the bands that "Hiss From" spares, and gains that meet the
// audio they were computed from (host latency and modules before it in the order).
#include "suite/Hiss.h"
#include "suite/Rack.h"

#include "tests/suite/RackHost.h"
#include "tests/suite/SuiteSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Hiss;
using sk::suite::ParamValues;
using sk::suite::Rack;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;

ParamValues hissRows(float depth = 12.0f, bool automatic = true, float floorDb = -70.0f, float fromHz = 150.0f)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kHissOn] = 1.0f;
    v[row::kHissAuto] = automatic ? 1.0f : 0.0f;
    v[row::kHissDepth] = depth;
    v[row::kHissFloor] = floorDb;
    v[row::kHissFrom] = fromHz;
    return v;
}

// The module on its own as the rack drives it with no host latency: analyse the dry
// block, then process it. Returns the output.
std::vector<float> runHiss(Hiss& hiss, const std::vector<float>& in)
{
    std::vector<float> left = in, right = in;
    for (std::size_t at = 0; at < in.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, in.size() - at));
        hiss.analyse(left.data() + at, right.data() + at, n);
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        hiss.process(b, n);
    }
    return left;
}

// Steady noise at -60 dBFS with louder bursts (-20 dBFS) in the given spans (seconds).
struct NoiseWithBursts {
    std::vector<float> signal;
    std::vector<std::pair<double, double>> bursts = {{0.10, 0.30}, {1.60, 1.80}, {2.40, 2.60}};
    NoiseWithBursts()
    {
        signal = sk::test::whiteNoise(static_cast<std::size_t>(3.2 * kRate), 0.001, 11);
        const std::vector<float> loud = sk::test::whiteNoise(signal.size(), 0.1, 12);
        for (auto [a, b] : bursts)
            for (auto i = static_cast<std::size_t>(a * kRate); i < static_cast<std::size_t>(b * kRate); ++i)
                signal[i] += loud[i];
    }
};

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

TEST(HissBands, UnityGainsOrNoDepthLeaveTheSignalWithinRounding)
{
    const std::vector<float> voice = [] {
        std::vector<float> l, r;
        sk::test::voiceSignal(l, r, 48000, kRate, -3.0f, 5);
        return l;
    }();
    NoiseWithBursts noisy;
    struct Case {
        const char* name;
        float depth;
        bool automatic;
        const std::vector<float>* input;
    };
    // Manual floor at -30 dB: everything quieter than that would be pulled down if the
    // depth allowed it.
    const Case cases[] = {{"depth 0, manual floor above the signal", 0.0f, false, &voice},
                          {"depth 0.01, learned floors", 0.01f, true, &noisy.signal},
                          {"depth 12, but no floor learned from silence", 12.0f, true, nullptr}};
    for (const Case& c : cases) {
        Hiss hiss;
        hiss.prepare(kRate, 0, sk::suite::defaultValues());
        ParamValues v = hissRows(c.depth, c.automatic, -30.0f);
        hiss.apply(v, true);
        hiss.ramp.current = 1.0f;
        std::vector<float> in = c.input != nullptr ? *c.input : voice;
        if (c.input == nullptr) {
            // Silence first (no floor can be learned from it), then a voice.
            std::vector<float> silence(48000, 0.0f);
            (void)runHiss(hiss, silence);
        }
        const std::vector<float> out = runHiss(hiss, in);
        double worst = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::abs(out[i] - in[i])));
        EXPECT_LE(worst, 1e-6) << c.name;
    }
}

// Noise at -60 dBFS with bursts 40 dB louder: once the floors are learned (the first
// burst shows that the noise is the floor), the noise-only stretches fall by the depth
// above "Hiss From" and stay below it; the bursts pass.
TEST(HissFloors, SteadyNoiseFallsByTheDepthWhileBurstsPass)
{
    NoiseWithBursts noisy;
    Hiss hiss;
    hiss.prepare(kRate, 0, sk::suite::defaultValues());
    hiss.apply(hissRows(), true);
    const std::vector<float> out = runHiss(hiss, noisy.signal);
    const std::vector<float>& in = noisy.signal;

    for (int k = 0; k < Hiss::kBands; ++k)
        EXPECT_TRUE(hiss.floorValid[k]) << "band " << k;

    // The floors become valid after five steady blocks of noise (0.8 s) and the
    // reduction then grows with the 90 ms release.
    const std::pair<double, double> quiet[] = {{1.1, 1.55}, {2.05, 2.35}, {2.85, 3.2}};
    struct Range {
        double lo, hi, minDb, maxDb;
    };
    // Above 1 kHz every band under the range is active; below 60 Hz only band 0 speaks.
    // At 400-700 Hz the untouched band 0's tail arrives in opposite phase and deepens
    // the cut a little.
    const Range ranges[] = {{1000.0, 20000.0, -13.0, -11.0},
                            {400.0, 700.0, -14.5, -11.0},
                            {1000.0, 1400.0, -13.0, -11.0},
                            {2000.0, 2800.0, -13.0, -11.0},
                            {10000.0, 20000.0, -13.0, -11.0},
                            {12.0, 60.0, -0.5, 0.5}};
    for (auto [a, b] : quiet) {
        for (const Range& r : ranges) {
            const double change = sk::test::bandChangeDb(in, out, r.lo, r.hi, kRate, at(a), at(b));
            EXPECT_GE(change, r.minDb) << r.lo << "-" << r.hi << " Hz from " << a << " s";
            EXPECT_LE(change, r.maxDb) << r.lo << "-" << r.hi << " Hz from " << a << " s";
        }
    }
    for (auto [a, b] : noisy.bursts) {
        if (a < 0.5)
            continue;
        EXPECT_LT(std::abs(sk::test::energyChangeDb(in, out, at(a), at(b))), 0.5) << "burst at " << a << " s";
    }
}

// With a manual floor, a band's threshold is the floor + 8 dB + its white-noise share.
// A steady 20 kHz tone reaches only the top band (above 9 kHz); 10 dB under the
// threshold the 2:1 law asks for 20 dB and the depth caps it at 12; 4 dB under, 8 dB.
TEST(HissFloors, ManualFloorTakesTwoDbPerDbUnderTheThresholdUpToTheDepth)
{
    // The top band's response at 20 kHz and its white-noise share, from the textbook
    // low-pass at 9 kHz, Q 0.7071.
    const double w0 = 2.0 * std::numbers::pi * 9000.0 / kRate;
    const double alpha = std::sin(w0) / (2.0 * 0.7071);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos(w0)) / 2.0 / a0, b1 = (1.0 - std::cos(w0)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    auto top = [&](double w) {
        const std::complex<double> z = std::polar(1.0, -w);
        return 1.0 - (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    };
    double share = 0.0;
    for (int i = 0; i < 2048; ++i)
        share += std::norm(top((i + 0.5) * std::numbers::pi / 2048.0));
    const double offsetDb = 10.0 * std::log10(share / 2048.0);
    const double gainAt20k = std::abs(top(2.0 * std::numbers::pi * 20000.0 / kRate));
    const double floorDb = -70.0;
    const double thresholdDb = floorDb + 8.0 + offsetDb;

    struct Case {
        double underDb, expectedDb;
    };
    for (const Case c : {Case{10.0, 12.0}, Case{4.0, 8.0}, Case{2.0, 4.0}}) {
        // Band power of a sine of amplitude A: (A |H|)^2 / 2.
        const double amplitude = std::sqrt(2.0 * std::pow(10.0, (thresholdDb - c.underDb) / 10.0)) / gainAt20k;
        std::vector<float> tone(static_cast<std::size_t>(1.5 * kRate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 20000.0 * i / kRate));
        Hiss hiss;
        hiss.prepare(kRate, 0, sk::suite::defaultValues());
        ParamValues v = hissRows(12.0f, false, static_cast<float>(floorDb));
        v[row::kHissRel] = 20.0f;
        hiss.apply(v, true);
        (void)runHiss(hiss, tone);
        EXPECT_NEAR(hiss.bandReductionDb[7], c.expectedDb, 0.1) << c.underDb << " dB under";
    }
}

// "Hiss From" at 2000 Hz: bands 0-3 (up to 1600 Hz) keep unity gain sample for sample,
// bands 4-7 work; below 300 Hz the noise stretches stay as they were.
TEST(HissFloors, FromTwoKilohertzSparesTheLowerFourBands)
{
    NoiseWithBursts noisy;
    Hiss hiss;
    hiss.prepare(kRate, 0, sk::suite::defaultValues());
    hiss.apply(hissRows(12.0f, true, -70.0f, 2000.0f), true);
    std::vector<float> out = runHiss(hiss, noisy.signal);
    for (int k = 0; k < 4; ++k)
        for (float g : hiss.gainRows[k])
            ASSERT_EQ(g, 1.0f) << "band " << k;
    for (int k = 4; k < 8; ++k)
        EXPECT_LT(hiss.gainRows[k][255], 0.5f) << "band " << k;
    EXPECT_NEAR(sk::test::bandChangeDb(noisy.signal, out, 12.0, 300.0, kRate, at(2.85), at(3.2)), 0.0, 0.5);
    EXPECT_LT(sk::test::bandChangeDb(noisy.signal, out, 4000.0, 20000.0, kRate, at(2.85), at(3.2)), -10.0);
}

// A click in silence (manual floor: silence is held down) opens the gains. With a host
// latency L the gain rows open L samples after the click, so that they meet the click
// when it reaches the module; with L = 0 the click's own sample carries its gain.
TEST(HissTiming, GainsOpenAfterTheHostLatency)
{
    for (int latency : {0, 10, 300, 1349}) {
        Hiss hiss;
        hiss.prepare(kRate, latency, sk::suite::defaultValues());
        ParamValues v = hissRows(12.0f, false);
        v[row::kHissRel] = 20.0f;
        hiss.apply(v, true);
        const std::size_t click = 48000 + 77;
        std::vector<float> left(48000 + 2048, 0.0f);
        left[click] = 0.5f;
        std::vector<float> right = left;
        long opened = -1;
        float before = 0.0f;
        for (std::size_t start = 0; start < left.size() && opened < 0; start += 256) {
            hiss.analyse(left.data() + start, right.data() + start, 256);
            for (int i = 0; i < 256; ++i) {
                const float g = hiss.gainRows[7][i];
                if (start + static_cast<std::size_t>(i) > 1000 && g > before * 1.005f) {
                    opened = static_cast<long>(start) + i;
                    break;
                }
                before = g;
            }
        }
        EXPECT_EQ(opened, static_cast<long>(click) + latency) << "latency " << latency;
    }
}

// Tune (nothing to correct) and the Saturate (mix 0) only delay the audio, by the
// Tune's latency and by 39 samples. Standing before the Hiss they delay what reaches
// it; the Hiss's gains wait as long, so the rack sounds the same whichever order the
// three run in: the gains open as many samples before a burst as in the default order.
TEST(HissTiming, GainsFollowTheDelayOfModulesBeforeIt)
{
    struct Case {
        const char* name;
        std::array<float, 17> order;
    };
    const Case cases[] = {
        {"default order", {1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10}},
        {"Saturate first", {16, 1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 6, 7, 8, 9, 10}},
        {"Tune first", {12, 1, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10}},
        {"Tune and Saturate first", {12, 16, 1, 15, 2, 14, 3, 13, 4, 17, 18, 5, 6, 7, 8, 9, 10}},
    };
    NoiseWithBursts noisy;
    std::vector<float> reference;
    for (const Case& c : cases) {
        Rack rack;
        rack.prepare(kRate, 480, 48);
        ParamValues v = hissRows();
        v[row::kSatOn] = 1.0f;
        v[sk::suite::row::kSatMix] = 0.0f;
        v[row::kTuneOn] = 1.0f;
        v[sk::suite::row::kTuneAmount] = 0.0f;
        v[sk::suite::row::kTuneShift] = 0.0f;
        v[sk::suite::row::kTuneFormant] = 0.0f;
        for (int k = 0; k < 17; ++k)
            v[static_cast<std::size_t>(row::kOrder1 + k)] = c.order[static_cast<std::size_t>(k)];
        rack.setParameters(v);
        sk::test::RackHost host;
        host.prepare(kRate, 480, &rack);
        std::vector<float> l = noisy.signal, r = noisy.signal;
        // Quiet enough that the host's own limiter leaves it alone.
        host.run(l, r);
        if (reference.empty()) {
            reference = l;
            // Not trivially equal: the Hiss did pull the noise down.
            EXPECT_LT(sk::test::bandChangeDb(noisy.signal, l, 4000.0, 20000.0, kRate, at(2.85), at(3.2)), -6.0);
            continue;
        }
        double worst = 0.0;
        for (std::size_t i = at(0.5); i < l.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::abs(l[i] - reference[i])));
        EXPECT_LT(worst, 1e-6) << c.name;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
