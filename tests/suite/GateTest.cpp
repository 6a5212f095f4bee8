// The Gate: its gain law, hold and hysteresis, the look-ahead through a host with
// latency, the automatic threshold from the key's floor, and the gain curve's
// application by the rack, against hand-worked figures.
#include "suite/Gate.h"
#include "suite/Rack.h"

#include "tests/suite/RackHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Gate;
using sk::suite::ParamValues;
using sk::suite::Rack;
namespace row = sk::suite::row;

constexpr double kPi = std::numbers::pi;
constexpr double kRate = 48000.0;

ParamValues manualGate(float thresholdDb, float ratio = 4.0f, float rangeDb = 18.0f)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kGateOn] = 1.0f;
    v[row::kGateAuto] = 0.0f;
    v[row::kGateThr] = thresholdDb;
    v[row::kGateRatio] = ratio;
    v[row::kGateRange] = rangeDb;
    return v;
}

// A 1 kHz key made of segments of (peak level dB, milliseconds).
struct Segment {
    float db;
    double ms;
};
std::vector<float> key(const std::vector<Segment>& segments)
{
    std::vector<float> x;
    for (const Segment& s : segments) {
        const double a = s.db <= -300.0f ? 0.0 : std::pow(10.0, s.db / 20.0);
        const auto n = static_cast<std::size_t>(std::lround(s.ms * 0.001 * kRate));
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = x.size();
            x.push_back(static_cast<float>(a * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(k) / kRate)));
        }
    }
    return x;
}

// The gain curve, sample by sample, of a Gate on the key in 256-frame blocks.
std::vector<float> curve(Gate& gate, const std::vector<float>& x)
{
    std::vector<float> g;
    for (std::size_t at = 0; at < x.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, x.size() - at));
        gate.detect(x.data() + at, x.data() + at, n);
        g.insert(g.end(), gate.gainCurve, gate.gainCurve + n);
    }
    return g;
}

Gate preparedGate(const ParamValues& v, int lookahead = 0)
{
    Gate gate;
    gate.prepare(kRate, lookahead, sk::suite::defaultValues());
    gate.apply(v, true);
    return gate;
}

// Mean reduction (dB) over the last `ms` of the curve.
double tailReductionDb(const std::vector<float>& g, double ms)
{
    const auto n = static_cast<std::size_t>(ms * 0.001 * kRate);
    double sum = 0.0;
    for (std::size_t i = g.size() - n; i < g.size(); ++i)
        sum += -20.0 * std::log10(static_cast<double>(g[i]));
    return sum / static_cast<double>(n);
}

// After the gate has closed on a quiet key, a key at the level in question settles to
// (ratio - 1) dB of reduction per dB below the threshold, capped by the range; a key
// above the threshold opens it fully. Ratio 20 on the knob is 100:1.
TEST(GateLaw, ReductionGrowsByRatioMinusOnePerDbUpToTheRange)
{
    auto settled = [](const ParamValues& v, float keyDb) {
        Gate gate = preparedGate(v);
        return tailReductionDb(curve(gate, key({{-80.0f, 1000.0}, {keyDb, 1500.0}})), 200.0);
    };
    EXPECT_NEAR(settled(manualGate(-30.0f), -50.0f), 18.0, 0.01) << "capped by the range";
    EXPECT_NEAR(settled(manualGate(-30.0f, 4.0f, 6.0f), -50.0f), 6.0, 0.01) << "a smaller range";
    EXPECT_EQ(settled(manualGate(-30.0f), -10.0f), 0.0) << "open";
    EXPECT_EQ(settled(manualGate(-30.0f), -29.0f), 0.0) << "just above: open";

    struct Pair {
        float ratio, range, quieter, louder;
        double difference;
    };
    const Pair pairs[] = {
        {4.0f, 18.0f, -35.0f, -33.0f, 6.0},
        {2.0f, 18.0f, -40.0f, -36.0f, 4.0},
        {19.9f, 80.0f, -32.0f, -31.0f, 18.9},
        {20.0f, 80.0f, -32.0f, -31.0f, 0.0}, // 100:1, both at the cap
    };
    for (const Pair& p : pairs) {
        const ParamValues v = manualGate(-30.0f, p.ratio, p.range);
        const double quieter = settled(v, p.quieter);
        const double louder = settled(v, p.louder);
        EXPECT_NEAR(quieter - louder, p.difference, 0.2) << p.ratio;
        // The envelope's ripple reads the key up to half a dB below its peak.
        const double slope = p.ratio >= 19.95f ? 99.0 : p.ratio - 1.0;
        EXPECT_GE(louder, std::min<double>(slope * (-30.0 - p.louder), p.range) - 0.05) << p.ratio;
        EXPECT_LE(louder, std::min<double>(slope * (-30.0 - p.louder + 0.5), p.range) + 0.01) << p.ratio;
    }
    // The release nears the range until its float steps stall, within 0.05 dB of 80.
    EXPECT_NEAR(settled(manualGate(-30.0f, 20.0f, 80.0f), -31.0f), 80.0, 0.05);
}

// An open gate stays open through a dip shorter than the hold and at any level above
// threshold - hysteresis; a longer dip closes it after the hold; a closed gate opens
// only at the threshold.
TEST(GateHold, HoldAndHysteresisKeepTheGateOpen)
{
    const ParamValues v = manualGate(-30.0f); // hysteresis 4 dB, hold 80 ms
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        bool reduces;
    };
    const Case cases[] = {
        {"a 50 ms dip", {{-20.0f, 500.0}, {-60.0f, 50.0}, {-20.0f, 300.0}}, false},
        {"a 70 ms dip", {{-20.0f, 500.0}, {-80.0f, 70.0}, {-20.0f, 300.0}}, false},
        {"between threshold - hysteresis and threshold", {{-20.0f, 500.0}, {-32.0f, 1000.0}}, false},
        {"just above threshold - hysteresis", {{-20.0f, 500.0}, {-33.2f, 1000.0}}, false},
        {"a 200 ms dip", {{-20.0f, 500.0}, {-60.0f, 200.0}, {-20.0f, 300.0}}, true},
        {"closed, then between", {{-60.0f, 500.0}, {-32.0f, 1000.0}}, true},
    };
    for (const Case& c : cases) {
        Gate gate = preparedGate(v);
        // The first 100 ms are left out: a gate starts with its hold run out, so the
        // silent first sample of the key closes it until the key arrives.
        const std::vector<float> g = curve(gate, key(c.segments));
        const float lowest = *std::min_element(g.begin() + 4800, g.end());
        if (!c.reduces) {
            EXPECT_EQ(lowest, 1.0f) << c.what;
            continue;
        }
        EXPECT_LT(lowest, 0.6f) << c.what;
    }

    // The long dip: the key's envelope needs about 17 ms to fall 14 dB below its level
    // (10 ms release, 2 ms smoothing), then the hold runs 80 ms before the gain moves.
    Gate gate = preparedGate(v);
    const std::vector<float> g = curve(gate, key({{-20.0f, 500.0}, {-60.0f, 200.0}}));
    const std::size_t dip = 24000;
    const auto first = static_cast<std::size_t>(std::find_if(g.begin() + 4800, g.end(), [](float x) { return x < 1.0f; }) - g.begin());
    EXPECT_GE(first, dip + 3840 + 480) << "hold plus the envelope's fall";
    EXPECT_LE(first, dip + 3840 + 1440);
    // Without hysteresis the same level, 2 dB under the threshold, closes the open gate
    // after the hold: 3 x 2 = 6 dB (less the envelope's ripple).
    ParamValues noHysteresis = v;
    noHysteresis[row::kGateHyst] = 0.0f;
    Gate plain = preparedGate(noHysteresis);
    const std::vector<float> h = curve(plain, key({{-20.0f, 500.0}, {-32.0f, 1000.0}}));
    EXPECT_NEAR(-20.0 * std::log10(static_cast<double>(h.back())), 6.0, 1.0);
}

// Through the host: the curve is delayed by the host's latency minus the look-ahead,
// so with 96 samples of host latency and 2 ms (96 samples) of look-ahead the gain
// starts rising 96 samples before the burst reaches the output; with no latency there
// is no lead. A DC offset, which the key's low cut removes, makes the gated gain
// visible before the burst. The burst is loud enough that its first sample already
// brings the reduction under the 80 dB range, so the gain moves on that very sample.
TEST(GateLookahead, GainLeadsTheAudioByTheLookAheadWithinTheHostLatency)
{
    constexpr std::size_t kOnset = 96000;
    // The host's own limiter delays everything alike; measured here on an impulse.
    std::size_t limiterDelay = 0;
    {
        sk::test::RackHost bare;
        bare.prepare(kRate, 0, nullptr);
        std::vector<float> l(1024, 0.0f);
        l[100] = 0.5f;
        std::vector<float> r = l;
        bare.run(l, r);
        limiterDelay = static_cast<std::size_t>(std::max_element(l.begin(), l.end()) - l.begin()) - 100;
    }
    auto leadOf = [&](int hostLatency, float lookMs) {
        Rack rack;
        rack.prepare(kRate, hostLatency, 48);
        sk::test::RackHost host;
        host.prepare(kRate, hostLatency, &rack);
        ParamValues v = manualGate(-30.0f, 4.0f, 80.0f);
        v[row::kGateLook] = lookMs;
        rack.setParameters(v);
        std::vector<float> l(kOnset + 4800, 0.01f);
        for (std::size_t i = kOnset; i < l.size(); ++i)
            l[i] += 0.9f * static_cast<float>(std::cos(2.0 * kPi * 1000.0 * static_cast<double>(i - kOnset) / kRate));
        std::vector<float> r = l;
        host.run(l, r);
        const std::size_t burst = kOnset + static_cast<std::size_t>(hostLatency) + limiterDelay;
        EXPECT_NEAR(l[burst - 200], 0.01f * 1e-4f, 1e-8f) << "closed by the 80 dB range before";
        EXPECT_LT(l[burst - 1], 0.0101f);
        EXPECT_GT(l[burst], 0.5f * 1e-4f) << "the burst arrives where the host puts it";
        // The gain's first rise: the gated offset grows by more than the fast exponent's
        // own unevenness while the reduction creeps toward the range.
        std::size_t rise = burst;
        for (std::size_t i = kOnset / 2; i < burst; ++i)
            if (l[i] > l[i - 1] * 1.01f) {
                rise = i;
                break;
            }
        return static_cast<long>(burst) - static_cast<long>(rise);
    };
    EXPECT_EQ(leadOf(0, 2.0f), 0) << "no lead without host latency";
    EXPECT_EQ(leadOf(96, 2.0f), 96);
    EXPECT_EQ(leadOf(96, 1.0f), 48);
    EXPECT_EQ(leadOf(96, 0.0f), 0);
    EXPECT_EQ(leadOf(48, 3.0f), 48) << "cut to the host latency";
}

// Automatic mode: no reduction while the floor is unknown; a steady key is taken as
// the floor after 400 steady windows (8 s), the threshold becomes floor + margin and
// the gate closes on it after the hold, by the range (3 x 11 = 33 dB, capped at 18).
TEST(GateAuto, SteadyKeyBecomesTheFloorAfterEightSeconds)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kGateOn] = 1.0f;
    Gate gate;
    gate.prepare(kRate, 0, sk::suite::defaultValues());
    gate.apply(v, true);
    const std::vector<float> x = key({{-20.0f, 10000.0}});
    std::vector<float> g;
    for (std::size_t at = 0; at < x.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, x.size() - at));
        if (at + 256 <= 384959) {
            ASSERT_EQ(gate.thresholdDb, -200.0f) << at;
        }
        gate.detect(x.data() + at, x.data() + at, n);
        g.insert(g.end(), gate.gainCurve, gate.gainCurve + n);
    }
    ASSERT_TRUE(gate.floorEstimated);
    // Window 401 ends at sample 384959 (block 1503); the threshold counts from block
    // 1504 (sample 385024) and the 80 ms hold (3840 samples) runs out after it.
    // The key's first sample is 0 (-300 dB, below even -200 dB): the gate starts
    // closing there and opens again on the next samples; from 10 ms on it is open.
    EXPECT_TRUE(std::all_of(g.begin() + 480, g.begin() + 385024, [](float a) { return a == 1.0f; }));
    const auto first = static_cast<std::size_t>(std::find_if(g.begin() + 480, g.end(), [](float a) { return a < 1.0f; }) - g.begin());
    EXPECT_EQ(first, 385024u + 3840u);
    EXPECT_NEAR(gate.floorDb, -19.5f, 0.5f) << "the key's smoothed envelope + 1 dB";
    EXPECT_NEAR(gate.thresholdDb, gate.floorDb + 10.0f, 1e-4f);
    EXPECT_FALSE(gate.loudKnown);
    EXPECT_NEAR(tailReductionDb(g, 100.0), 18.0, 0.01);

    // prepare keeps the floor, and with it the threshold.
    const float threshold = gate.thresholdDb;
    gate.prepare(44100.0, 0, sk::suite::defaultValues());
    EXPECT_TRUE(gate.floorEstimated);
    EXPECT_EQ(gate.thresholdDb, threshold);
}

// Blocks of one frame: each frame gets its own curve value with the ramp's weight for
// that frame (the 15 ms ramp moves 1/720 a frame), and the curve is the same as with
// whole blocks.
TEST(GateSlots, OneFrameBlocksApplyTheCurveWithTheRampWeight)
{
    std::vector<float> l, r;
    sk::test::voiceSignal(l, r, 48000, kRate, -20.0f, 3);
    auto run = [&](int blockSize, std::vector<float>& gains, bool checkEachFrame) {
        Rack rack;
        rack.prepare(kRate, 0, 48);
        ParamValues v = manualGate(-30.0f);
        v[row::kGateOn] = 0.0f;
        rack.setParameters(v);
        // Off, the detector still runs: 0.5 s of silence closes it by the range.
        std::vector<float> silence(256, 0.0f);
        for (int b = 0; b < 94; ++b)
            rack.analyse(silence.data(), silence.data(), 256);
        v[row::kGateOn] = 1.0f;
        rack.setParameters(v);
        std::vector<float> outLeft = l, outRight = r;
        gains.clear();
        for (std::size_t at = 0; at < l.size(); at += static_cast<std::size_t>(blockSize)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), l.size() - at));
            rack.analyse(l.data() + at, r.data() + at, n);
            gains.insert(gains.end(), rack.gate.gainCurve, rack.gate.gainCurve + n);
            sk::StereoBuffer b;
            b.channels[0] = outLeft.data() + at;
            b.channels[1] = outRight.data() + at;
            rack.process(b, static_cast<unsigned>(n));
            if (checkEachFrame) {
                const float g = gains[at];
                const float w = std::min(1.0f, static_cast<float>(at + 1) / 720.0f);
                ASSERT_NEAR(outLeft[at], l[at] * (1.0f + (g - 1.0f) * w), 1e-5f * std::fabs(l[at]) + 1e-9f) << at;
                ASSERT_NEAR(outRight[at], r[at] * (1.0f + (g - 1.0f) * w), 1e-5f * std::fabs(r[at]) + 1e-9f) << at;
            }
        }
    };
    std::vector<float> single, whole;
    run(1, single, true);
    run(256, whole, false);
    ASSERT_EQ(single.size(), whole.size());
    for (std::size_t i = 0; i < single.size(); ++i)
        ASSERT_EQ(single[i], whole[i]) << i;
    EXPECT_LT(*std::min_element(single.begin(), single.end()), 0.2f) << "the gate must act on the voice's pauses";
    EXPECT_LT(single[0], 0.2f) << "starts closed";
}

// The key filters are redesigned only when a key cut moves; their states carry on.
TEST(GateSettings, KeyFiltersFollowOnlyTheirOwnRows)
{
    ParamValues v = manualGate(-30.0f);
    Gate gate = preparedGate(v);
    const std::vector<float> x = key({{-20.0f, 10.0}});
    gate.detect(x.data(), x.data(), 256);
    const sk::BiquadSection before = gate.keyHighPass;
    v[row::kGateThr] = -40.0f;
    gate.apply(v, true);
    EXPECT_EQ(gate.keyHighPass.coeffs.b0, before.coeffs.b0);
    EXPECT_EQ(gate.thresholdDb, -40.0f);
    v[row::kGateSchp] = 300.0f;
    gate.apply(v, true);
    EXPECT_NE(gate.keyHighPass.coeffs.b0, before.coeffs.b0);
    EXPECT_EQ(gate.keyHighPass.s1, before.s1) << "states are kept";
    EXPECT_EQ(gate.keyLowCutHz, 300.0f);
    // A look-ahead beyond the host's latency is cut to it; the hold follows the rate.
    v[row::kGateLook] = 3.0f;
    Gate late = preparedGate(v, 100);
    EXPECT_EQ(late.curveDelay, 0);
    v[row::kGateLook] = 1.0f;
    late.apply(v, true);
    EXPECT_EQ(late.curveDelay, 52);
    EXPECT_EQ(late.holdSamples, 3840);
    EXPECT_EQ(late.curveRing.size(), 512u) << "the smallest power of two for 100 + 268";
}

} // namespace

} // namespace ORVA_TEST_FILE
